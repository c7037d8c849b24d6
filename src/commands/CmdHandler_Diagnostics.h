#pragma once

// The DIAGNOSTICS commands: the stored diagnostics scripts, named by the host
// and run step by step.

#include "HandlerDef.h"

SCP CmdHandler_DiagnosticsGet(SCP packet);
SCP CmdHandler_DiagnosticsImage(SCP packet);
SCP CmdHandler_DiagnosticsDelete(SCP packet);
SCP CmdHandler_DiagnosticsQuery(SCP packet);
SCP CmdHandler_DiagnosticsTranslate(SCP packet);
SCP CmdHandler_DiagnosticsLoad(SCP packet);
SCP CmdHandler_DiagnosticsRun(SCP packet);
SCP CmdHandler_DiagnosticsAbort(SCP packet);
SCP CmdHandler_DiagnosticsDone(SCP packet);
SCP CmdHandler_DiagnosticsReport(SCP packet);
SCP CmdHandler_DiagnosticsList(SCP packet);

// Puts the rows of the DIAGNOSTICS noun into the command table.
void RegisterDiagnosticsCommands();
