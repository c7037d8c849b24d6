#include "TaskThread.h"

TaskThread::TaskThread(QObject* parent) : QThread(parent) {}

TaskThread::~TaskThread()
{
    QuitAndWait(5000);
}

bool TaskThread::QuitAndWait(unsigned long ms)
{
    quit();
    return wait(ms);
}

bool TaskThread::WaitReady() const
{
    while (!IsReady())
    {
        if (StartFailed() || isFinished() || QThread::currentThread() == this)
            return false;
        QThread::msleep(50);
    }
    return true;
}

void TaskThread::StartAndWaitReady()
{
    start(QThread::InheritPriority);
    while (!IsReady())
    {
        // Read before the failure flag, which run() raises before it ends.
        const bool ended = !isRunning();
        if (StartFailed())
        {
            wait(2000);
            throw m_FailStatus.load();
        }
        // Not running, not failed: the system refused to create the thread,
        // or run() ended without building a worker. None will come, so
        // waiting on would hang the caller.
        if (ended)
            throw STATUS_FAILED_TO_INIT;
        QThread::msleep(50);
    }
}

void TaskThread::RunWorker(const std::function<void()>& build, const std::function<void()>& teardown)
{
    try
    {
        build();
    }
    catch (STATUS_T status)
    {
        m_FailStatus.store(status);
        m_StartFailed.store(true, std::memory_order_release);
        return;
    }
    catch (...)
    {
        m_FailStatus.store(STATUS_FAILED_TO_INIT);
        m_StartFailed.store(true, std::memory_order_release);
        return;
    }
    m_IsConnectInit.store(true, std::memory_order_release);
    exec();
    m_IsConnectInit.store(false, std::memory_order_release);
    if (teardown)
        teardown();
}
