/*
 * Runs the thread on which the FrameAcquisition worker is built, published through its static
 * pointer and finally deleted. Building the worker inside run() gives it this thread's affinity,
 * so its queued slots execute here.
 */
#include "FrameAcquisitionTask.h"

#include "FrameAcquisition.h"

std::atomic<FrameAcquisitionTask*> FrameAcquisitionTask::s_Instance{nullptr};

FrameAcquisitionTask::FrameAcquisitionTask(QObject* parent) : TaskThread(parent) {}

FrameAcquisitionTask* FrameAcquisitionTask::Instance()
{
    return TaskInstance(s_Instance);
}

FrameAcquisitionTask* FrameAcquisitionTask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void FrameAcquisitionTask::run()
{
    FrameAcquisition* worker = nullptr;
    RunWorker(
        [&worker]
        {
            worker = new FrameAcquisition();
            FrameAcquisition::s_Instance.store(worker, std::memory_order_release);
            worker->Debug(QStringLiteral("FrameAcquisition Thread is Running: %1")
                              .arg(reinterpret_cast<quintptr>(QThread::currentThreadId())),
                          INFO_INT);
        },
        [&worker]
        {
            // The grabber is un-initialised with its worker.
            FrameAcquisition::s_Instance.store(nullptr, std::memory_order_release);
            // The shared pointer is already null, so a later load of it cannot yield the object
            // being freed; the destructor then waits for frameLock.
            delete worker;
        });
}
