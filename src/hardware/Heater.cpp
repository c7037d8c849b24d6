/*
 * Drives the heater by converting between a percentage and the on-time in nanoseconds that the PWM
 * driver takes. The period is read back from the driver for each conversion instead of being
 * cached, so a percentage refers to the period in force. SetPeriod_ns builds on GetDutyCycle to
 * carry the percentage over to the new period.
 */
#include "Heater.h"

#include <algorithm>

constexpr uint32_t Heater::PERIOD_NS;
constexpr uint32_t Heater::DUTY_CYCLE_ON_TIME_NS;

Heater::Heater() : m_bInitialized(false), m_Chip(0) {}

int Heater::Init(uint32_t pwmChip)
{
    m_Chip = pwmChip;
    int result = m_PWM.Init(pwmChip);
    if (result < 0)
        return result;
    // The period comes before the on-time, which must fit inside it, and the output is enabled
    // last, so it starts at zero duty.
    result = m_PWM.Set_PWM_Period_ns(PERIOD_NS);
    if (result < 0)
        return result;
    result = m_PWM.Set_PWM_DutyCycleOnTime_ns(DUTY_CYCLE_ON_TIME_NS);
    if (result < 0)
        return result;
    result = m_PWM.Set_PWM_Enabled(true);
    if (result < 0)
        return result;
    m_bInitialized = true;
    return result;
}

int Heater::SetDutyCycle(double percent)
{
    // NaN clamps to 0 as well.
    percent = percent > 0.0 ? std::min(percent, 100.0) : 0.0;
    uint32_t period = 0;
    const int result = m_PWM.Get_PWM_Period_ns(&period);
    if (result < 0)
        return result;
    // At a period of 100000 ns, 12.5 percent gives 12500 ns; the cast drops any fraction.
    return m_PWM.Set_PWM_DutyCycleOnTime_ns(
        static_cast<uint32_t>(static_cast<double>(period) * percent / 100.0));
}

int Heater::GetDutyCycle(double* percent)
{
    // The output is written only when both reads succeed, and a zero period yields 0 percent
    // instead of a division by zero.
    uint32_t period = 0;
    uint32_t duty = 0;
    int result = m_PWM.Get_PWM_Period_ns(&period);
    if (result < 0)
        return result;
    result = m_PWM.Get_PWM_DutyCycleOnTime_ns(&duty);
    if (result < 0)
        return result;
    *percent = period > 0 ? static_cast<double>(duty) / static_cast<double>(period) * 100.0 : 0.0;
    return result;
}

int Heater::SetPeriod_ns(uint32_t period_ns)
{
    double percent = 0.0;
    int result = GetDutyCycle(&percent);
    if (result < 0)
        return result;
    uint32_t period = 0;
    result = m_PWM.Get_PWM_Period_ns(&period);
    if (result < 0)
        return result;
    // At 25 percent, going from 100000 to 200000 ns sets the period and then 50000 ns of duty;
    // going to 50000 ns sets 12500 ns of duty and then the period.
    const uint32_t duty = static_cast<uint32_t>(static_cast<double>(period_ns) * percent / 100.0);
    // The kernel takes no duty cycle above the period: a longer period goes
    // first, a shorter one after the duty cycle that fits it.
    if (period_ns > period)
    {
        result = m_PWM.Set_PWM_Period_ns(period_ns);
        return result < 0 ? result : m_PWM.Set_PWM_DutyCycleOnTime_ns(duty);
    }
    result = m_PWM.Set_PWM_DutyCycleOnTime_ns(duty);
    return result < 0 ? result : m_PWM.Set_PWM_Period_ns(period_ns);
}

int Heater::GetPeriod_ns(uint32_t* period_ns)
{
    return m_PWM.Get_PWM_Period_ns(period_ns);
}

int Heater::SetEnabled(bool enabled)
{
    return m_PWM.Set_PWM_Enabled(enabled);
}

int Heater::GetEnabled(bool* enabled)
{
    return m_PWM.Get_PWM_Enabled(enabled);
}
