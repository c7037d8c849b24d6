/*
 * Switches one output pin and remembers the state last requested, so GetEnabled answers from
 * memory without reading the pin.
 */
#include "LED.h"

LED::LED() : m_bInitialized(false), m_bEnabled(false) {}

int LED::Init(uint32_t gpioPin)
{
    m_bInitialized = false;
    int result = m_GPIO.Init(gpioPin, false, false);
    if (result < 0)
        return result;
    result = SetEnabled(false);
    m_bInitialized = result >= 0;
    return result;
}

int LED::SetEnabled(bool enabled)
{
    m_bEnabled = enabled;
    return m_GPIO.SetGPIO(enabled);
}

int LED::GetEnabled(bool* enabled) const
{
    *enabled = m_bEnabled;
    return 0;
}
