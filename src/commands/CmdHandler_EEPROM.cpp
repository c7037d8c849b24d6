#include "CmdHandler_EEPROM.h"

#include "CommandTable.h"
#include "hardware/EEPROM.h"
#include "hardware/EEPROM_Manager.h"

#include <algorithm>
#include <cstdint>

namespace
{
// The answer carries exactly the requested count; a count beyond the size
// argument of a transfer is refused rather than allocated.
constexpr int32_t MAX_READ_COUNT = UINT16_MAX;
} // namespace

void RegisterEEPROMCommands()
{
    CommandTable::Add(38, {"EEPROM", "READ", CmdHandler_EEPROM_Read, eAccessFactory, false});
    CommandTable::Add(39, {"EEPROM", "WRITE", CmdHandler_EEPROM_Write, eAccessFactory, false});
}

SCP CmdHandler_EEPROM_Read(SCP packet)
{
    const int32_t start = packet.NextArgInt();
    const int32_t count = packet.NextArgInt();
    if (count > MAX_READ_COUNT)
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);

    // The device fills what lies inside it (a negative start lies beyond it);
    // the rest stays 0x00. A negative count reads nothing.
    QByteArray bytes(std::max(count, 0), '\0');
    EEPROM_Manager::Instance()->Read(static_cast<uint32_t>(start), reinterpret_cast<uint8_t*>(bytes.data()),
                                     static_cast<uint16_t>(bytes.size()));
    packet.SetBinary(bytes);
    return packet;
}

SCP CmdHandler_EEPROM_Write(SCP packet)
{
    const int32_t start = packet.NextArgInt();
    // Refused before a byte is written.
    packet.RefuseLeftovers();
    QByteArray bytes = packet.GetBinary();
    const uint16_t size = static_cast<uint16_t>(std::min<int>(bytes.size(), EEPROM::EEPROM_SIZE));
    EEPROM_Manager::Instance()->Write(static_cast<uint32_t>(start), reinterpret_cast<uint8_t*>(bytes.data()),
                                      size);
    packet.Respond(STATUS_OK, true);
    return packet;
}
