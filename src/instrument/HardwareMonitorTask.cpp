#include "HardwareMonitorTask.h"

#include "HardwareMonitor.h"

std::atomic<HardwareMonitorTask*> HardwareMonitorTask::s_Instance{nullptr};

HardwareMonitorTask::HardwareMonitorTask(QObject* parent) : TaskThread(parent) {}

HardwareMonitorTask* HardwareMonitorTask::Instance()
{
    return TaskInstance(s_Instance);
}

HardwareMonitorTask* HardwareMonitorTask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void HardwareMonitorTask::run()
{
    RunWorker(
        [this]
        {
            // Built on the heap and never destroyed: the heater manager keeps its address.
            auto* monitor = new HardwareMonitor();
            HardwareMonitor::s_Instance.store(monitor, std::memory_order_release);
            setPriority(QThread::LowestPriority);
        },
        []
        {
            // The timer belongs to this thread: it stops here, before the thread ends.
            if (HardwareMonitor* monitor = HardwareMonitor::Existing())
                monitor->timer.Stop();
        });
}
