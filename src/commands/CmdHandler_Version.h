#pragma once

// VERSION: who and what the instrument is (maker, model, firmware), the
// packet protocol's version, the kernel's identification and the byte order.

#include "HandlerDef.h"

SCP CmdHandler_VersionGet(SCP packet);

// Puts the VERSION rows (the noun alone and VERSION GET) into the command table.
void RegisterVersionCommands();
