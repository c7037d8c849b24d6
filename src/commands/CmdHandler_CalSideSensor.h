#pragma once

// The CALSIDESENSOR command: run the side-sensor calibration and poll it.
// Its GET has a handler but no row, so CALSIDESENSOR GET is unknown.

#include "HandlerDef.h"

SCP CmdHandler_CalSideSensorRun(SCP packet);
SCP CmdHandler_CalSideSensorDone(SCP packet);
SCP CmdHandler_CalSideSensorGet(SCP packet);

// Puts the rows of the CALSIDESENSOR noun into the command table.
void RegisterCalSideSensorCommands();
