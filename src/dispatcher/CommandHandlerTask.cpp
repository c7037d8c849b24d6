/*
 * Builds the dispatcher on its own thread, publishes its address in CommandHandler::s_Instance,
 * and withdraws it at the end. The handler is a local of run(), so it cannot outlive the thread's
 * work.
 */
#include "CommandHandlerTask.h"

#include "CommandHandler.h"

#include <memory>

std::atomic<CommandHandlerTask*> CommandHandlerTask::s_Instance{nullptr};

CommandHandlerTask::CommandHandlerTask(QObject* parent) : TaskThread(parent) {}

CommandHandlerTask* CommandHandlerTask::Instance()
{
    return TaskInstance(s_Instance);
}

CommandHandlerTask* CommandHandlerTask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void CommandHandlerTask::run()
{
    std::unique_ptr<CommandHandler> handler;
    RunWorker(
        [&]
        {
            handler.reset(new CommandHandler());
            CommandHandler::s_Instance.store(handler.get(), std::memory_order_release);
            handler->Debug(QStringLiteral("CommandHandler Thread is Running: %1")
                               .arg(reinterpret_cast<quintptr>(QThread::currentThreadId())),
                           INFO_INT);
        },
        [&]
        {
            // Cleared before the handler is destroyed, so a later load gets null instead of a
            // dangling address.
            CommandHandler::s_Instance.store(nullptr, std::memory_order_release);
            handler.reset();
        });
}
