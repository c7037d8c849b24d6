/*
 * Answers questions about the instrument's identity: the handler reads one word, begins an OK
 * response and appends the values that word selects. Maker, firmware and protocol version are
 * constants in this code, while model, kernel text and byte order are obtained for each request.
 * Both table rows share the handler.
 */
#include "CmdHandler_Version.h"

#include "CommandTable.h"
#include "base/InstrumentHelpers.h"
#include "base/TerminalManager.h"
#include "identity/SerialNums.h"

namespace
{
const char* const MAKER = "Morva";
const char* const FIRMWARE_VERSION = "18125 1.2.1726";
const char* const SCP_VERSION = "3";

// The model entry; who the instrument is is answered even when the store
// cannot load.
QByteArray ModelEntry()
{
    try
    {
        return SerialNums::Instance()->GetString(QStringLiteral("MODEL"), SERIAL_NUM_ACCESS_READ);
    }
    catch (STATUS_T)
    {
        // INST then still answers, with this empty entry between maker and firmware.
        return QByteArray();
    }
}
} // namespace

void RegisterVersionCommands()
{
    CommandTable::Add(110, {"VERSION", "*", CmdHandler_VersionGet, eAccessLockout, true});
    CommandTable::Add(111, {"VERSION", "GET", CmdHandler_VersionGet, eAccessLockout, true});
}

SCP CmdHandler_VersionGet(SCP packet)
{
    // A packet without a word counts as INST, and upper-casing lets "scp" select SCP.
    const QString word = packet.NextArgString(QStringLiteral("INST")).toUpper();
    packet.Respond(STATUS_OK, true);
    if (word == QLatin1String("INST"))
    {
        packet.AppendArgString(QLatin1String(MAKER));
        packet.AppendArgByteArray(ModelEntry());
        packet.AppendArgString(QLatin1String(FIRMWARE_VERSION));
    }
    else if (word == QLatin1String("SCP"))
    {
        packet.AppendArgString(QLatin1String(SCP_VERSION));
    }
    else if (word == QLatin1String("SYSTEM"))
    {
        packet.AppendArgString(TerminalManager::Instance()->Execute(QStringLiteral("uname -mrsnv")));
    }
    else if (word == QLatin1String("ENDIANNESS"))
    {
        packet.AppendArgString(IsBigEndian() ? QStringLiteral("BIG") : QStringLiteral("LITTLE"));
    }
    else
    {
        // Leaves without returning the packet, so the OK begun above is not the handler's answer.
        throw STATUS_BAD_CMD_ARG;
    }
    return packet;
}
