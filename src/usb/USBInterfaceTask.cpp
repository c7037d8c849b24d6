/*
 * Runs the USB command source on a task thread of its own: run() has the worker helper call
 * USBInterface::Instance() there, creating or finding it.
 */
#include "USBInterfaceTask.h"

#include "USBInterface.h"

std::atomic<USBInterfaceTask*> USBInterfaceTask::s_Instance{nullptr};

USBInterfaceTask::USBInterfaceTask(QObject* parent) : TaskThread(parent) {}

USBInterfaceTask* USBInterfaceTask::Instance()
{
    return TaskInstance(s_Instance);
}

USBInterfaceTask* USBInterfaceTask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void USBInterfaceTask::run()
{
    RunWorker([] { USBInterface::Instance(); });
}
