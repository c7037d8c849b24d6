/*
 * Binds the ANALYTICS verbs to the shared script handlers. Each handler passes its packet on with
 * dastTypeAnalytics and returns the result unchanged, so parsing, errors and answers are all
 * decided in ScriptCommands. A change to that shared code can therefore reach beyond this noun.
 */
#include "CmdHandler_Analytics.h"

#include "CommandTable.h"
#include "ScriptCommands.h"

void RegisterAnalyticsCommands()
{
    // Each row takes its own table index, here 4 to 10. GET asks for factory level, while the
    // other verbs are open to users.
    CommandTable::Add(4, {"ANALYTICS", "DONE?", CmdHandler_AnalyticsDone, eAccessUser, false});
    CommandTable::Add(5, {"ANALYTICS", "GET", CmdHandler_AnalyticsGet, eAccessFactory, false});
    CommandTable::Add(6, {"ANALYTICS", "IMAGE", CmdHandler_AnalyticsImage, eAccessUser, false});
    CommandTable::Add(7, {"ANALYTICS", "QUERY", CmdHandler_AnalyticsQuery, eAccessUser, false});
    CommandTable::Add(8, {"ANALYTICS", "REPORT", CmdHandler_AnalyticsReport, eAccessUser, false});
    CommandTable::Add(9, {"ANALYTICS", "RUN", CmdHandler_AnalyticsRun, eAccessUser, false});
    CommandTable::Add(10, {"ANALYTICS", "TRANSLATE", CmdHandler_AnalyticsTranslate, eAccessUser, false});
}

SCP CmdHandler_AnalyticsGet(SCP packet)
{
    return ScriptCommands::KindGet(packet, dastTypeAnalytics);
}

SCP CmdHandler_AnalyticsImage(SCP packet)
{
    return ScriptCommands::KindImage(packet, dastTypeAnalytics);
}

SCP CmdHandler_AnalyticsQuery(SCP packet)
{
    return ScriptCommands::KindQuery(packet, dastTypeAnalytics);
}

SCP CmdHandler_AnalyticsTranslate(SCP packet)
{
    return ScriptCommands::KindTranslate(packet, dastTypeAnalytics);
}

SCP CmdHandler_AnalyticsRun(SCP packet)
{
    return ScriptCommands::KindRun(packet, dastTypeAnalytics);
}

SCP CmdHandler_AnalyticsDone(SCP packet)
{
    return ScriptCommands::KindDone(packet, dastTypeAnalytics);
}

SCP CmdHandler_AnalyticsReport(SCP packet)
{
    // Report takes the script type as an argument like the Kind functions do.
    return ScriptCommands::Report(packet, dastTypeAnalytics);
}
