#pragma once

// Polls the measure key every 250 ms of instrument time on the keypad thread
// and, in the same tick, lets the accelerometer look for shakes. A released
// enter key wakes the instrument and triggers the measure button.

#include "base/InstrumentTimer.h"
#include "base/XObject.h"
#include "hardware/Keypad.h"

class KeypadMonitor : public XObject
{
    Q_OBJECT

public:
    static constexpr int TICK_MS = 250;
    static constexpr uint16_t MEASURE_KEY_CODE = 28;

    KeypadMonitor();
    bool IsPolling() const { return m_Timer.IsActive(); }

public slots:
    void OnTimer();

private:
    InstrumentTimer m_Timer;
    Keypad m_Keypad;
};
