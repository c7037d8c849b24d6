/*
 * Declares the thread whose run() owns the dispatcher; the private constructor leaves creating the
 * task to the befriended TaskInstance.
 */
#pragma once

#include "base/TaskThread.h"

// The command thread.
class CommandHandlerTask : public TaskThread
{
    Q_OBJECT

public:
    static CommandHandlerTask* Instance();
    static CommandHandlerTask* Existing();

protected:
    void run() override;

private:
    explicit CommandHandlerTask(QObject* parent);
    template <typename Task>
    friend Task* TaskInstance(std::atomic<Task*>& slot);

    static std::atomic<CommandHandlerTask*> s_Instance;
};
