/*
 * Passes uploaded script chunks to the script manager under the sending source's identity, and
 * reports the transfer size. A hook registered with the command rows drops a source's transfers
 * when it goes.
 */
#include "CmdHandler_DAST.h"

#include "CommandContext.h"
#include "CommandTable.h"
#include "ScriptCommands.h"
#include "diagnostics/DAST_Manager.h"

void RegisterDASTCommands()
{
    CommandTable::Add(24, {"DAST", "PUT", CmdHandler_DASTPut, eAccessUser, false});
    CommandTable::Add(25, {"DAST", "QUERY", CmdHandler_DASTQuery, eAccessUser, false});
    CommandTable::AddSourceGoneHook(DAST_ForgetSource);
}

void DAST_ForgetSource(const QUuid& source)
{
    // Existing() may return null, and then there are no transfers to forget.
    if (DAST_Manager* manager = DAST_Manager::Existing())
        manager->ForgetSource(source);
}

SCP CmdHandler_DASTPut(SCP packet)
{
    const int32_t remaining = packet.NextArgInt();
    const bool start = ScriptCommands::TakeMarker(packet);
    // Must come before DAST_Put: refusing the command afterwards would leave a chunk already
    // handed over.
    packet.RefuseLeftovers();
    if (DAST_Manager::Instance()->DAST_Put(CommandContext::CurrentSource(), start, remaining,
                                           packet.GetBinary()) != 0)
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    return packet;
}

SCP CmdHandler_DASTQuery(SCP packet)
{
    const QString word = packet.NextArgString().toUpper();
    packet.Respond(STATUS_OK, true);
    if (word != QLatin1String("TRANSFERBYTES"))
        throw STATUS_BAD_CMD_ARG;
    packet.AppendArgUint32(ScriptCommands::PacketSize(packet));
    return packet;
}
