/*
 * Gives the process one shared route to the configuration EEPROM. Read and Write check that the
 * device opened, take the mutex, and turn a negative driver result into a thrown status. The
 * checksum calls take the same mutex, so a checksum is never summed while a transfer made through
 * this class is half done.
 */
#include "EEPROM_Manager.h"

#include "base/Debug.h"
#include "base/Singleton.h"
#include "base/StatusCodes.h"

namespace
{
constexpr uint32_t EEPROM_I2C_BUS = 1;
constexpr uint8_t EEPROM_I2C_ADDRESS = 0x50;
constexpr uint32_t CHECKSUM_ADDRESS = 255;

LazySingleton<EEPROM_Manager> s_Manager;
} // namespace

EEPROM_Manager* EEPROM_Manager::Instance()
{
    // Never destroyed: odometers and identity use it until the process ends.
    return s_Manager.Get([] { return new EEPROM_Manager(); });
}

EEPROM_Manager::EEPROM_Manager()
{
    if (m_EEPROM.Init(EEPROM_I2C_BUS, EEPROM_I2C_ADDRESS) < 0)
        Fatal("Could not init EEPROM", STATUS_FAILED_TO_INIT, this);
    Debug(QStringLiteral("EEPROM Manager Init Complete"), DEBUG_INT);
}

void EEPROM_Manager::ValidateEEPROM()
{
    // Checked before the lock is taken, so a device that did not open throws without waiting for a
    // running transfer.
    if (!m_EEPROM.IsInitialized())
        throw STATUS_EEPROM_ERROR;
}

void EEPROM_Manager::Read(uint32_t startAddress, uint8_t* data, uint16_t size)
{
    ValidateEEPROM();
    std::lock_guard<std::mutex> lock(m_TransferMutex);
    if (m_EEPROM.Read(startAddress, data, size) < 0)
        throw STATUS_FILE_READ_FAIL;
}

void EEPROM_Manager::Write(uint32_t startAddress, uint8_t* data, uint16_t size)
{
    ValidateEEPROM();
    std::lock_guard<std::mutex> lock(m_TransferMutex);
    if (m_EEPROM.Write(startAddress, data, size) < 0)
        throw STATUS_FILE_WRITE_FAIL;
}

uint8_t EEPROM_Manager::GetChecksum()
{
    std::lock_guard<std::mutex> lock(m_TransferMutex);
    return m_EEPROM.CalculateChecksum();
}

uint8_t EEPROM_Manager::WriteChecksum()
{
    // No lock is held here: GetChecksum and Write each take the non-recursive mutex, so holding it
    // around them would deadlock.
    uint8_t checksum = GetChecksum();
    Write(CHECKSUM_ADDRESS, &checksum, 1);
    return checksum;
}

bool EEPROM_Manager::ChecksumValid()
{
    std::lock_guard<std::mutex> lock(m_TransferMutex);
    return m_EEPROM.ChecksumCheck();
}
