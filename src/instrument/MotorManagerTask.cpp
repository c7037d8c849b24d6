#include "MotorManagerTask.h"

#include "MotorManager.h"

std::atomic<MotorManagerTask*> MotorManagerTask::s_Instance{nullptr};

MotorManagerTask::MotorManagerTask(QObject* parent) : TaskThread(parent) {}

MotorManagerTask* MotorManagerTask::Instance()
{
    return TaskInstance(s_Instance);
}

MotorManagerTask* MotorManagerTask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void MotorManagerTask::run()
{
    RunWorker(
        []
        {
            // Never destroyed: the command, operation and camera threads keep
            // its address and may still be moving the wheel at shutdown.
            auto* manager = new MotorManager();
            MotorManager::s_Instance.store(manager, std::memory_order_release);
            manager->Debug(QStringLiteral("MotorManager Thread is Running: %1")
                               .arg(reinterpret_cast<quintptr>(QThread::currentThreadId())),
                           INFO_INT);
        });
}
