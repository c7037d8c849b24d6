/*
 * Puts ACCESS GET and ACCESS SET in the command table at lockout level, then reads or changes the
 * current access level. Both handlers accept only the argument word level, in any letter case.
 */
#include "CmdHandler_Access.h"

#include "CommandTable.h"
#include "core/Access.h"

void RegisterAccessCommands()
{
    CommandTable::Add(1, {"ACCESS", "GET", CmdHandler_AccessGet, eAccessLockout, true});
    CommandTable::Add(2, {"ACCESS", "SET", CmdHandler_AccessSet, eAccessLockout, true});
}

SCP CmdHandler_AccessGet(SCP packet)
{
    if (packet.NextArgString().toLower() != QLatin1String("level"))
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    packet.AppendArgString(Access::GetName(Access::GetAccess()));
    // The level is answered in plain text even over an enciphered link.
    packet.DoNotEncrypt();
    return packet;
}

SCP CmdHandler_AccessSet(SCP packet)
{
    if (packet.NextArgString().toLower() != QLatin1String("level"))
        throw STATUS_BAD_CMD_ARG;
    const eAccessLevel level = Access::GetLevelId(packet.NextArgString());
    const QString password = packet.NextArgString(QString());
    // SetAccess runs before Respond, so an exception from it leaves the packet without the OK
    // status.
    Access::SetAccess(level, password);
    packet.Respond(STATUS_OK, true);
    return packet;
}
