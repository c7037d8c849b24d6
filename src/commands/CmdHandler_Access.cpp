#include "CmdHandler_Access.h"

#include "CommandContext.h"
#include "CommandTable.h"
#include "PasswordBackoff.h"
#include "base/Access.h"
#include "base/ElapsedTimer.h"

namespace
{
PasswordBackoff& Backoff()
{
    static PasswordBackoff backoff(PasswordBackoff::FirmwareSettings());
    return backoff;
}

void ForgetSource(const QUuid& source)
{
    Backoff().Forget(source);
}
} // namespace

void RegisterAccessCommands()
{
    CommandTable::Add(1, {"ACCESS", "GET", CmdHandler_AccessGet, eAccessLockout, true});
    CommandTable::Add(2, {"ACCESS", "SET", CmdHandler_AccessSet, eAccessLockout, true});
    CommandTable::AddSourceGoneHook(ForgetSource);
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
    // The level is not changed by a command that is then refused.
    packet.RefuseLeftovers();
    if (!Access::PasswordRequired(level))
    {
        Access::SetAccess(level, password);
    }
    else
    {
        // A source in its back-off, or the instrument over its budget, gets the
        // wrong-password answer without the password being looked at.
        const QUuid source = CommandContext::CurrentSource();
        if (!Backoff().MayCheck(source, ElapsedTimer::NowMs()))
            throw STATUS_BAD_CMD_ARG;
        try
        {
            Access::SetAccess(level, password);
        }
        catch (STATUS_T status)
        {
            if (status == STATUS_BAD_CMD_ARG)
                Backoff().Failed(source, ElapsedTimer::NowMs());
            throw;
        }
        Backoff().Succeeded(source);
    }
    packet.Respond(STATUS_OK, true);
    return packet;
}
