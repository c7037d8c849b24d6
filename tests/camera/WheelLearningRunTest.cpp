// The wheel's learning on the instrument booted in process: a homing from
// elsewhere in the middle of its scan, past every command's guard, ends it
// with STATUS_MOTOR_IN_USE and keeps the offset it had; the next learning
// finds the simulated wheel's true offset.

#include "base/OperatorTask.h"
#include "instrument/MotorManager.h"
#include "support/InProcessBoot.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "support/Wheel.h"

#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
class WheelLearningRunTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ProvisionedRoot::Write(TempRoot::Path());
        InProcessBoot::Run();
    }

    // Starts the learning, runs `during` while it runs, and waits for its end; its status.
    static STATUS_T Learn(const std::function<void()>& during)
    {
        OperatorTask* runner = OperatorTask::Instance();
        // The boot's own work (the homing of its power-up) is over first.
        EXPECT_TRUE(WaitFor([&] { return !runner->GetOperationInProgress(); }, 60000));
        runner->OpStart(OP_MOTOR_LEARN, 0);
        if (during)
            during();
        EXPECT_TRUE(WaitFor([&] { return runner->GetStatus(OP_MOTOR_LEARN) != STATUS_OP_PENDING; }, 120000));
        return runner->GetStatus(OP_MOTOR_LEARN);
    }
    static int StoredOffset()
    {
        QSettings file(TempRoot::Path() + QStringLiteral("/factory/motorpositions.ini"),
                       QSettings::IniFormat);
        return file.value(QStringLiteral("HOME_OFFSET"), -1000).toInt();
    }
};

TEST_F(WheelLearningRunTest, AHomingFromElsewhereDuringTheScanEndsItAndTheOffsetIsKept)
{
    MotorManager* motor = MotorManager::Instance();
    const int before = motor->GetMotorHomeOffset();
    ASSERT_EQ(StoredOffset(), before);
    // A wheel whose true offset is not the learned one.
    const int truth = ProvisionedRoot::HOME_OFFSET + 6;
    Wheel::Set(QJsonObject{{"home_offset", truth}});

    uint64_t start = 0;
    const STATUS_T disturbed = Learn(
        [&]
        {
            start = motor->MotionCount();
            // Well into the scan: its homing, the move to its start and ten steps.
            ASSERT_TRUE(WaitFor([&] { return motor->MotionCount() >= start + 12; }, 60000));
            motor->MotorControllerHome();
        });
    EXPECT_EQ(disturbed, STATUS_MOTOR_IN_USE);
    EXPECT_EQ(motor->GetMotorHomeOffset(), before);
    EXPECT_EQ(StoredOffset(), before);

    EXPECT_EQ(Learn(nullptr), STATUS_OK);
    EXPECT_LE(std::abs(motor->GetMotorHomeOffset() - truth), 1) << motor->GetMotorHomeOffset();
    EXPECT_EQ(StoredOffset(), motor->GetMotorHomeOffset());
    // Homed with it: the open slot within a step.
    const int angle = Wheel::Angle();
    EXPECT_TRUE(angle <= 1 || angle >= 3199) << angle;
}
} // namespace
