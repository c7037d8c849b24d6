#pragma once

// The HEATER commands: switching the illuminator heaters, driving them by
// hand, tuning their control loop and reading its state and temperatures.

#include "HandlerDef.h"

SCP CmdHandler_HeaterDisable(SCP packet);
SCP CmdHandler_HeaterEnable(SCP packet);
SCP CmdHandler_HeaterGet(SCP packet);
SCP CmdHandler_HeaterSet(SCP packet);

// Puts the rows of the HEATER noun into the command table.
void RegisterHeaterCommands();
