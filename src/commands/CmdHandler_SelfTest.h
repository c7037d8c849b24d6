#pragma once

// The SELFTEST commands: the self-test script, run in one go.

#include "HandlerDef.h"

SCP CmdHandler_SelfTestGet(SCP packet);
SCP CmdHandler_SelfTestImage(SCP packet);
SCP CmdHandler_SelfTestQuery(SCP packet);
SCP CmdHandler_SelfTestTranslate(SCP packet);
SCP CmdHandler_SelfTestRun(SCP packet);
SCP CmdHandler_SelfTestDone(SCP packet);
SCP CmdHandler_SelfTestReport(SCP packet);

// Puts the rows of the SELFTEST noun into the command table.
void RegisterSelfTestCommands();
