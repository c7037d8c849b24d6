#pragma once

// The camera trigger line, handed to the trigger kernel module, which fires its pulses.

#include <cstdint>

class Trigger
{
public:
    Trigger();
    ~Trigger();
    Trigger(const Trigger&) = delete;
    Trigger& operator=(const Trigger&) = delete;

    // Gives the pin to the module and opens its "trigger" attribute; returns
    // the handle. The polarity is applied by SetActiveHigh only.
    int Init(uint32_t pin, bool activeHigh);
    int SetActiveHigh(bool on);
    int GetActiveHigh(bool* on);
    // Writes |n| to the module; -1 before Init.
    int TriggerPulse(int32_t n);

private:
    bool m_bInitialized;
    int32_t m_TriggerLKM_Handle;
    bool m_bActiveHigh;
};
