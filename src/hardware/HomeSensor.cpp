/*
 * Takes a reading by switching the sensor on, waiting for its output to settle, sampling the pin
 * and switching the sensor off again. Init leaves the sensor off.
 */
#include "HomeSensor.h"

#include "base/SystemClock.h"

namespace
{
constexpr int64_t SENSOR_SETTLE_US = 10000;
}

HomeSensor::HomeSensor() : m_bInitialized(false) {}

int HomeSensor::Init(uint32_t sensorPin, uint32_t enablePin)
{
    int result = m_GPIO.Init(sensorPin, true, true);
    if (result < 0)
        return result;
    result = m_GPIO_Enable.Init(enablePin, false, false);
    if (result < 0)
        return result;
    result = SetEnabled(false);
    if (result < 0)
        return result;
    m_bInitialized = true;
    return result;
}

int HomeSensor::SetEnabled(bool on)
{
    return m_GPIO_Enable.SetGPIO(on);
}

int HomeSensor::GetEnabled(bool* on)
{
    return m_GPIO_Enable.GetGPIO(on);
}

int HomeSensor::IsHome(bool* home)
{
    int result = SetEnabled(true);
    if (result < 0)
        return result;
    SystemClock::SleepInstrumentUs(SENSOR_SETTLE_US);
    bool level = true;
    // The result must be at least 1 for the level to count; 0 becomes -1, and the caller's value
    // is then left untouched.
    result = m_GPIO.GetGPIO(&level);
    // Nothing read is a failure too; the sensor then stays enabled.
    if (result < 1)
        return result < 0 ? result : -1;
    *home = !level;
    return SetEnabled(false);
}
