#pragma once

// The once-a-second check (a second of the instrument's clock) on its own
// low-priority thread: while monitoring is on, the parameter
// "DISABLEHARDWAREMONITOR" is 0 and the instrument is in full power, each
// tick lets the odometers save when due, takes the current vitals and hands
// them to whoever registered for them (the calibration data, which sits above
// this layer).

#include "MeasVitals.h"
#include "base/InstrumentTimer.h"

#include <QObject>

#include <atomic>
#include <cstdint>

class HardwareMonitor : public QObject
{
    Q_OBJECT

public:
    // Called on the monitor's thread with each tick's vitals.
    typedef void (*VitalsReceiver)(const MeasVitals& vitals);

    // Starts the task on first use; throws STATUS_FAILED_TO_INIT when it cannot start.
    static HardwareMonitor* Instance();
    static HardwareMonitor* Existing();
    // Start-up registers the receiver; none: the vitals go nowhere.
    static void SetVitalsReceiver(VitalsReceiver receiver);

    void SetMonitoringState(bool state);
    bool GetMonitoringState() const { return m_IsHardwareMontitorMonitoring.load(); }

public slots:
    void OnTimer();

private:
    explicit HardwareMonitor(QObject* parent = nullptr);
    ~HardwareMonitor() override;
    friend class HardwareMonitorTask;

    InstrumentTimer timer;
    std::atomic<bool> m_IsHardwareMontitorMonitoring{false};
    // Counts every tick, also while monitoring is off.
    uint32_t m_SecondCounter = 0;

    static std::atomic<HardwareMonitor*> s_Instance;
};
