/*
 * Runs the power thread. Its worker builds the PowerManager on the thread itself, so the Qt
 * objects created there belong to that thread, and then publishes the manager's address for other
 * threads.
 */
#include "PowerManagerTask.h"

#include "PowerManager.h"

std::atomic<PowerManagerTask*> PowerManagerTask::s_Instance{nullptr};

PowerManagerTask::PowerManagerTask(QObject* parent) : TaskThread(parent) {}

PowerManagerTask* PowerManagerTask::Instance()
{
    return TaskInstance(s_Instance);
}

PowerManagerTask* PowerManagerTask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void PowerManagerTask::run()
{
    RunWorker(
        []
        {
            // On the heap and never destroyed: other threads keep its address.
            auto* manager = new PowerManager();
            // Stored with release only after the constructor has returned, so a thread that loads
            // it with acquire sees a finished object.
            PowerManager::s_Instance.store(manager, std::memory_order_release);
            manager->Debug(QStringLiteral("PowerManager Thread is Running: %1")
                               .arg(reinterpret_cast<quintptr>(QThread::currentThreadId())),
                           INFO_INT);
        });
}
