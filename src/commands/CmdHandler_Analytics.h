#pragma once

// The ANALYTICS commands: the analytics script, run in one go.

#include "HandlerDef.h"

SCP CmdHandler_AnalyticsGet(SCP packet);
SCP CmdHandler_AnalyticsImage(SCP packet);
SCP CmdHandler_AnalyticsQuery(SCP packet);
SCP CmdHandler_AnalyticsTranslate(SCP packet);
SCP CmdHandler_AnalyticsRun(SCP packet);
SCP CmdHandler_AnalyticsDone(SCP packet);
SCP CmdHandler_AnalyticsReport(SCP packet);

// Puts the rows of the ANALYTICS noun into the command table.
void RegisterAnalyticsCommands();
