#include "KeypadMonitorTask.h"

#include "KeypadMonitor.h"

std::atomic<KeypadMonitorTask*> KeypadMonitorTask::s_Instance{nullptr};

KeypadMonitorTask::KeypadMonitorTask(QObject* parent) : TaskThread(parent) {}

KeypadMonitorTask* KeypadMonitorTask::Instance()
{
    return TaskInstance(s_Instance);
}

KeypadMonitorTask* KeypadMonitorTask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void KeypadMonitorTask::run()
{
    // The monitor ends with the thread: its timer stops and the device closes.
    KeypadMonitor* monitor = nullptr;
    RunWorker([&monitor] { monitor = new KeypadMonitor(); }, [&monitor] { delete monitor; });
}
