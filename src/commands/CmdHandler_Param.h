#pragma once

// The PARAM commands: the tunable parameters.

#include "HandlerDef.h"

SCP CmdHandler_ParamDefault(SCP packet);
SCP CmdHandler_ParamGet(SCP packet);
SCP CmdHandler_ParamList(SCP packet);
SCP CmdHandler_ParamSet(SCP packet);

// Puts the rows of the PARAM noun into the command table.
void RegisterParamCommands();
