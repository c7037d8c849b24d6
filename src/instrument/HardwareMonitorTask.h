/*
 * Runs the worker thread that builds and publishes the HardwareMonitor, then stops its timer on
 * that same thread before it ends.
 */
#pragma once

#include "base/TaskThread.h"

// The hardware monitor's thread, at the lowest priority.
class HardwareMonitorTask : public TaskThread
{
    Q_OBJECT

public:
    static HardwareMonitorTask* Instance();
    static HardwareMonitorTask* Existing();

protected:
    void run() override;

private:
    explicit HardwareMonitorTask(QObject* parent);
    template <typename Task> friend Task* TaskInstance(std::atomic<Task*>& slot);

    static std::atomic<HardwareMonitorTask*> s_Instance;
};
