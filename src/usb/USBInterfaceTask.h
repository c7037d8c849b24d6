#pragma once

// The thread that owns the USB function's command source until the power
// manager's thread takes it: its worker is USBInterface::Instance(), created
// on this thread, so the frame scanner and the blocking response writes stay
// off the main thread. When the power manager creates the source first, this
// task finds it and owns nothing.

#include "base/TaskThread.h"

#include <atomic>

class USBInterfaceTask : public TaskThread
{
    Q_OBJECT

public:
    static USBInterfaceTask* Instance();
    static USBInterfaceTask* Existing();

protected:
    void run() override;

private:
    explicit USBInterfaceTask(QObject* parent);
    template <typename Task> friend Task* TaskInstance(std::atomic<Task*>& slot);

    static std::atomic<USBInterfaceTask*> s_Instance;
};
