/*
 * Ties the SELFTEST verbs to the script commands. Each handler hands its packet on with the
 * self-test script type and returns the reply unchanged, so argument checks, state and results are
 * all dealt with in ScriptCommands. A change to how a verb behaves belongs there, and may reach
 * other script types that use the same function.
 */
#include "CmdHandler_SelfTest.h"

#include "CommandTable.h"
#include "ScriptCommands.h"

void RegisterSelfTestCommands()
{
    CommandTable::Add(88, {"SELFTEST", "DONE?", CmdHandler_SelfTestDone, eAccessUser, false});
    // The one row here that asks for factory access; the other six are open at user level.
    CommandTable::Add(89, {"SELFTEST", "GET", CmdHandler_SelfTestGet, eAccessFactory, false});
    CommandTable::Add(90, {"SELFTEST", "IMAGE", CmdHandler_SelfTestImage, eAccessUser, false});
    CommandTable::Add(91, {"SELFTEST", "QUERY", CmdHandler_SelfTestQuery, eAccessUser, false});
    CommandTable::Add(92, {"SELFTEST", "REPORT", CmdHandler_SelfTestReport, eAccessUser, false});
    CommandTable::Add(93, {"SELFTEST", "RUN", CmdHandler_SelfTestRun, eAccessUser, false});
    CommandTable::Add(94, {"SELFTEST", "TRANSLATE", CmdHandler_SelfTestTranslate, eAccessUser, false});
}

SCP CmdHandler_SelfTestGet(SCP packet)
{
    return ScriptCommands::KindGet(packet, dastTypeSelfTest);
}

SCP CmdHandler_SelfTestImage(SCP packet)
{
    return ScriptCommands::KindImage(packet, dastTypeSelfTest);
}

SCP CmdHandler_SelfTestQuery(SCP packet)
{
    return ScriptCommands::KindQuery(packet, dastTypeSelfTest);
}

SCP CmdHandler_SelfTestTranslate(SCP packet)
{
    return ScriptCommands::KindTranslate(packet, dastTypeSelfTest);
}

SCP CmdHandler_SelfTestRun(SCP packet)
{
    return ScriptCommands::KindRun(packet, dastTypeSelfTest);
}

SCP CmdHandler_SelfTestDone(SCP packet)
{
    return ScriptCommands::KindDone(packet, dastTypeSelfTest);
}

SCP CmdHandler_SelfTestReport(SCP packet)
{
    return ScriptCommands::Report(packet, dastTypeSelfTest);
}
