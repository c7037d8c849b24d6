#include "base/OperatorTask.h"
#include "base/ErrorLog.h"
#include "base/StartUp.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
// Each BlockingExec run uses up one permit; one left over would let the next run through without
// blocking.
QSemaphore g_release;
QSemaphore g_entered;
// Atomic because the executor's thread writes it and the test's thread reads it.
std::atomic<uint32_t> g_detail{0};

void BlockingExec(uint32_t detail)
{
    // Stored before g_entered is released, so a test that has acquired g_entered sees the new
    // detail.
    g_detail = detail;
    g_entered.release();
    g_release.acquire();
}
void CalFailExec(uint32_t)
{
    throw STATUS_CAL_FAILED;
}
void StdFailExec(uint32_t)
{
    throw std::runtime_error("lamp gone");
}
void OkExec(uint32_t) {}

// Spins the main thread's events (completions arrive there) until the trigger leaves pending.
STATUS_T WaitForTrigger(OperatorTask* op, OperationId id)
{
    STATUS_T s = STATUS_OP_PENDING;
    // The answer is kept in s because reading a final trigger uses it up; asking again would give
    // STATUS_OP_NONE_YET.
    WaitFor([&] { return (s = op->GetTrigger(id)) != STATUS_OP_PENDING; });
    return s;
}

class OperatorTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Qt can queue an argument to another thread only if its type is known, so the types are
        // registered before an operation starts.
        StartUp::RegisterMetaTypes();
        op = OperatorTask::Instance();
    }
    OperatorTask* op = nullptr;
};
} // namespace

TEST_F(OperatorTaskTest, DoneAnswersPendingThenFinalStatusOnceThenNoneYet)
{
    OperatorTask::SetExecutor(OP_MOTOR_HOME, BlockingExec);
    EXPECT_EQ(op->GetTrigger(OP_MOTOR_HOME), STATUS_OP_NONE_YET);
    // This needs a process in which the motor has not been homed yet, as a status is not cleared
    // by reading it.
    EXPECT_EQ(op->GetStatus(OP_MOTOR_HOME), STATUS_OP_NONE_YET);
    op->OpStart(OP_MOTOR_HOME, 0x1234);
    // Waits until the executor is really running, so the checks below do not race with its start.
    ASSERT_TRUE(g_entered.tryAcquire(1, 5000));
    EXPECT_EQ(g_detail.load(), 0x1234u);
    // Asked twice on purpose: a pending answer is not used up by reading it.
    EXPECT_EQ(op->GetTrigger(OP_MOTOR_HOME), STATUS_OP_PENDING);
    EXPECT_EQ(op->GetTrigger(OP_MOTOR_HOME), STATUS_OP_PENDING);
    EXPECT_TRUE(op->GetOperationInProgress());
    EXPECT_EQ(op->GetCurrentOperationInProgress(), OP_MOTOR_HOME);
    const LedBlinkInfo led = op->GetCurrentOperationInProgressLED_BlinkingInfo();
    EXPECT_EQ(led.state, eLED_StateYellow);
    EXPECT_EQ(led.mode, eLED_ModeBlinking);
    g_release.release();
    EXPECT_EQ(WaitForTrigger(op, OP_MOTOR_HOME), STATUS_OK);
    EXPECT_EQ(op->GetTrigger(OP_MOTOR_HOME), STATUS_OP_NONE_YET);
    EXPECT_EQ(op->GetStatus(OP_MOTOR_HOME), STATUS_OK); // the status stays
    EXPECT_FALSE(op->GetOperationInProgress());
    const LedBlinkInfo idle = op->GetCurrentOperationInProgressLED_BlinkingInfo();
    EXPECT_EQ(idle.state, eLED_StateYellow);
    EXPECT_EQ(idle.mode, eLED_ModeSolid);
}

