#pragma once

// One element of the status LED: a GPIO output, lit when driven high.

#include "drivers/GPIO.h"

#include <cstdint>

class LED
{
public:
    LED();

    // Sets the pin up as an output and writes it low; the driver's result.
    int Init(uint32_t gpioPin);
    bool IsInitialized() const { return m_bInitialized; }
    int SetEnabled(bool enabled);
    int GetEnabled(bool* enabled) const;

private:
    bool m_bInitialized;
    GPIO m_GPIO;
    bool m_bEnabled;
};
