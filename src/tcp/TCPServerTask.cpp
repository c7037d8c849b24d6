/*
 * Runs the TCP command server in a task thread, with the single instance kept in an atomic slot.
 */
#include "TCPServerTask.h"

#include "TCPCommandHandlerServer.h"
#include "base/Debug.h"

#include <memory>

std::atomic<TCPServerTask*> TCPServerTask::s_Instance{nullptr};

TCPServerTask::TCPServerTask(QObject* parent) : TaskThread(parent) {}

TCPServerTask* TCPServerTask::Instance()
{
    return TaskInstance(s_Instance);
}

TCPServerTask* TCPServerTask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void TCPServerTask::run()
{
    // Both callbacks use this pointer by reference; the second destroys the server, and with it
    // the connections it owns as children.
    std::unique_ptr<TCPCommandHandlerServer> server;
    RunWorker(
        [&]
        {
            server.reset(new TCPCommandHandlerServer());
            DebugLog(QStringLiteral("TCPCommandHandler Thread is Running: %1")
                         .arg(reinterpret_cast<quintptr>(QThread::currentThreadId())),
                     server.get(), false, INFO_INT);
        },
        [&] { server.reset(); });
}
