#pragma once

// The FILTER commands: the per-filter values of the factory data store, one
// filter position at a time or all 31 filters at once.

#include "HandlerDef.h"

SCP CmdHandler_FilterGet(SCP packet);
SCP CmdHandler_FilterSet(SCP packet);

// Puts the rows of the FILTER noun into the command table.
void RegisterFilterCommands();
