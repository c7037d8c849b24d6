#pragma once

#include "base/TaskThread.h"

// The TCP thread: hosts the command port's server and all its connections.
class TCPServerTask : public TaskThread
{
    Q_OBJECT

public:
    static TCPServerTask* Instance();
    static TCPServerTask* Existing();

protected:
    void run() override;

private:
    explicit TCPServerTask(QObject* parent);
    template <typename Task>
    friend Task* TaskInstance(std::atomic<Task*>& slot);

    static std::atomic<TCPServerTask*> s_Instance;
};
