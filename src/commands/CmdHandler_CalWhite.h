#pragma once

// The CALWHITE command: run the white calibration, poll it, fetch its raw frames.

#include "HandlerDef.h"

SCP CmdHandler_CalWhiteRun(SCP packet);
SCP CmdHandler_CalWhiteDone(SCP packet);
SCP CmdHandler_CalWhiteGet(SCP packet);

// Puts the rows of the CALWHITE noun into the command table.
void RegisterCalWhiteCommands();
