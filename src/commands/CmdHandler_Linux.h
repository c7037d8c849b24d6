#pragma once

// LINUX COMMAND: a program and its arguments run on the operating system
// through the shell bridge, its output answered.

#include "HandlerDef.h"

SCP CmdHandler_LinuxCommand(SCP packet);

// Puts the LINUX COMMAND row into the command table.
void RegisterLinuxCommands();
