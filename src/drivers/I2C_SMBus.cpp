/*
 * Carries register reads and writes to an I2C device as SMBus ioctls. Both directions share one
 * routine, which sets the device address on the handle, builds a single request and turns a failed
 * call into a negative errno.
 */
#include "I2C_SMBus.h"

#include "OSCalls.h"

#include <cerrno>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

int I2C_SMBus::Write(uint8_t reg, uint8_t* data, uint16_t length)
{
    return Transfer(I2C_SMBUS_WRITE, reg, data, length);
}

int I2C_SMBus::Read(uint8_t reg, uint8_t* data, uint16_t length)
{
    return Transfer(I2C_SMBUS_READ, reg, data, length);
}

int I2C_SMBus::Transfer(uint8_t readWrite, uint8_t reg, uint8_t* data, uint16_t length)
{
    if (m_Handle < 1)
        return -EBADF;
    // The address is set again before each transfer; the FORCE form succeeds even when a kernel
    // driver holds the address.
    if (OSCalls::Ioctl(m_Handle, I2C_SLAVE_FORCE,
                       reinterpret_cast<void*>(static_cast<unsigned long>(m_Device))) < 0)
        return -errno;

    // The kernel copies only the transfer's own size (one byte or one word) of the data block.
    struct i2c_smbus_ioctl_data request = {};
    request.read_write = readWrite;
    request.command = reg;
    request.size = length == 2 ? I2C_SMBUS_WORD_DATA : I2C_SMBUS_BYTE_DATA;
    request.data = reinterpret_cast<union i2c_smbus_data*>(data);
    const int result = OSCalls::Ioctl(m_Handle, I2C_SMBUS, &request);
    return result < 0 ? -errno : result;
}
