#pragma once

// The CALBLACK command: run the black calibration, poll it, fetch its raw frames.

#include "HandlerDef.h"

SCP CmdHandler_CalBlackRun(SCP packet);
SCP CmdHandler_CalBlackDone(SCP packet);
SCP CmdHandler_CalBlackGet(SCP packet);

// Puts the rows of the CALBLACK noun into the command table.
void RegisterCalBlackCommands();
