/*
 * Serves the error log to the host: GET returns its entries as response arguments, either all of
 * them or just the new ones, and CLEAR empties it.
 */
#include "CmdHandler_Error.h"

#include "CommandTable.h"
#include "base/ErrorLog.h"

void RegisterErrorCommands()
{
    CommandTable::Add(40, {"ERROR", "CLEAR", CmdHandler_ErrorClear, eAccessUser, true});
    CommandTable::Add(41, {"ERROR", "GET", CmdHandler_ErrorGet, eAccessUser, true});
}

SCP CmdHandler_ErrorGet(SCP packet)
{
    // Without an argument the command means ALL; the word is uppercased, so "new" and "NEW" select
    // the same list.
    const QString which = packet.NextArgString(QStringLiteral("ALL")).toUpper();
    packet.Respond(STATUS_OK, true);
    if (which == QLatin1String("ALL"))
        packet.AppendArgStringList(ErrorLog::Instance()->GetErrorsAll());
    else if (which == QLatin1String("NEW"))
        packet.AppendArgStringList(ErrorLog::Instance()->GetErrorsNew());
    else
        throw STATUS_BAD_CMD_ARG;
    return packet;
}

SCP CmdHandler_ErrorClear(SCP packet)
{
    packet.Respond(STATUS_OK, true);
    ErrorLog::Instance()->Clear();
    return packet;
}
