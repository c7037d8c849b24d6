#pragma once

#include "base/TaskThread.h"

// The filter-wheel manager's thread: builds the manager and runs the event
// loop of its asynchronous move.
class MotorManagerTask : public TaskThread
{
    Q_OBJECT

public:
    static MotorManagerTask* Instance();
    static MotorManagerTask* Existing();

protected:
    void run() override;

private:
    explicit MotorManagerTask(QObject* parent);
    template <typename Task> friend Task* TaskInstance(std::atomic<Task*>& slot);

    static std::atomic<MotorManagerTask*> s_Instance;
};
