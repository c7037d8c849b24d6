#pragma once

// The ILLUMINATOR commands: the lamps' intensities and enables, directly.

#include "HandlerDef.h"

SCP CmdHandler_IlluminatorDisable(SCP packet);
SCP CmdHandler_IlluminatorEnable(SCP packet);
SCP CmdHandler_IlluminatorGet(SCP packet);
SCP CmdHandler_IlluminatorSet(SCP packet);

// Puts the rows of the ILLUMINATOR noun into the command table.
void RegisterIlluminatorCommands();
