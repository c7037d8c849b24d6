#pragma once

// The ODOMETER commands: the usage counters from a host.

#include "HandlerDef.h"

SCP CmdHandler_OdometerClear(SCP packet);
SCP CmdHandler_OdometerGet(SCP packet);
SCP CmdHandler_OdometerSet(SCP packet);

// Puts the rows of the ODOMETER noun into the command table.
void RegisterOdometerCommands();
