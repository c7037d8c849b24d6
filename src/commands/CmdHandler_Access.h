#pragma once

// The ACCESS commands: the access level of the connection.

#include "HandlerDef.h"

SCP CmdHandler_AccessGet(SCP packet);
SCP CmdHandler_AccessSet(SCP packet);

// Puts the rows of the ACCESS noun into the command table.
void RegisterAccessCommands();
