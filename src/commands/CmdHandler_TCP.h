#pragma once

// The TCP command: the instrument's network address.

#include "HandlerDef.h"

SCP CmdHandler_TCPGet(SCP packet);

// Puts the rows of the TCP noun into the command table.
void RegisterTCPCommands();
