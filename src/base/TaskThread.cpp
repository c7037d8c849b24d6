#include "TaskThread.h"

#include <chrono>

TaskThread::TaskThread(QObject* parent) : QThread(parent)
{
    // Emitted on the ending thread itself, once it no longer counts as running.
    connect(
        this, &QThread::finished, this, [this] { NotifyStartState(); }, Qt::DirectConnection);
}

TaskThread::~TaskThread()
{
    QuitAndWait(5000);
}

bool TaskThread::QuitAndWait(unsigned long ms)
{
    quit();
    return wait(ms);
}

void TaskThread::NotifyStartState()
{
    // Taken so that a waiter between its check and its sleep cannot miss this.
    {
        std::lock_guard<std::mutex> guard(m_StartMutex);
    }
    m_StartChanged.notify_all();
}

void TaskThread::WaitForStartState(const std::function<bool()>& done) const
{
    std::unique_lock<std::mutex> guard(m_StartMutex);
    while (!done())
        m_StartChanged.wait_for(guard, std::chrono::milliseconds(50));
}

bool TaskThread::WaitReady() const
{
    if (IsReady())
        return true;
    if (QThread::currentThread() == this)
        return false;
    WaitForStartState([this] { return IsReady() || StartFailed() || isFinished(); });
    return IsReady();
}

void TaskThread::StartAndWaitReady()
{
    start(QThread::InheritPriority);
    bool ended = false;
    WaitForStartState(
        [this, &ended]
        {
            // Read before the failure flag, which run() raises before it ends.
            ended = !isRunning();
            return IsReady() || StartFailed() || ended;
        });
    if (IsReady())
        return;
    if (StartFailed())
    {
        wait(2000);
        throw m_FailStatus.load();
    }
    // Not running, not failed: the system refused to create the thread, or
    // run() ended without building a worker. None will come, so waiting on
    // would hang the caller.
    throw STATUS_FAILED_TO_INIT;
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
        NotifyStartState();
        return;
    }
    catch (...)
    {
        m_FailStatus.store(STATUS_FAILED_TO_INIT);
        m_StartFailed.store(true, std::memory_order_release);
        NotifyStartState();
        return;
    }
    m_IsConnectInit.store(true, std::memory_order_release);
    NotifyStartState();
    exec();
    m_IsConnectInit.store(false, std::memory_order_release);
    if (teardown)
        teardown();
}
