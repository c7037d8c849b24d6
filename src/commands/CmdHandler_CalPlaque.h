#pragma once

// The CALPLAQUE command: the plaque calibration, and the plaques'
// reflectances and gloss in the factory data store.

#include "HandlerDef.h"

SCP CmdHandler_CalPlaqueGenerate(SCP packet);
SCP CmdHandler_CalPlaqueDone(SCP packet);
SCP CmdHandler_CalPlaqueSet(SCP packet);
SCP CmdHandler_CalPlaqueGet(SCP packet);

// Puts the rows of the CALPLAQUE noun into the command table.
void RegisterCalPlaqueCommands();
