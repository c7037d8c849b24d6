/*
 * Hands the packet's binary token to the security object and then opens the factory level.
 */
#include "CmdHandler_SystemUnlock.h"

#include "CommandTable.h"
#include "base/Access.h"
#include "identity/Security.h"

void RegisterSystemUnlockCommand()
{
    CommandTable::Add(106, {"SYSTEM", "UNLOCK", CmdHandler_SystemUnlock, eAccessUser, false});
}

SCP CmdHandler_SystemUnlock(SCP packet)
{
    packet.RefuseLeftovers();
    // Over an enciphered link the token arrives with the cipher's zero fill.
    const QByteArray token =
        Security::WithoutZeroFill(packet.GetBinary(), Security::UNLOCK_TOKEN_SIZE, packet.ShouldEncrypt());
    // No result is looked at here, so only an exception from this call keeps the next line from
    // granting the level.
    Security::Instance()->UnlockFactoryCommands(token.constData(), token.size());
    Access::SetFactoryAccessUnlocked();
    packet.Respond(STATUS_OK, true);
    return packet;
}
