/*
 * Starts workers on threads of their own and checks what the caller gets back. Instance() creates
 * the task, its run() builds the worker through RunWorker, and the call returns only when the
 * worker is ready or the start has failed. A failed start throws a status and leaves the task
 * pointer null, so the next call begins afresh. The build counter is never reset, so the expected
 * counts hold for a test that starts in a fresh process.
 */
#include "base/TaskThread.h"

#include <QObject>
#include <gtest/gtest.h>

#include <atomic>

namespace
{
class Worker : public QObject
{
public:
    // Atomic because the task's thread writes it while callers on other threads read it.
    static std::atomic<Worker*> s_Instance;
};
std::atomic<Worker*> Worker::s_Instance{nullptr};

std::atomic<int> g_builds{0};
std::atomic<bool> g_failBuild{false};

class WorkerTask : public TaskThread
{
public:
    static WorkerTask* Instance() { return TaskInstance(s_Instance); }
    static std::atomic<WorkerTask*> s_Instance;
    explicit WorkerTask(QObject* parent) : TaskThread(parent) {}

protected:
    void run() override
    {
        // Lives on the stack of run(), so it belongs to the task's thread and dies with run(); the
        // second callback clears the pointer before that.
        Worker worker;
        RunWorker(
            [&]
            {
                ++g_builds;
                if (g_failBuild)
                    throw STATUS_CAMERA_SETUP_ERROR;
                // Published last, so a build that throws leaves the pointer null.
                Worker::s_Instance.store(&worker);
            },
            [&] { Worker::s_Instance.store(nullptr); });
    }
};
std::atomic<WorkerTask*> WorkerTask::s_Instance{nullptr};

// A task whose thread ends without ever building its worker, as one the
// system refused to create does.
class HollowTask : public TaskThread
{
public:
    static HollowTask* Instance() { return TaskInstance(s_Instance); }
    static std::atomic<HollowTask*> s_Instance;
    explicit HollowTask(QObject* parent) : TaskThread(parent) {}

protected:
    void run() override {}
};
std::atomic<HollowTask*> HollowTask::s_Instance{nullptr};

Worker* WorkerOf()
{
    return WorkerInstance<WorkerTask>(Worker::s_Instance);
}
} // namespace

TEST(TaskThread, InstanceReturnsOnceTheWorkerExistsOnItsThread)
{
    Worker* worker = WorkerOf();
    ASSERT_NE(worker, nullptr);
    WorkerTask* task = WorkerTask::Instance();
    EXPECT_TRUE(task->IsReady());
    EXPECT_TRUE(task->isRunning());
    EXPECT_EQ(worker->thread(), task);
    EXPECT_EQ(WorkerOf(), worker);
    EXPECT_EQ(g_builds.load(), 1); // found, not built again

    EXPECT_TRUE(task->QuitAndWait(5000));
    EXPECT_FALSE(task->IsReady());
    EXPECT_EQ(Worker::s_Instance.load(), nullptr);
}

TEST(TaskThread, FailedStartThrowsAndIsRetriedOnTheNextCall)
{
    g_failBuild = true;
    try
    {
        WorkerTask::Instance();
        FAIL() << "expected a status";
    }
    catch (STATUS_T status)
    {
        EXPECT_EQ(status, STATUS_CAMERA_SETUP_ERROR);
    }
    EXPECT_EQ(WorkerTask::s_Instance.load(), nullptr);
    try
    {
        // Instance() passes on the status thrown by the build, while the same failure through
        // WorkerInstance arrives as STATUS_FAILED_TO_INIT.
        WorkerOf();
        FAIL() << "expected a status";
    }
    catch (STATUS_T status)
    {
        EXPECT_EQ(status, STATUS_FAILED_TO_INIT);
    }
    g_failBuild = false;
    EXPECT_NE(WorkerOf(), nullptr);
    // Two failed builds and the successful one.
    EXPECT_EQ(g_builds.load(), 3);
    WorkerTask::Instance()->QuitAndWait(5000);
}

TEST(TaskThread, AThreadThatEndsWithoutAWorkerFailsTheStartInsteadOfHanging)
{
    try
    {
        HollowTask::Instance();
        FAIL() << "expected a status";
    }
    catch (STATUS_T status)
    {
        EXPECT_EQ(status, STATUS_FAILED_TO_INIT);
    }
    EXPECT_EQ(HollowTask::s_Instance.load(), nullptr);
}
