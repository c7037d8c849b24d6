#pragma once

// The CALSTATUS command: which calibrations are missing, how long the set
// stays good, and when each calibration was made.

#include "HandlerDef.h"

SCP CmdHandler_CalStatusGet(SCP packet);

// Puts the rows of the CALSTATUS noun into the command table.
void RegisterCalStatusCommands();
