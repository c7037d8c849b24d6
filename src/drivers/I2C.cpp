/*
 * Turns register accesses into I2C_RDWR ioctls on an i2c-dev handle. Init must come first, as it
 * sets the handle and device address that each transfer uses. The 8- and 16-bit helpers pack or
 * unpack the value and leave the bus work to Write and Read.
 */
#include "I2C.h"

#include "DriverIO.h"
#include "OSCalls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <new>

I2C::I2C() : m_Handle(0), m_Device(0) {}

I2C::~I2C()
{
    if (m_Handle > 0)
        DriverClose(m_Handle);
}

int I2C::Init(uint32_t bus, uint16_t address)
{
    char path[32];
    std::snprintf(path, sizeof(path), "/dev/i2c-%u", bus);
    // A failed open leaves a negative handle here, and later transfers then answer -EBADF.
    m_Handle = DriverOpen(path, O_RDWR | O_NONBLOCK);
    m_Device = address;
    return m_Handle;
}

int I2C::Write(uint8_t reg, uint8_t* data, uint16_t length)
{
    if (m_Handle < 1)
        return -EBADF;
    // One byte more than the data, for the register number in front; nothrow turns a shortage into
    // an error code.
    uint8_t* buffer = new (std::nothrow) uint8_t[length + 1u];
    if (!buffer)
        return -ENOMEM;
    buffer[0] = reg;
    if (length > 0)
        std::memcpy(buffer + 1, data, length);

    struct i2c_msg message = {};
    message.addr = m_Device;
    message.flags = 0;
    message.len = static_cast<uint16_t>(length + 1u);
    message.buf = buffer;
    struct i2c_rdwr_ioctl_data request = {&message, 1};
    int result = OSCalls::Ioctl(m_Handle, I2C_RDWR, &request);
    // errno is taken before the buffer is freed, as a later call may change it. On success the
    // result is the number of messages done, here 1.
    if (result < 0)
        result = -errno;
    delete[] buffer;
    return result;
}

int I2C::Read(uint8_t reg, uint8_t* data, uint16_t length)
{
    if (m_Handle < 1)
        return -EBADF;
    // Both messages go in one request, so the register choice and the read stay one transaction;
    // success answers 2.
    struct i2c_msg messages[2] = {};
    messages[0].addr = m_Device;
    messages[0].flags = 0;
    messages[0].len = 1;
    messages[0].buf = &reg;
    messages[1].addr = m_Device;
    messages[1].flags = I2C_M_RD;
    messages[1].len = length;
    messages[1].buf = data;
    struct i2c_rdwr_ioctl_data request = {messages, 2};
    const int result = OSCalls::Ioctl(m_Handle, I2C_RDWR, &request);
    return result < 0 ? -errno : result;
}

int I2C::Send8bit(uint8_t reg, uint8_t value)
{
    return Write(reg, &value, 1);
}

int I2C::Send16bit(uint8_t reg, uint16_t value)
{
    // 0x1801 goes out as 0x18, then 0x01, whatever the processor's byte order.
    uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    return Write(reg, bytes, 2);
}

int I2C::Receive8bit(uint8_t reg, uint8_t* value)
{
    return Read(reg, value, 1);
}

int I2C::Receive16bit(uint8_t reg, uint16_t* value)
{
    uint8_t bytes[2] = {0, 0};
    const int result = Read(reg, bytes, 2);
    // On failure the caller's value stays as it was; bytes 0x18 and 0x01 give 24 * 256 + 1 = 6145.
    if (result >= 0)
        *value = static_cast<uint16_t>(bytes[0] * 256 + bytes[1]);
    return result;
}
