#pragma once

// The POWER commands: the instrument's power mode.

#include "HandlerDef.h"

SCP CmdHandler_PowerSet(SCP packet);
SCP CmdHandler_PowerGet(SCP packet);
SCP CmdHandler_PowerDone(SCP packet);

void RegisterPowerCommands();
