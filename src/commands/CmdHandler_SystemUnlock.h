#pragma once

// SYSTEM UNLOCK: the service login to the factory level with a token.

#include "HandlerDef.h"

SCP CmdHandler_SystemUnlock(SCP packet);

// Puts the SYSTEM UNLOCK row into the command table.
void RegisterSystemUnlockCommand();
