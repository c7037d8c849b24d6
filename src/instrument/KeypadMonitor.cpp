#include "KeypadMonitor.h"

#include "AccelerometerManager.h"
#include "Buttons.h"
#include "PowerManager.h"
#include "base/Debug.h"
#include "base/ParamManager.h"

KeypadMonitor::KeypadMonitor() : XObject(nullptr)
{
    if (m_Keypad.Init() < 0)
    {
        // Without the key device neither the key nor shakes are served.
        Error("Keypad Initialization Issue", STATUS_FAILED_TO_INIT, this);
        return;
    }
    connect(&m_Timer, &InstrumentTimer::timeout, this, &KeypadMonitor::OnTimer);
    // Shakes are told from the change between ticks: their spacing is the
    // instrument's, however fast the host serves them.
    m_Timer.Start(TICK_MS);
    Debug(QStringLiteral("Keypad Monitor successfully initialized"), DEBUG_INT);
}

void KeypadMonitor::OnTimer()
{
    if (ParamManager::Instance()->GetInt("DISABLESHAKEDETECTION") == 0)
        AccelerometerManager::Instance()->MonitorAccelerometers();
    std::vector<uint16_t> released;
    if (m_Keypad.GetKeypresses(&released) < 0)
        return;
    for (uint16_t code : released)
    {
        if (code != MEASURE_KEY_CODE)
            continue;
        try
        {
            PowerManager::Instance()->HandleButtonPushed();
        }
        catch (STATUS_T status)
        {
            // No wake without a power manager; the press still counts.
            Error("Button could not wake the instrument", status, this);
        }
        try
        {
            Buttons::Instance()->TriggerButton(eButtonMeasure);
        }
        catch (STATUS_T status)
        {
            // A refused measurement is the press's answer: logged here, and
            // the tick goes on with the next key.
            Debug(QStringLiteral("Button measurement refused, status 0x%1")
                      .arg(status, 2, 16, QLatin1Char('0')),
                  ERROR_INT);
            continue;
        }
        Debug(QStringLiteral("Button Pushed"), DEBUG_INT);
    }
}
