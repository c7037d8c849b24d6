#pragma once

// The CLOCK commands: the instrument's date and time.

#include "HandlerDef.h"

SCP CmdHandler_ClockGet(SCP packet);
SCP CmdHandler_ClockSet(SCP packet);

// Puts the rows of the CLOCK noun into the command table.
void RegisterClockCommands();
