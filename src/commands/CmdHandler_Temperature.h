#pragma once

// The TEMPERATURE command: the instrument's and the illuminators'
// temperatures now, or the extremes the heater manager recorded.

#include "HandlerDef.h"

SCP CmdHandler_TemperatureGet(SCP packet);

// Puts the rows of the TEMPERATURE noun into the command table.
void RegisterTemperatureCommands();
