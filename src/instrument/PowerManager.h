#pragma once

// The instrument's power mode: the switch between low and full power (run as
// the power operation), the wake on a USB connection or the measure key, and
// the optional watchdog that drops to low power when the host has gone and
// no command came for "POWERDOWNTIMEOUT" seconds.

#include "base/Instrument.h"
#include "base/StatusCodes.h"
#include "base/XObject.h"

#include <QTimer>

#include <atomic>
#include <vector>

class PowerManager : public XObject
{
    Q_OBJECT

public:
    // Throws STATUS_FAILED_TO_INIT when the power thread could not start.
    static PowerManager* Instance();
    static PowerManager* Existing();

    // Registration point, called by the constructor on the power thread: makes
    // the USB function's object (so it lives on this thread) and connects its
    // state changes to HandleCommStateChange.
    typedef void (*UsbConnector)(PowerManager* manager);
    static void SetUsbConnector(UsbConnector connector);
    // Registration point: the camera's standby steps; until filled they do nothing.
    typedef void (*StandbyStep)();
    static void SetCameraStandby(StandbyStep enter, StandbyStep exit);

    // One hardware step of a switch.
    struct Step
    {
        const char* name;
        void (*run)();
    };
    static std::vector<Step> StepsFor(ePowerMode mode);

    // The watchdog period for a timeout in seconds: computed in 64 bits and
    // held to what the timer takes.
    static uint32_t WatchdogPeriodMs(int64_t seconds);

    ePowerMode GetPowerMode() const;
    uint32_t Timeout() const { return m_Timeout.load(); }
    bool WatchdogActive() const { return m_WatchDog->isActive(); }

    void PetWatchDog();
    // The USB bus voltage is above 1.5 V.
    static bool IsUsbVoltageOn();
    // The operation's executor: the detail word is the requested mode.
    static void PowerGoto_Exec(uint32_t processMask);

signals:
    void RestartTimer();
    void PowerModeSwitched(ePowerMode mode);

public slots:
    // Throws the status of a failed step, after reporting the mode in force.
    void GotoPowerMode(ePowerMode powerMode);
    void HandleButtonPushed();
    void HandleCommStateChange(eConnectionState state);
    void OnWatchDogTimeout();
    void OnRestartTimer();

private:
    friend class PowerManagerTask;
    PowerManager();
    static void StartSwitch(ePowerMode mode);

    static std::atomic<PowerManager*> s_Instance;

    QTimer* m_WatchDog;
    std::atomic<uint32_t> m_Timeout{0};
};
