/*
 * Drives channel 0 of one Linux sysfs PWM chip by writing decimal text to its attribute files.
 * Init exports the channel, opens the enable, period and duty_cycle files and starts the output
 * with no on-time. The setters and getters work through those three handles, so they need Init
 * first. The destructor stops the output, unexports the channel and closes the handles. Negative
 * results are failures passed up from the driver calls.
 */
#include "PWM.h"

#include "DriverIO.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace
{
// 10,000,000 ns is 10 ms, a 100 Hz cycle.
constexpr uint32_t INIT_PERIOD_NS = 10000000;
// Twenty digits hold the largest 64-bit value; the zeroed read buffer is one byte longer, so
// strtoul finds an end.
constexpr size_t NUMBER_TEXT_LENGTH = 20;

void ChipPath(char* path, size_t size, uint32_t chip, const char* entry)
{
    std::snprintf(path, size, "/sys/class/pwm/pwmchip%u/%s", chip, entry);
}

int WriteNumber(int handle, uint32_t value)
{
    char text[16];
    // At most 10 digits (4294967295), so the text fits; its terminating zero is not written.
    const int length = std::snprintf(text, sizeof(text), "%u", value);
    return static_cast<int>(DriverWrite(handle, text, static_cast<size_t>(length)));
}

int ReadNumber(int handle, unsigned long* value)
{
    char text[NUMBER_TEXT_LENGTH + 1] = {};
    const int result = static_cast<int>(DriverRead(handle, text, NUMBER_TEXT_LENGTH));
    // Nothing read gives 0 and a failure a negative result; both leave the caller's value
    // untouched.
    if (result < 1)
        return result;
    *value = std::strtoul(text, nullptr, 10);
    return result;
}
} // namespace

PWM::PWM() : m_PWM_Chip(0), m_FileHandlePeriod(0), m_FileHandleDutyCycle(0), m_FileHandleEnable(0) {}

PWM::~PWM()
{
    // The kernel refuses a period shorter than the on-time, so the on-time drops to 0 first.
    Set_PWM_DutyCycleOnTime_ns(0);
    Set_PWM_Period_ns(INIT_PERIOD_NS);
    Set_PWM_Enabled(false);
    Unexport();
    if (m_FileHandleEnable > 0)
        DriverClose(m_FileHandleEnable);
    if (m_FileHandlePeriod > 0)
        DriverClose(m_FileHandlePeriod);
    if (m_FileHandleDutyCycle > 0)
        DriverClose(m_FileHandleDutyCycle);
}

int PWM::Init(uint32_t chip)
{
    m_PWM_Chip = chip;
    // Export fails when the channel is already exported, for instance after a run that never
    // reached the destructor; releasing it and trying once more recovers from that.
    if (Export() < 0)
    {
        Unexport();
        const int retry = Export();
        if (retry < 0)
            return retry;
    }

    // Every step runs; the result is that of the latest step that failed.
    int result = 0;
    char path[64];
    ChipPath(path, sizeof(path), chip, "pwm0/enable");
    const int enable = DriverOpen(path, O_RDWR);
    if (enable < 0)
        result = enable;
    else
        m_FileHandleEnable = enable;

    ChipPath(path, sizeof(path), chip, "pwm0/period");
    const int period = DriverOpen(path, O_RDWR);
    if (period < 0)
        result = period;
    else
        m_FileHandlePeriod = period;

    ChipPath(path, sizeof(path), chip, "pwm0/duty_cycle");
    const int duty = DriverOpen(path, O_RDWR);
    if (duty < 0)
        result = duty;
    else
        m_FileHandleDutyCycle = duty;

    // The kernel refuses to enable a channel whose period is 0, so the period is set before the
    // enable.
    int step = Set_PWM_Period_ns(INIT_PERIOD_NS);
    if (step < 0)
        result = step;
    step = Set_PWM_DutyCycleOnTime_ns(0);
    if (step < 0)
        result = step;
    step = Set_PWM_Enabled(true);
    if (step < 0)
        result = step;
    return result;
}

int PWM::Export()
{
    char path[64];
    ChipPath(path, sizeof(path), m_PWM_Chip, "export");
    return static_cast<int>(DriverWrite(path, "0", 1));
}

int PWM::Unexport()
{
    char path[64];
    ChipPath(path, sizeof(path), m_PWM_Chip, "unexport");
    return static_cast<int>(DriverWrite(path, "0", 1));
}

int PWM::Set_PWM_Enabled(bool on)
{
    return static_cast<int>(DriverWrite(m_FileHandleEnable, on ? "1" : "0", 1));
}

int PWM::Set_PWM_Period_ns(uint32_t ns)
{
    return WriteNumber(m_FileHandlePeriod, ns);
}

int PWM::Set_PWM_DutyCycleOnTime_ns(uint32_t ns)
{
    return WriteNumber(m_FileHandleDutyCycle, ns);
}

int PWM::Get_PWM_Enabled(bool* on)
{
    unsigned long value = 0;
    const int result = ReadNumber(m_FileHandleEnable, &value);
    if (result >= 1)
        *on = value != 0;
    return result;
}

int PWM::Get_PWM_Period_ns(uint32_t* ns)
{
    unsigned long value = 0;
    const int result = ReadNumber(m_FileHandlePeriod, &value);
    if (result >= 1)
        *ns = static_cast<uint32_t>(value);
    return result;
}

int PWM::Get_PWM_DutyCycleOnTime_ns(uint32_t* ns)
{
    unsigned long value = 0;
    const int result = ReadNumber(m_FileHandleDutyCycle, &value);
    if (result >= 1)
        *ns = static_cast<uint32_t>(value);
    return result;
}
