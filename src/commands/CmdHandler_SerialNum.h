#pragma once

// The SERIALNUM commands: reading the identity entries and writing each once.

#include "HandlerDef.h"

SCP CmdHandler_SerialNumGet(SCP packet);
SCP CmdHandler_SerialNumSet(SCP packet);

// Puts the rows of the SERIALNUM noun into the command table.
void RegisterSerialNumCommands();
