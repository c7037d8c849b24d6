#pragma once

// The BUTTON commands: what each button does, a press from the host and the
// presses recorded for it.

#include "HandlerDef.h"

SCP CmdHandler_ButtonGet(SCP packet);
SCP CmdHandler_ButtonSet(SCP packet);
SCP CmdHandler_ButtonTrigger(SCP packet);
SCP CmdHandler_ButtonTriggered(SCP packet);

void RegisterButtonCommands();
