#pragma once

// The ERROR commands: the error log.

#include "HandlerDef.h"

SCP CmdHandler_ErrorClear(SCP packet);
SCP CmdHandler_ErrorGet(SCP packet);

// Puts the rows of the ERROR noun into the command table.
void RegisterErrorCommands();
