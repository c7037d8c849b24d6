#pragma once

// The POSITION command: how the instrument is held.

#include "HandlerDef.h"

SCP CmdHandler_PositionGet(SCP packet);

void RegisterPositionCommands();
