#pragma once

#include "base/TaskThread.h"

// The camera manager's thread: builds the manager and runs its event loop.
class CameraManagerTask : public TaskThread
{
    Q_OBJECT

public:
    static CameraManagerTask* Instance();
    static CameraManagerTask* Existing();

protected:
    void run() override;

private:
    explicit CameraManagerTask(QObject* parent);
    template <typename Task> friend Task* TaskInstance(std::atomic<Task*>& slot);

    static std::atomic<CameraManagerTask*> s_Instance;
};
