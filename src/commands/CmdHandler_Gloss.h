#pragma once

// The GLOSS command: one gloss reading on demand, calibrated or as counts.

#include "HandlerDef.h"

SCP CmdHandler_GlossGet(SCP packet);

// Puts the row of the GLOSS noun into the command table.
void RegisterGlossCommands();
