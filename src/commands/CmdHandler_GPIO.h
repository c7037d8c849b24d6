#pragma once

// The GPIO commands: the two spare processor pins, set up for the command
// and released again when it ends.

#include "HandlerDef.h"

SCP CmdHandler_GPIOGet(SCP packet);
SCP CmdHandler_GPIOSet(SCP packet);

// Puts the rows of the GPIO noun into the command table.
void RegisterGPIOCommands();
