// The wheel's learning on the instrument booted in process: a homing from
// elsewhere in the middle of its scan, past every command's guard, ends it
// with STATUS_MOTOR_IN_USE and keeps the offset it had; the next learning
// finds the simulated wheel's true offset. Over the wheel's offsets and the
// scenes under the port, a learning either finds the true offset or fails
// and keeps the stored one.

#include "base/OperatorTask.h"
#include "instrument/MotorManager.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimWorld.h"
#include "support/InProcessBoot.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "support/Wheel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>

namespace
{
class WheelLearningRunTest : public ::testing::Test
{
protected:
    // Once per process: both suites share the booted instrument.
    static void SetUpTestSuite()
    {
        static bool booted = false;
        if (booted)
            return;
        booted = true;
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

struct LearningCase
{
    const char* slider;
    const char* sample;
    int truth;
    // The slot's whole peak lies well inside the scan: the learning must find it.
    bool mustFind;
};

void PrintTo(const LearningCase& c, std::ostream* os)
{
    *os << c.slider << "/" << c.sample << " offset " << c.truth;
}

class WheelLearningSceneTest : public WheelLearningRunTest, public ::testing::WithParamInterface<LearningCase>
{
protected:
    // The plaque under the port again for whatever runs next.
    void TearDown() override { Scene("CAL", ""); }
    static void Scene(const char* slider, const char* sample)
    {
        QJsonObject scene{{"type", "head"}, {"slider", slider}};
        if (*sample)
            scene.insert("sample", sample);
        const QJsonObject request{{"op", "scene.set"}, {"scene", scene}};
        QJsonObject answer{{"ok", true}};
        std::lock_guard<std::recursive_mutex> lock(SimBoard::World().Mutex());
        const QString refused = SimBoard::World().Control("scene.set")(request, answer);
        ASSERT_TRUE(refused.isEmpty()) << refused.toStdString();
    }
};

TEST_P(WheelLearningSceneTest, FindsTheTrueOffsetOrFailsAndKeepsTheStoredOne)
{
    const LearningCase& c = GetParam();
    MotorManager* motor = MotorManager::Instance();
    Scene(c.slider, c.sample);
    Wheel::Set(QJsonObject{{"home_offset", c.truth}});
    const int before = StoredOffset();
    ASSERT_EQ(motor->GetMotorHomeOffset(), before);

    const STATUS_T status = Learn(nullptr);
    if (status == STATUS_OK)
    {
        EXPECT_LE(std::abs(motor->GetMotorHomeOffset() - c.truth), 1) << motor->GetMotorHomeOffset();
        EXPECT_EQ(StoredOffset(), motor->GetMotorHomeOffset());
    }
    else
    {
        EXPECT_FALSE(c.mustFind) << "status " << status;
        EXPECT_EQ(status, STATUS_MOTOR_RETURN_HOME_ERROR);
        EXPECT_EQ(motor->GetMotorHomeOffset(), before);
        EXPECT_EQ(StoredOffset(), before);
    }
    // Whatever the result, the next operation works: the wheel homes.
    OperatorTask::Instance()->OpStart(OP_MOTOR_HOME, 0);
    ASSERT_TRUE(WaitFor(
        [] { return OperatorTask::Instance()->GetStatus(OP_MOTOR_HOME) != STATUS_OP_PENDING; }, 60000));
    EXPECT_EQ(OperatorTask::Instance()->GetStatus(OP_MOTOR_HOME), STATUS_OK);
}

// The scan sees the steps 25 to 124 past the homing point; the slot's light
// reaches 39 steps either side of its centre, and its neighbours lie 100 steps
// away. On the plaque the slot is whole and clean for offsets 60 to 89; a
// red sample at the port leaves a peak too weak for its noise.
INSTANTIATE_TEST_SUITE_P(
    OffsetsAndScenes, WheelLearningSceneTest,
    ::testing::Values(LearningCase{"CAL", "", 25, false}, LearningCase{"CAL", "", 40, false},
                      LearningCase{"CAL", "", 58, false}, LearningCase{"CAL", "", 60, true},
                      LearningCase{"CAL", "", 65, true}, LearningCase{"CAL", "", 70, true},
                      LearningCase{"CAL", "", 85, true}, LearningCase{"CAL", "", 90, false},
                      LearningCase{"CAL", "", 110, false}, LearningCase{"CAL", "", 124, false},
                      LearningCase{"CAL", "", 0, false}, LearningCase{"CAL", "", 200, false},
                      LearningCase{"MEAS", "TCS09", 25, false}, LearningCase{"MEAS", "TCS09", 58, false},
                      LearningCase{"MEAS", "TCS09", 65, false}, LearningCase{"MEAS", "TCS09", 70, false},
                      LearningCase{"MEAS", "TCS09", 85, false}, LearningCase{"MEAS", "TCS09", 124, false}));
} // namespace
