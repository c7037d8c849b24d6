#pragma once

// The SYSTEM verbs but UNLOCK and UPGRADE: restarting and resetting, the
// instrument's dates and first-use flag, identity and resource queries, the
// system status with the completed operations and button presses, the echo.

#include "HandlerDef.h"

#include <QDateTime>
#include <QString>

SCP CmdHandler_SystemConfig(SCP packet);
SCP CmdHandler_SystemEcho(SCP packet);
SCP CmdHandler_SystemQuery(SCP packet);
SCP CmdHandler_SystemReboot(SCP packet);
SCP CmdHandler_SystemReset(SCP packet);
SCP CmdHandler_SystemResetDevOverrides(SCP packet);
SCP CmdHandler_SystemResetToFactory(SCP packet);
SCP CmdHandler_SystemStatus(SCP packet);
SCP CmdHandler_SystemSupports(SCP packet);

// Puts the rows of these SYSTEM verbs into the command table.
void RegisterSystemCommands();

// The instant a date token stands for: four bytes, little-endian seconds since
// 1970 UTC. Any other token throws STATUS_BAD_CMD_ARG.
QDateTime DateFromToken(const QString& token);
