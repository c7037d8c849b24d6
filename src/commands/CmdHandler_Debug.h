#pragma once

// DEBUG RUN: single hardware actions for bench work, one row of a table per
// sub-word.

#include "HandlerDef.h"

SCP CmdHandler_DebugRun(SCP packet);

// Puts the DEBUG RUN row into the command table.
void RegisterDebugCommands();
