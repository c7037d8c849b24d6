#pragma once

// The MOTOR commands: direct access to the filter wheel; seeks, homings and
// the learning run as operations and complete through MOTOR DONE?.

#include "HandlerDef.h"

SCP CmdHandler_MotorDone(SCP packet);
SCP CmdHandler_MotorGet(SCP packet);
SCP CmdHandler_MotorHome(SCP packet);
SCP CmdHandler_MotorLearnwheel(SCP packet);
SCP CmdHandler_MotorList(SCP packet);
SCP CmdHandler_MotorSeek(SCP packet);
SCP CmdHandler_MotorSet(SCP packet);

// Puts the rows of the MOTOR noun into the command table.
void RegisterMotorCommands();
