#include "CmdHandler_SerialNum.h"

#include "CommandTable.h"
#include "identity/InstrumentModel.h"
#include "identity/Security.h"
#include "identity/SerialNums.h"

namespace
{
const QString AES_ENTRY = QStringLiteral("AES");
const QString MODEL_ENTRY = QStringLiteral("MODEL");

QString TextOf(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

// The binary part of an enciphered packet ends with the cipher's zero fill.
// The frame key has its exact length; the identity texts end at their first
// NUL anyway, so up to 15 trailing zero bytes are taken as fill.
QByteArray BinaryValue(const SCP& packet, const QString& name)
{
    const QByteArray binary = packet.GetBinary();
    if (name == AES_ENTRY)
        return Security::WithoutZeroFill(binary, SERIALNUM_STR_SIZE, packet.ShouldEncrypt());
    int32_t length = binary.size();
    while (length > 0 && binary.size() - length < 15 && binary.at(length - 1) == '\0')
        --length;
    return Security::WithoutZeroFill(binary, length, packet.ShouldEncrypt());
}
} // namespace

void RegisterSerialNumCommands()
{
    CommandTable::Add(147, {"SERIALNUM", "GET", CmdHandler_SerialNumGet, eAccessUser, false});
    CommandTable::Add(148, {"SERIALNUM", "SET", CmdHandler_SerialNumSet, eAccessFactory, false});
}

SCP CmdHandler_SerialNumGet(SCP packet)
{
    const QString name = packet.NextArgString().toUpper();
    // The frame key is never sent.
    if (name == AES_ENTRY)
        throw STATUS_BAD_CMD_ARG;
    const QByteArray entry = SerialNums::Instance()->GetString(name, SERIAL_NUM_ACCESS_READ);
    packet.Respond(STATUS_OK, true);
    packet.AppendArgString(TextOf(entry));
    return packet;
}

SCP CmdHandler_SerialNumSet(SCP packet)
{
    const QString name = packet.NextArgString().toUpper();
    const QByteArray value = packet.HasBinary() ? BinaryValue(packet, name) : packet.NextArgString().toUtf8();
    if (value.size() > SERIALNUM_STR_SIZE)
        throw STATUS_BAD_CMD_ARG;
    // An entry is written once: a malformed command must not be the one that writes it.
    packet.RefuseLeftovers();

    SerialNums* store = SerialNums::Instance();
    if (store->IsStringSet(name))
    {
        // Written once: the same bytes again are fine, other bytes are refused.
        if (store->GetString(name, SERIAL_NUM_ACCESS_READ) != value)
            throw STATUS_SERNUM_ALREADY_SET;
    }
    else
    {
        if (name == MODEL_ENTRY && !IsModelValid(TextOf(value)))
            throw STATUS_SERNUM_INVALID;
        if (name == AES_ENTRY && value.size() != SERIALNUM_STR_SIZE)
            throw STATUS_SERNUM_INVALID;
        store->SetString(name, value, SERIAL_NUM_ACCESS_WRITE);
    }
    packet.Respond(STATUS_OK, true);
    return packet;
}
