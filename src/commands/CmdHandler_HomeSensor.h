#pragma once

// The HOMESENSOR commands: the filter wheel's optical home sensor.

#include "HandlerDef.h"

SCP CmdHandler_HomeSensorGet(SCP packet);
SCP CmdHandler_HomeSensorSet(SCP packet);

// Puts the rows of the HOMESENSOR noun into the command table.
void RegisterHomeSensorCommands();
