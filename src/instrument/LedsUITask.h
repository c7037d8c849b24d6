#pragma once

// The status LED's thread: its timer and its elements live here.

#include "base/TaskThread.h"

#include <atomic>

class LedsUITask : public TaskThread
{
    Q_OBJECT

public:
    static LedsUITask* Instance();
    static LedsUITask* Existing();

protected:
    void run() override;

private:
    explicit LedsUITask(QObject* parent);
    template <typename Task> friend Task* TaskInstance(std::atomic<Task*>& slot);
    static std::atomic<LedsUITask*> s_Instance;
};
