/*
 * Hosts the data manager's thread: the start-up step that run() hands to RunWorker builds the
 * manager, binds it to this thread and publishes its address.
 */
#include "DataManagerTask.h"

#include "DataManager.h"

std::atomic<DataManagerTask*> DataManagerTask::s_Instance{nullptr};

DataManagerTask::DataManagerTask(QObject* parent) : TaskThread(parent) {}

DataManagerTask* DataManagerTask::Instance()
{
    return TaskInstance(s_Instance);
}

DataManagerTask* DataManagerTask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void DataManagerTask::run()
{
    RunWorker(
        [this]
        {
            // Built on the heap and never destroyed: readers keep its address.
            auto* manager = new DataManager();
            manager->moveToThread(this);
            // Published after construction and the move, with release order, so a thread that
            // acquires the pointer sees a finished manager.
            DataManager::s_Instance.store(manager, std::memory_order_release);
            manager->Debug(QStringLiteral("DataManager Thread is Running: %1")
                               .arg(reinterpret_cast<quintptr>(QThread::currentThreadId())),
                           INFO_INT);
        });
}
