#pragma once

// The keypad thread: polls the measure key and the accelerometer every 250 ms.

#include "base/TaskThread.h"

#include <atomic>

class KeypadMonitorTask : public TaskThread
{
    Q_OBJECT

public:
    static KeypadMonitorTask* Instance();
    static KeypadMonitorTask* Existing();

protected:
    void run() override;

private:
    explicit KeypadMonitorTask(QObject* parent);
    template <typename Task> friend Task* TaskInstance(std::atomic<Task*>& slot);
    static std::atomic<KeypadMonitorTask*> s_Instance;
};
