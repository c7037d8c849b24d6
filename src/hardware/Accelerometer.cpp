/*
 * Finds which of two accelerometer chips answers on the I2C bus and reads its registers. Init
 * records the variant in m_bFoundMMA, and Read_I2C_Device decodes by it from then on.
 * GetOrientation and GetShakeRegister return an error until Init has succeeded, and both read
 * through that one method.
 */
#include "Accelerometer.h"

#include "base/SystemClock.h"
#include "drivers/BoardPins.h"

#include <cerrno>

namespace
{
constexpr uint16_t FIRST_ADDRESS = 0x4C;
constexpr uint16_t SECOND_ADDRESS = 0x28;
constexpr uint8_t ALERT_BIT = 0x40;
constexpr int FIRST_READINGS = 10;
constexpr int64_t READING_PAUSE_US = 1000;
} // namespace

Accelerometer::Accelerometer() : m_bInitialized(false), m_bFoundMMA(false) {}

int Accelerometer::Init()
{
    m_bInitialized = false;
    m_bFoundMMA = false;

    int result = m_I2C.Init(BoardBus::I2C_BUS, FIRST_ADDRESS);
    if (result >= 0)
        result = m_I2C.Send8bit(7, 0x70);
    if (result >= 0)
        result = m_I2C.Send8bit(8, 0x75);
    if (result >= 0)
        result = m_I2C.Send8bit(7, 0x71);
    if (result >= 0)
    {
        m_bFoundMMA = true;
        m_bInitialized = true;
        return result;
    }

    result = m_I2C.Init(BoardBus::I2C_BUS, SECOND_ADDRESS);
    if (result < 0)
        return result;
    uint8_t identity = 0;
    result = m_I2C.Receive8bit(0x0F, &identity);
    // An unexpected identity returns the read's non-negative result with m_bInitialized still
    // false, so success shows in IsInitialized(), not in the result.
    if (result < 0 || identity != 0x33)
        return result;
    result = m_I2C.Send8bit(0x20, 0x2F);
    m_bInitialized = result >= 0;
    return result;
}

int16_t Accelerometer::ConvertFirstVariantAxis(uint8_t reading)
{
    int value = reading & 0x3F;
    // Bit 5 is the sign: 0x3F becomes 63 - 64 = -1 and scales to -4; 0x15 is 21 and scales to 90,
    // the fraction cut off.
    if (value & 0x20)
        value -= 0x40;
    return static_cast<int16_t>(static_cast<float>(value) * 4.305f);
}

int Accelerometer::Read_I2C_Device(uint8_t address, int16_t* data)
{
    uint8_t byte = 0;
    if (!m_bFoundMMA)
    {
        const int result = m_I2C.Receive8bit(address, &byte);
        if (result >= 0)
            *data = static_cast<int16_t>(static_cast<int8_t>(byte));
        return result;
    }
    // The first variant sets the alert bit while it updates a register: such
    // a reading is passed over, the last clear one of ten is kept.
    int result = 0;
    // The loop does not stop at a clear reading, so a successful call takes at least 10 ms of
    // instrument time.
    for (int i = 0; i < FIRST_READINGS; ++i)
    {
        result = m_I2C.Receive8bit(address, &byte);
        SystemClock::SleepInstrumentUs(READING_PAUSE_US);
        if (result < 0)
            return result;
        if (byte & ALERT_BIT)
            continue;
        *data = address <= 2 ? ConvertFirstVariantAxis(byte) : static_cast<int16_t>(byte);
    }
    return result;
}

int Accelerometer::GetOrientation(int16_t* x, int16_t* y, int16_t* z)
{
    if (!m_bInitialized)
        return -ENOENT;
    // A register whose every reading carried the alert bit keeps the value it had.
    int16_t r[3] = {*y, *z, static_cast<int16_t>(-*x)};
    // The seeds above undo the axis turn: x = 10 seeds r[2] with -10, which comes out as 10 again
    // if no clear reading arrives. A failure at register 1 leaves y new but z and x old.
    for (uint8_t reg = 0; reg < 3; ++reg)
    {
        const int result = Read_I2C_Device(reg, &r[reg]);
        if (result < 0)
            return result;
        // The chip's axes turned to the instrument's.
        if (reg == 0)
            *y = r[0];
        else if (reg == 1)
            *z = r[1];
        else
            *x = static_cast<int16_t>(-r[2]);
    }
    return 0;
}

int Accelerometer::GetShakeRegister(int16_t* shake)
{
    if (!m_bInitialized)
        return -ENOENT;
    // Register 3 lies past the axis registers, so the first variant's byte comes back unscaled.
    return Read_I2C_Device(3, shake);
}
