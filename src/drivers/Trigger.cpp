/*
 * Hands the trigger pin to a kernel module through sysfs and asks it for pulses. Init writes the
 * pin and keeps the opened trigger attribute, which TriggerPulse then writes to; the polarity is a
 * separate attribute, written by path.
 */
#include "Trigger.h"

#include "DriverIO.h"

#include <cstdio>
#include <fcntl.h>

Trigger::Trigger() : m_bInitialized(false), m_TriggerLKM_Handle(0), m_bActiveHigh(false) {}

Trigger::~Trigger()
{
    if (m_TriggerLKM_Handle > 0)
        DriverClose(m_TriggerLKM_Handle);
}

int Trigger::Init(uint32_t pin, bool /*activeHigh*/)
{
    const int written =
        static_cast<int>(DriverWrite("/sys/morva-trigger/trigger/gpio", static_cast<int>(pin)));
    if (written < 0)
        return written;
    // Reached only once the pin is accepted. A failure in either step returns before
    // m_bInitialized is set, so TriggerPulse keeps refusing.
    const int handle = DriverOpen("/sys/morva-trigger/trigger/trigger", O_WRONLY);
    if (handle < 0)
        return handle;
    m_TriggerLKM_Handle = handle;
    m_bInitialized = true;
    return handle;
}

int Trigger::SetActiveHigh(bool on)
{
    const int result =
        static_cast<int>(DriverWrite("/sys/morva-trigger/trigger/activeHigh", on ? "1" : "0", 1));
    // The cached polarity changes only when the write succeeded; GetActiveHigh reports this copy
    // and does not read sysfs.
    if (result >= 0)
        m_bActiveHigh = on;
    return result;
}

int Trigger::GetActiveHigh(bool* on)
{
    *on = m_bActiveHigh;
    return 0;
}

int Trigger::TriggerPulse(int32_t n)
{
    if (!m_bInitialized)
        return -1;
    // 64 bits, so that the magnitude of the most negative count is written correctly.
    const long long magnitude = n < 0 ? -static_cast<long long>(n) : static_cast<long long>(n);
    char text[24];
    const int length = std::snprintf(text, sizeof(text), "%lld", magnitude);
    return static_cast<int>(DriverWrite(m_TriggerLKM_Handle, text, static_cast<size_t>(length)));
}
