#pragma once

// The common shape of every thread whose class name ends in Task: the thread
// builds its worker in run(), raises a ready flag and runs its event loop; the
// task's Instance() returns once the worker exists.

#include "StatusCodes.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class TaskThread : public QThread
{
    Q_OBJECT

public:
    ~TaskThread() override;

    bool IsReady() const { return m_IsConnectInit.load(std::memory_order_acquire); }
    bool StartFailed() const { return m_StartFailed.load(std::memory_order_acquire); }

    // Asks the event loop to end and waits for the thread at most `ms`;
    // returns whether it has ended.
    bool QuitAndWait(unsigned long ms);

    // Waits until the worker is ready. False when the start failed, or when
    // called from this thread itself before it is ready (waiting would hang).
    bool WaitReady() const;

    // Starts the thread with the creator's priority and waits until the worker
    // is ready. Throws the status that stopped run() from building its worker.
    void StartAndWaitReady();

protected:
    explicit TaskThread(QObject* parent);

    // For run(): builds the worker(s) through `build`, then raises the ready
    // flag, runs the event loop and clears the flag. A status thrown by
    // `build` ends the thread and is reported to StartAndWaitReady().
    void RunWorker(const std::function<void()>& build, const std::function<void()>& teardown = {});

    std::atomic<bool> m_IsConnectInit{false};

private:
    // Wakes the waiters of WaitReady() and StartAndWaitReady(): the worker is
    // ready, its build failed, or the thread ended.
    void NotifyStartState();
    // Waits until `done` holds; the timed wait only covers a thread that the
    // system never started, which raises nothing.
    void WaitForStartState(const std::function<bool()>& done) const;

    std::atomic<bool> m_StartFailed{false};
    std::atomic<STATUS_T> m_FailStatus{STATUS_FAILED_TO_INIT};
    mutable std::mutex m_StartMutex;
    mutable std::condition_variable m_StartChanged;
};

// The task singleton: created and published before its thread starts, so a
// call that re-enters during the start finds it instead of making a second
// one. A start that fails unpublishes it, so the next call tries again.
template <typename Task> Task* TaskInstance(std::atomic<Task*>& slot)
{
    Task* task = slot.load(std::memory_order_acquire);
    if (task != nullptr)
        return task;
    Task* created = new Task(nullptr);
    if (!slot.compare_exchange_strong(task, created, std::memory_order_acq_rel))
    {
        delete created;
        return task;
    }
    try
    {
        created->StartAndWaitReady();
    }
    catch (...)
    {
        slot.store(nullptr, std::memory_order_release);
        created->wait(2000);
        created->deleteLater();
        throw;
    }
    return created;
}

// The worker singleton of a task: the stored worker, starting the task on
// first use. Throws STATUS_FAILED_TO_INIT when the worker could not be built.
template <typename Task, typename Worker> Worker* WorkerInstance(std::atomic<Worker*>& slot)
{
    Worker* worker = slot.load(std::memory_order_acquire);
    if (worker != nullptr)
        return worker;
    Task* task = nullptr;
    try
    {
        task = Task::Instance();
    }
    catch (STATUS_T)
    {
        throw STATUS_FAILED_TO_INIT;
    }
    if (!task->WaitReady())
        throw STATUS_FAILED_TO_INIT;
    worker = slot.load(std::memory_order_acquire);
    if (worker == nullptr)
        throw STATUS_FAILED_TO_INIT;
    return worker;
}
