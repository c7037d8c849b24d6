#pragma once

// The LED commands: the status LED's indication, and a host's own.

#include "HandlerDef.h"

SCP CmdHandler_LEDGet(SCP packet);
SCP CmdHandler_LEDSet(SCP packet);
SCP CmdHandler_LEDReset(SCP packet);

void RegisterLEDCommands();
