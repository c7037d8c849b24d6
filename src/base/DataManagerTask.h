/*
 * Declares the thread that builds the DataManager; Instance() goes through TaskInstance, while
 * Existing() only reads the pointer and may return null.
 */
#pragma once

#include "TaskThread.h"

// The data manager's thread.
class DataManagerTask : public TaskThread
{
    Q_OBJECT

public:
    static DataManagerTask* Instance();
    static DataManagerTask* Existing();

protected:
    void run() override;

private:
    explicit DataManagerTask(QObject* parent);
    template <typename Task> friend Task* TaskInstance(std::atomic<Task*>& slot);

    static std::atomic<DataManagerTask*> s_Instance;
};
