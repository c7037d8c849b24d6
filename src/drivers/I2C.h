#pragma once

// One device address on an i2c-dev bus, with plain I2C register transfers.
// The 8- and 16-bit helpers go through the virtual transfers, so a subclass
// changes the bus protocol for all of them.

#include <cstdint>

class I2C
{
public:
    I2C();
    virtual ~I2C();
    I2C(const I2C&) = delete;
    I2C& operator=(const I2C&) = delete;

    // Register first, then the data, as one write message. Result or -errno.
    virtual int Write(uint8_t reg, uint8_t* data, uint16_t length);
    // Register write, repeated start, read of `length` bytes. Result or -errno.
    virtual int Read(uint8_t reg, uint8_t* data, uint16_t length);

    // Opens "/dev/i2c-<bus>" read-write, non-blocking; returns the handle.
    int Init(uint32_t bus, uint16_t address);
    int Send8bit(uint8_t reg, uint8_t value);
    // High byte first.
    int Send16bit(uint8_t reg, uint16_t value);
    int Receive8bit(uint8_t reg, uint8_t* value);
    // First byte x 256 + second byte.
    int Receive16bit(uint8_t reg, uint16_t* value);

protected:
    int32_t m_Handle;
    uint16_t m_Device;
};
