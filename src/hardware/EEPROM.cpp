/*
 * Reads and writes an EEPROM one byte at a time over I2C and computes a checksum over its whole
 * content. Read and Write differ only in the bus method they hand to Transfer, which clips the
 * range and paces the bytes.
 */
#include "EEPROM.h"

#include "base/SystemClock.h"

namespace
{
// The device's write cycle; the pause follows reads as well. A wait on the
// chip, so on the instrument's clock.
constexpr int64_t BYTE_PAUSE_US = 5000;
} // namespace

EEPROM::EEPROM() : m_bInitialized(false) {}

int EEPROM::Init(uint32_t i2cBus, uint8_t chipId)
{
    const int result = m_I2C.Init(i2cBus, chipId);
    if (result >= 0)
        m_bInitialized = true;
    return result;
}

uint16_t EEPROM::Clip(uint32_t startAddress, uint16_t size)
{
    if (startAddress >= EEPROM_SIZE)
        return 0;
    // The sum cannot wrap, as startAddress is already below EEPROM_SIZE; 20 bytes asked for 8
    // before the end become 8.
    if (startAddress + size > EEPROM_SIZE)
        return static_cast<uint16_t>(EEPROM_SIZE - startAddress);
    return size;
}

int EEPROM::Read(uint32_t startAddress, uint8_t* data, uint16_t size)
{
    return Transfer(&I2C_SMBus::Read, startAddress, data, size);
}

int EEPROM::Write(uint32_t startAddress, uint8_t* data, uint16_t size)
{
    return Transfer(&I2C_SMBus::Write, startAddress, data, size);
}

int EEPROM::Transfer(ByteTransfer transfer, uint32_t startAddress, uint8_t* data, uint16_t size)
{
    // The count returned can be less than size, and is 0 for a start past the end.
    const uint16_t count = Clip(startAddress, size);
    for (uint16_t i = 0; i < count; ++i)
    {
        const int result = (m_I2C.*transfer)(static_cast<uint8_t>(startAddress + i), &data[i], 1);
        if (result < 0)
            return result;
        SystemClock::SleepInstrumentUs(BYTE_PAUSE_US);
    }
    return count;
}

uint8_t EEPROM::SumOfFirst(uint32_t count)
{
    uint8_t bytes[EEPROM_SIZE] = {};
    Read(0, bytes, EEPROM_SIZE);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

bool EEPROM::ChecksumCheck()
{
    return SumOfFirst(EEPROM_SIZE) == 0;
}

uint8_t EEPROM::CalculateChecksum()
{
    // The last byte must bring the whole sum to 0 modulo 256: if the others sum to 0x34 this gives
    // 0xCC, together 0x100. The caller has to store it.
    return static_cast<uint8_t>(-SumOfFirst(EEPROM_SIZE - 1));
}
