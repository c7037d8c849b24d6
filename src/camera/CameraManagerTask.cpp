#include "CameraManagerTask.h"

#include "CameraManager.h"

std::atomic<CameraManagerTask*> CameraManagerTask::s_Instance{nullptr};

CameraManagerTask::CameraManagerTask(QObject* parent) : TaskThread(parent) {}

CameraManagerTask* CameraManagerTask::Instance()
{
    return TaskInstance(s_Instance);
}

CameraManagerTask* CameraManagerTask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void CameraManagerTask::run()
{
    RunWorker(
        []
        {
            // Never destroyed: the command, operation and preview threads keep
            // its address and may still be taking a frame when this loop ends.
            auto* manager = new CameraManager();
            CameraManager::s_Instance.store(manager, std::memory_order_release);
            manager->Debug(QStringLiteral("CameraManager Thread is Running: %1")
                               .arg(reinterpret_cast<quintptr>(QThread::currentThreadId())),
                           INFO_INT);
        });
}
