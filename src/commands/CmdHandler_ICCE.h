#pragma once

// The ICCE commands: the colour engine's two parameter sets.

#include "HandlerDef.h"

SCP CmdHandler_ICCEGet(SCP packet);
SCP CmdHandler_ICCESet(SCP packet);

// Puts the rows of the ICCE noun into the command table.
void RegisterICCECommands();
