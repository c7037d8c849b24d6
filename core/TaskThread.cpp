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
        if (StartFailed())
        {
            wait(2000);
            throw m_FailStatus.load();
        }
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
