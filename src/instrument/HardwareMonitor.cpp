/*
 * Drives a periodic check from a timer and passes the vitals it takes to a registered receiver.
 * HardwareMonitorTask builds the object on its own thread and publishes the pointer that Existing
 * returns; other threads reach it only through the atomic switch and the atomic receiver.
 */
#include "HardwareMonitor.h"

#include "HardwareMonitorTask.h"
#include "OdometerManager.h"
#include "base/Debug.h"
#include "base/ParamManager.h"
#include "base/PowerState.h"
#include "base/StatusCodes.h"

#include <mutex>

std::atomic<HardwareMonitor*> HardwareMonitor::s_Instance{nullptr};

namespace
{
constexpr int TICK_MS = 1000;

std::recursive_mutex s_SwitchMutex;
std::atomic<HardwareMonitor::VitalsReceiver> s_Receiver{nullptr};
} // namespace

HardwareMonitor* HardwareMonitor::Instance()
{
    return WorkerInstance<HardwareMonitorTask>(s_Instance);
}

HardwareMonitor* HardwareMonitor::Existing()
{
    // Pairs with the release store in HardwareMonitorTask::run, so a caller that sees the pointer
    // also sees the finished object. Null until then.
    return s_Instance.load(std::memory_order_acquire);
}

void HardwareMonitor::SetVitalsReceiver(VitalsReceiver receiver)
{
    s_Receiver.store(receiver);
}

HardwareMonitor::HardwareMonitor(QObject* parent) : QObject(parent)
{
    connect(&timer, &InstrumentTimer::timeout, this, &HardwareMonitor::OnTimer);
    timer.Start(TICK_MS);
    DebugLog("Hardware Monitor Init Complete", this, false, DEBUG_INT);
}

HardwareMonitor::~HardwareMonitor()
{
    timer.Stop();
}

void HardwareMonitor::SetMonitoringState(bool state)
{
    std::lock_guard<std::recursive_mutex> lock(s_SwitchMutex);
    m_IsHardwareMontitorMonitoring.store(state);
}

void HardwareMonitor::OnTimer()
{
    ++m_SecondCounter;
    try
    {
        if (ParamManager::Instance()->GetInt(QStringLiteral("DISABLEHARDWAREMONITOR")) != 0 ||
            !m_IsHardwareMontitorMonitoring.load() || PowerState::Current() == ePowerModeLow)
            return;
        OdometerManager::Instance()->MonitorOdometers(m_SecondCounter);
        const MeasVitals vitals = MeasVitals::GetCurrentVitals();
        // One load serves both the test and the call, so a change of receiver in between cannot
        // matter.
        if (const VitalsReceiver receiver = s_Receiver.load())
            receiver(vitals);
    }
    catch (STATUS_T status)
    {
        // Failures end here and are logged, so the next tick runs as usual.
        Error("Caught Error in hardware monitor timer", status, this);
    }
    catch (...)
    {
        Error("Caught Error in hardware monitor timer", STATUS_CPP_EXCEPTION, this);
    }
}
