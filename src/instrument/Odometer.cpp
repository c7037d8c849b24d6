/*
 * Moves one 32-bit count between memory and four EEPROM bytes, lowest byte first. Init sets the
 * address that Load and Save use, so it comes first; after that, changes stay in memory until
 * Save. A failed EEPROM access is logged and leaves as STATUS_EEPROM_ERROR, whichever status was
 * caught.
 */
#include "Odometer.h"

#include "base/Debug.h"
#include "base/StatusCodes.h"
#include "hardware/EEPROM_Manager.h"

#include <QString>

namespace
{
uint32_t FromBytes(const uint8_t (&bytes)[Odometer::SIZE])
{
    // Each byte is widened before its shift, since a plain uint8_t would become a signed int and a
    // high top byte would reach the sign bit. Stored bytes 16, 39, 0, 0 give 16 + 39 * 256 =
    // 10000.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
} // namespace

Odometer::Odometer() : m_Initialized(false), m_OdometerAddress(0), m_OdometerValue(0) {}

void Odometer::Init(uint32_t itemAddress)
{
    m_OdometerAddress = itemAddress;
    m_OdometerValue = 0;
    Load();
    // Not reached when Load throws, so a counter whose first read fails stays uninitialised.
    m_Initialized = true;
}

uint32_t Odometer::Load()
{
    uint8_t bytes[SIZE] = {};
    try
    {
        EEPROM_Manager::Instance()->Read(m_OdometerAddress, bytes, SIZE);
    }
    catch (STATUS_T)
    {
        Error(QStringLiteral("Failed load odometer: %1").arg(m_OdometerAddress), STATUS_EEPROM_ERROR,
              nullptr);
        throw STATUS_EEPROM_ERROR;
    }
    m_OdometerValue = FromBytes(bytes);
    return m_OdometerValue;
}

void Odometer::Save()
{
    try
    {
        EEPROM_Manager* eeprom = EEPROM_Manager::Instance();
        uint8_t stored[SIZE] = {};
        eeprom->Read(m_OdometerAddress, stored, SIZE);
        if (FromBytes(stored) == m_OdometerValue)
            return;
        uint8_t bytes[SIZE] = {
            static_cast<uint8_t>(m_OdometerValue), static_cast<uint8_t>(m_OdometerValue >> 8),
            static_cast<uint8_t>(m_OdometerValue >> 16), static_cast<uint8_t>(m_OdometerValue >> 24)};
        eeprom->Write(m_OdometerAddress, bytes, SIZE);
    }
    catch (STATUS_T)
    {
        Error(QStringLiteral("Failed save odometer: %1 %2").arg(m_OdometerAddress).arg(m_OdometerValue),
              STATUS_EEPROM_ERROR, nullptr);
        throw STATUS_EEPROM_ERROR;
    }
}

void Odometer::Clear()
{
    m_OdometerValue = 0;
    Save();
}
