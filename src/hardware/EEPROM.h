#pragma once

// The board's 256-byte configuration EEPROM, one SMBus byte-data transfer per byte.

#include "drivers/I2C_SMBus.h"

#include <cstdint>

class EEPROM
{
public:
    static constexpr uint32_t EEPROM_SIZE = 256;

    EEPROM();

    // Opens the bus device and remembers the address; the driver's result.
    int Init(uint32_t i2cBus, uint8_t chipId);
    bool IsInitialized() const { return m_bInitialized; }

    // Clipped to the device; the count transferred, or the first failing byte's negative result.
    int Read(uint32_t startAddress, uint8_t* data, uint16_t size);
    int Write(uint32_t startAddress, uint8_t* data, uint16_t size);

    // The sum of all 256 bytes is 0 modulo 256.
    bool ChecksumCheck();
    // The byte that makes it so, for byte 255.
    uint8_t CalculateChecksum();

private:
    using ByteTransfer = int (I2C_SMBus::*)(uint8_t reg, uint8_t* data, uint16_t length);

    static uint16_t Clip(uint32_t startAddress, uint16_t size);
    // One byte transfer after the other, each followed by the write-cycle pause.
    int Transfer(ByteTransfer transfer, uint32_t startAddress, uint8_t* data, uint16_t size);
    // Reads the whole device; the sum modulo 256 of its first `count` bytes.
    uint8_t SumOfFirst(uint32_t count);

    bool m_bInitialized;
    I2C_SMBus m_I2C;
};
