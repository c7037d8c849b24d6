#pragma once

// The filter wheel's optical home sensor, read directly through two
// processor pins: its output (active low) and its enable, which is on only
// while a reading is taken. Owned by the filter-wheel manager, which
// serialises every call; no lock here.

#include "drivers/GPIO.h"

#include <cstdint>

class HomeSensor
{
public:
    HomeSensor();
    HomeSensor(const HomeSensor&) = delete;
    HomeSensor& operator=(const HomeSensor&) = delete;

    // The output as an input with a rising edge, the enable as an output,
    // then switched off; the first failure is returned.
    int Init(uint32_t sensorPin, uint32_t enablePin);
    bool IsInitialized() const { return m_bInitialized; }
    int SetEnabled(bool on);
    int GetEnabled(bool* on);
    // Powers the sensor for 10 ms and reads it: true with the wheel at home.
    int IsHome(bool* home);

private:
    bool m_bInitialized;
    GPIO m_GPIO;
    GPIO m_GPIO_Enable;
};
