#pragma once

// Channel 0 of one sysfs PWM chip; every value is decimal text in nanoseconds.

#include <cstdint>

class PWM
{
public:
    PWM();
    ~PWM();
    PWM(const PWM&) = delete;
    PWM& operator=(const PWM&) = delete;

    // Exports channel 0, opens its attributes and starts it at 10 ms period,
    // duty 0, enabled. The latest failing step's result, or 0.
    int Init(uint32_t chip);
    int Export();
    int Unexport();

    int Set_PWM_Enabled(bool on);
    int Set_PWM_Period_ns(uint32_t ns);
    int Set_PWM_DutyCycleOnTime_ns(uint32_t ns);
    int Get_PWM_Enabled(bool* on);
    int Get_PWM_Period_ns(uint32_t* ns);
    int Get_PWM_DutyCycleOnTime_ns(uint32_t* ns);

private:
    uint32_t m_PWM_Chip;
    int32_t m_FileHandlePeriod;
    int32_t m_FileHandleDutyCycle;
    int32_t m_FileHandleEnable;
};
