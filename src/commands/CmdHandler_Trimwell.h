#pragma once

// The TRIMWELL commands: the correction profile stored, read and set by the host.

#include "HandlerDef.h"

SCP CmdHandler_TrimwellStore(SCP packet);
SCP CmdHandler_TrimwellGet(SCP packet);
SCP CmdHandler_TrimwellSet(SCP packet);

// Puts the rows of the TRIMWELL noun into the command table.
void RegisterTrimwellCommands();