TEST_F(OperatorTaskTest, FailuresBecomeTheStatusAndAreLogged)
{
    OperatorTask::SetExecutor(OP_CAL_WHITE, CalFailExec);
    OperatorTask::SetExecutor(OP_CAL_BLACK, StdFailExec);
    op->OpStart(OP_CAL_WHITE, 0);
    op->OpStart(OP_CAL_BLACK, 0);
    EXPECT_EQ(WaitForTrigger(op, OP_CAL_WHITE), STATUS_CAL_FAILED);
    EXPECT_EQ(WaitForTrigger(op, OP_CAL_BLACK), STATUS_CPP_EXCEPTION);
    // A thrown status is logged by its code and name alone; a standard exception gets the general
    // status, with its own text added at the end.
    const QStringList errors = ErrorLog::Instance()->GetErrorsAll();
    EXPECT_TRUE(errors.contains("0x82 - STATUS_CAL_FAILED - Operation with id 10 failed"))
        << errors.join('|').toStdString();
    EXPECT_TRUE(errors.contains("0xF1 - STATUS_CPP_EXCEPTION - Operation with id 12 failed: lamp gone"));
}

TEST_F(OperatorTaskTest, BadIdsAndMissingExecutorsAreRefused)
{
    EXPECT_THROW(op->OpStart(static_cast<OperationId>(15), 0), STATUS_T);
    EXPECT_THROW(op->OpStart(static_cast<OperationId>(-1), 0), STATUS_T);
    EXPECT_THROW(op->GetTrigger(static_cast<OperationId>(99)), STATUS_T);
    // EXPECT_THROW checks just the type, so the exact status is caught by hand here.
    try
    {
        op->OpStart(OP_SELFTEST, 0);
        FAIL();
    }
    catch (STATUS_T s)
    {
        EXPECT_EQ(s, STATUS_OP_INVALID_OPERATION);
    }
    // The refused start must not leave the operation pending, or a caller would wait for it
    // forever.
    EXPECT_EQ(op->GetTrigger(OP_SELFTEST), STATUS_OP_NONE_YET);
}

TEST_F(OperatorTaskTest, CompletedTriggerListConsumesAndSkipsScripts)
{
    OperatorTask::SetExecutor(OP_MOTOR_HOME, OkExec);
    OperatorTask::SetExecutor(OP_DIAGNOSTICS, OkExec);
    OperatorTask::SetExecutor(OP_CAL_PLAQUE, CalFailExec);
    op->OpStart(OP_MOTOR_HOME, 0);
    op->OpStart(OP_DIAGNOSTICS, 0);
    op->OpStart(OP_CAL_PLAQUE, 0);
    // All three must have ended first, since the list holds completed operations.
    WaitFor([&] { return !op->GetOperationInProgress(); });
    // A failed operation is listed too, with its status in hex. Reading the list uses up the
    // triggers it names, so the second read is empty.
    EXPECT_EQ(op->GetCompletedTriggerList(), (QStringList{"MOTOR 0x00", "CALPLAQUE 0x82"}));
    EXPECT_TRUE(op->GetCompletedTriggerList().isEmpty());
    EXPECT_EQ(op->GetTrigger(OP_DIAGNOSTICS), STATUS_OK); // scripts report through their own verbs
}

TEST_F(OperatorTaskTest, OperationsRunInStartOrderAndBothCountWhileQueued)
{
    OperatorTask::SetExecutor(OP_MEAS, BlockingExec);
    OperatorTask::SetExecutor(OP_POWER_GOTO, OkExec);
    // The measurement blocks, which keeps the second operation queued for as long as the test
    // needs.
    op->OpStart(OP_MEAS, 1);
    op->OpStart(OP_POWER_GOTO, 1);
    ASSERT_TRUE(g_entered.tryAcquire(1, 5000));
    EXPECT_EQ(op->GetCurrentOperationInProgress(), OP_POWER_GOTO); // the lowest running id
    EXPECT_EQ(op->GetCurrentOperationInProgressLED_BlinkingInfo().mode, eLED_ModePulsing);
    EXPECT_EQ(op->GetTrigger(OP_POWER_GOTO), STATUS_OP_PENDING); // queued behind the measurement
    // One permit is enough, because OkExec does not wait.
    g_release.release();
    EXPECT_EQ(WaitForTrigger(op, OP_MEAS), STATUS_OK);
    EXPECT_EQ(WaitForTrigger(op, OP_POWER_GOTO), STATUS_OK);
}
