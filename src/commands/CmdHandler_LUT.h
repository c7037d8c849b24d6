#pragma once

// The LUT command: names the RGB look-up table in use.

#include "HandlerDef.h"

SCP CmdHandler_LUTSet(SCP packet);

// Puts the row of the LUT noun into the command table.
void RegisterLUTCommands();
