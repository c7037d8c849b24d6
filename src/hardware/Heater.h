#pragma once

// One illuminator heater: channel 0 of a sysfs PWM chip, driven as a duty
// cycle in percent of its period.

#include "drivers/PWM.h"

#include <cstdint>

class Heater
{
public:
    static constexpr uint32_t PERIOD_NS = 100000; // 10 kHz
    static constexpr uint32_t DUTY_CYCLE_ON_TIME_NS = 0;

    Heater();
    Heater(const Heater&) = delete;
    Heater& operator=(const Heater&) = delete;

    // The PWM channel at PERIOD_NS, duty 0, enabled. Each returns the
    // driver's result, negative on failure.
    int Init(uint32_t pwmChip);
    bool IsInitialized() const { return m_bInitialized; }
    uint32_t Chip() const { return m_Chip; }

    // The percentage clamped to 0 to 100 of the current period, whole nanoseconds.
    int SetDutyCycle(double percent);
    int GetDutyCycle(double* percent);
    // Keeps the duty percentage.
    int SetPeriod_ns(uint32_t period_ns);
    int GetPeriod_ns(uint32_t* period_ns);
    int SetEnabled(bool enabled);
    int GetEnabled(bool* enabled);

private:
    bool m_bInitialized;
    PWM m_PWM;
    uint32_t m_Chip;
};
