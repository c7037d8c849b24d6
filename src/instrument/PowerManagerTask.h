#pragma once

// The power manager's thread: the watchdog, the USB state changes and the USB object live here.

#include "base/TaskThread.h"

#include <atomic>

class PowerManagerTask : public TaskThread
{
    Q_OBJECT

public:
    static PowerManagerTask* Instance();
    static PowerManagerTask* Existing();

protected:
    void run() override;

private:
    explicit PowerManagerTask(QObject* parent);
    template <typename Task> friend Task* TaskInstance(std::atomic<Task*>& slot);
    static std::atomic<PowerManagerTask*> s_Instance;
};
