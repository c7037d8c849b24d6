/*
 * Drives channel 0 of a PWM chip by writing decimal text to its sysfs attributes. Init exports the
 * channel, which makes its pwm0 directory appear, then opens three attributes and keeps their
 * handles; the setters and getters work through these handles alone, so Init has to come first.
 * The destructor sets the duty to 0, disables the output, gives the channel back and closes the
 * handles.
 */
#include "PWM.h"

#include "DriverIO.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>

namespace
{
constexpr uint32_t INIT_PERIOD_NS = 10000000;
constexpr size_t NUMBER_TEXT_LENGTH = 20;
constexpr size_t PATH_LENGTH = 64;

void ChipPath(char* path, size_t size, uint32_t chip, const char* entry)
{
    std::snprintf(path, size, "/sys/class/pwm/pwmchip%u/%s", chip, entry);
}

// Channel 0's number written to the chip's "export" or "unexport".
int WriteChannel(uint32_t chip, const char* entry)
{
    char path[PATH_LENGTH];
    ChipPath(path, sizeof(path), chip, entry);
    return static_cast<int>(DriverWrite(path, "0", 1));
}

// The handle is kept only when the open succeeds; the driver's result either way.
int OpenAttribute(uint32_t chip, const char* entry, int32_t* handle)
{
    char path[PATH_LENGTH];
    ChipPath(path, sizeof(path), chip, entry);
    const int result = DriverOpen(path, O_RDWR);
    if (result >= 0)
        *handle = result;
    return result;
}

int WriteNumber(int handle, uint32_t value)
{
    char text[16];
    // A uint32_t has at most 10 digits (4294967295), so the text and its terminator fit in 16
    // bytes and the length is never that of a cut text.
    const int length = std::snprintf(text, sizeof(text), "%u", value);
    return static_cast<int>(DriverWrite(handle, text, static_cast<size_t>(length)));
}

// The target is set only when the read gave at least one byte.
template <typename T> int ReadNumber(int handle, T* target)
{
    // Zeroed and one byte longer than the read, so the text always ends in a zero; strtoul stops
    // at the first non-digit, such as a trailing newline.
    char text[NUMBER_TEXT_LENGTH + 1] = {};
    const int result = static_cast<int>(DriverRead(handle, text, NUMBER_TEXT_LENGTH));
    if (result >= 1)
        *target = static_cast<T>(std::strtoul(text, nullptr, 10));
    return result;
}
} // namespace

PWM::PWM() : m_PWM_Chip(0), m_FileHandlePeriod(0), m_FileHandleDutyCycle(0), m_FileHandleEnable(0) {}

PWM::~PWM()
{
    // The duty goes to 0 before the period changes, because the kernel refuses a period shorter
    // than the current on-time.
    Set_PWM_DutyCycleOnTime_ns(0);
    Set_PWM_Period_ns(INIT_PERIOD_NS);
    Set_PWM_Enabled(false);
    Unexport();
    for (const int32_t handle : {m_FileHandleEnable, m_FileHandlePeriod, m_FileHandleDutyCycle})
        if (handle > 0)
            DriverClose(handle);
}

int PWM::Init(uint32_t chip)
{
    m_PWM_Chip = chip;
    if (Export() < 0)
    {
        // A channel that is still exported, for instance by a process that ended without its
        // destructor, makes the first export fail; it is released and exported afresh.
        Unexport();
        const int retry = Export();
        if (retry < 0)
            return retry;
    }

    // Every step runs; the result is that of the latest step that failed.
    int result = 0;
    const auto step = [&result](int stepResult)
    {
        if (stepResult < 0)
            result = stepResult;
    };
    step(OpenAttribute(chip, "pwm0/enable", &m_FileHandleEnable));
    step(OpenAttribute(chip, "pwm0/period", &m_FileHandlePeriod));
    step(OpenAttribute(chip, "pwm0/duty_cycle", &m_FileHandleDutyCycle));
    step(Set_PWM_Period_ns(INIT_PERIOD_NS));
    step(Set_PWM_DutyCycleOnTime_ns(0));
    // Enabling comes last: the kernel rejects an enabled channel whose period is still zero.
    step(Set_PWM_Enabled(true));
    return result;
}

int PWM::Export()
{
    return WriteChannel(m_PWM_Chip, "export");
}

int PWM::Unexport()
{
    return WriteChannel(m_PWM_Chip, "unexport");
}

int PWM::Set_PWM_Enabled(bool on)
{
    return WriteNumber(m_FileHandleEnable, on ? 1 : 0);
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
    return ReadNumber(m_FileHandleEnable, on);
}

int PWM::Get_PWM_Period_ns(uint32_t* ns)
{
    return ReadNumber(m_FileHandlePeriod, ns);
}

int PWM::Get_PWM_DutyCycleOnTime_ns(uint32_t* ns)
{
    return ReadNumber(m_FileHandleDutyCycle, ns);
}
