// The filter-wheel manager on its thread, on a provisioned root and the
// simulated board: positions are checked against where the wheel truly stands.
#include "drivers/BoardFixture.h"

#include "base/DataManager.h"
#include "base/ElapsedTimer.h"
#include "base/ErrorLog.h"
#include "base/ParamManager.h"
#include "base/StartUp.h"
#include "instrument/MotorManager.h"
#include "instrument/OdometerManager.h"
#include "sim/board/chips/SimFilterWheel.h"
#include "support/StatusOf.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "support/Wheel.h"

#include <QSettings>

#include <atomic>

namespace
{
// Runs the filter-wheel manager against a simulated wheel and compares two accounts of each move:
// the position the manager believes, and the angle at which the wheel really stands. The fixture
// registers the types and writes the provisioned files before the manager is first asked for, and
// cases that need a fault or parameter from the start set it before that too. Wheel settings such
// as an overshoot or a stall make the two accounts part, and the statuses and error log show how
// the manager noticed.
class MotorManagerTest : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        StartUp::RegisterMetaTypes();
        ProvisionedRoot::Write(TempRoot::Path());
    }

    // Built on first use, so a case can prepare the board first.
    MotorManager* Manager() { return MotorManager::Instance(); }

    // Homes, then turns to `position` by the direct way.
    void StandAt(uint32_t position)
    {
        // Positions are unsigned, so both are made signed to give a relative move: from 1700 to
        // 1000 it is -700.
        Manager()->MoveMotorSync(static_cast<int32_t>(position) -
                                 static_cast<int32_t>(Manager()->GetCurrentPosition()));
        ASSERT_EQ(Manager()->GetCurrentPosition(), position);
        ASSERT_EQ(Wheel::Angle(), static_cast<int>(position));
    }
};
} // namespace

TEST_F(MotorManagerTest, TheShortWayRoundAtTheHalfTurn)
{
    Manager()->Home();
    ASSERT_EQ(Wheel::Angle(), 0);
    // The wheel has 3200 steps. From 3100 to filter 400 at 200 the direct way is -2900 and the way
    // round +300. The way round is taken only when the direct one exceeds 1600 steps: 1700 to 100
    // goes directly by -1600, but 1701 to 100 would be -1601 and becomes +1599.
    const struct
    {
        uint32_t from;
        eFilterWheel filter;
        int32_t steps;
    } cases[] = {
        {3100, eFilterWheel400, 300},    // forward across position 0
        {0, eFilterWheel700, -1500},     // backward across it
        {0, eFilterWheel680, 1600},      // exactly half a turn: the direct way
        {1700, eFilterWheelBIAS, -1600}, // the same backward
        {1701, eFilterWheelBIAS, 1599},  // one step over half: round
        {99, eFilterWheel700, -1599},    {1000, eFilterWheel560, 0},
    };
    for (const auto& c : cases)
    {
        StandAt(c.from);
        EXPECT_EQ(Manager()->DetermineQuickestStepsToFilter(c.filter), c.steps)
            << c.from << " to " << c.filter;
        Manager()->MoveMotorToFilterSync(c.filter);
        const uint32_t target = Manager()->GetFilterPositions(c.filter);
        EXPECT_EQ(Manager()->GetCurrentPosition(), target);
        EXPECT_EQ(Wheel::Angle(), static_cast<int>(target)) << c.from << " to " << c.filter;
    }
    StandAt(100);
    Manager()->MoveMotorSync(-150);
    EXPECT_EQ(Manager()->GetCurrentPosition(), 3150u);
    EXPECT_EQ(Wheel::Angle(), 3150);
}

TEST_F(MotorManagerTest, HomingStandsTheOpenSlotWhenTheOffsetIsTheWheelsOwn)
{
    // The angle left at position 0 is the learned offset less the wheel's own, taken round the
    // wheel: 0 - 65 gives 3135. Where the two agree it is 0, for a negative offset as well.
    const struct
    {
        int32_t learned;
        int wheel;
        int angle; // where the wheel stands at position 0
    } cases[] = {
        {65, 65, 0},
        {80, 80, 0},
        {0, 65, 3135},
        {-20, -20, 0},
    };
    for (const auto& c : cases)
    {
        Wheel::Set({{"home_offset", c.wheel}, {"angle", 2500}});
        Manager()->SetMotorHomeOffset(c.learned);
        Manager()->Home();
        EXPECT_EQ(Manager()->GetCurrentPosition(), 0u);
        EXPECT_EQ(Wheel::Angle(), c.angle) << c.learned << " / " << c.wheel;
    }
}

TEST_F(MotorManagerTest, TheFileKeepsWhatIsSetAndDefaultsTheRest)
{
    // The provisioned file holds only the offset.
    EXPECT_EQ(Manager()->GetMotorHomeOffset(), ProvisionedRoot::HOME_OFFSET);
    EXPECT_EQ(Manager()->GetFilterPositions(eFilterWheel400), 200u);
    EXPECT_EQ(Manager()->GetFilterPositions(eFilterWheel410), 1800u);
    EXPECT_EQ(Manager()->GetFilterPositions(eFilterWheel690), 0u);
    EXPECT_EQ(Manager()->GetFilterPositions(eFilterWheelDARKCURRENT), 100u);
    EXPECT_EQ(Manager()->GetTotalStepsOnWheel(), 3200u);

    // Setting one position writes the whole set: the file goes from the offset alone to 37 keys,
    // with the offset kept at 65.
    Manager()->SetFilterPosition(eFilterWheel400, 205);
    QSettings file(TempRoot::Path() + "/factory/motorpositions.ini", QSettings::IniFormat);
    EXPECT_EQ(file.value("400").toString(), "205");
    EXPECT_EQ(file.value("HOME_OFFSET").toString(), "65");
    EXPECT_EQ(file.value("HOME").toString(), "0");
    EXPECT_EQ(file.allKeys().size(), 37);
    EXPECT_EQ(StatusOf([&] { Manager()->SetFilterPosition(NUM_FILTER_WHEEL_POSITIONS, 1); }),
              STATUS_BOOM_BAD_INDEX);
}

TEST_F(MotorManagerTest, ThreeFailedHomingsAreFatalAndLeaveTheSensorOff)
{
    Wheel::Set({{"origin", "never_active"}});
    // Marks the trace so that only this homing's frames are counted. The 0cfd that ends the frame
    // is 3325 in hexadecimal, more than a full turn of 3200.
    const uint64_t seq = World().LastTraceSeq();
    EXPECT_EQ(StatusOf([&] { Manager()->Home(); }), STATUS_MOTOR_HOME_SENSOR_ERROR);
    // Each attempt's origin return runs its 3325 steps out.
    EXPECT_EQ(Wheel::Frames(seq).filter("021f00000cfd").size(), 3);
    EXPECT_FALSE(World().PinLevel(SimFilterWheel::ENABLE_PIN));
    EXPECT_TRUE(ErrorLog::Instance()->GetErrorsAll().join('\n').contains(
        "Motor failed to home after multiple attempts"));
    // The caller gets the sensor error, while the system status records a different one, the
    // return-home error.
    EXPECT_EQ(DataManager::Instance()->SystemStatus(), STATUS_MOTOR_RETURN_HOME_ERROR);
}

TEST_F(MotorManagerTest, AFailedMoveStaysMarkedMovingUntilAHoming)
{
    Manager()->Home();
    // Slow enough that the poll reads its start before the move ends.
    World().SetTimeScale(1);
    Wheel::Set({{"overshoot", 5}});
    EXPECT_EQ(StatusOf([&] { Manager()->MoveMotorSync(300); }), STATUS_MOTOR_CONTROLLER_ERROR);
    EXPECT_TRUE(Manager()->IsMotorMoving());
    // Back to the default scale; only the failed move needed the slow one.
    World().SetTimeScale(SimWorld::DEFAULT_TIME_SCALE);
    Wheel::Set({{"overshoot", 0}});
    Manager()->Home();
    EXPECT_FALSE(Manager()->IsMotorMoving());
    EXPECT_EQ(Wheel::Angle(), 0);
}

TEST_F(MotorManagerTest, TheAsynchronousMoveAnswersBySignal)
{
    Manager()->Home();
    QObject receiver;
    std::vector<STATUS_T> completions;
    // With receiver as the context, the lambda runs on this test's thread even when the signal
    // comes from the motor thread, so the vector needs no lock.
    QObject::connect(Manager(), &MotorManager::MoveMotorAsyncComplete, &receiver,
                     [&](STATUS_T status) { completions.push_back(status); });

    const uint64_t seq = World().LastTraceSeq();
    // Called directly on this thread, not queued. A move of no steps still answers, so a caller
    // that waits for the signal is not left hanging.
    Manager()->OnMoveMotorAsync(0);
    ASSERT_TRUE(WaitFor([&] { return completions.size() == 1; }));
    EXPECT_EQ(completions[0], STATUS_OK);
    EXPECT_TRUE(Wheel::Frames(seq).isEmpty()) << "nothing sent for no steps";

    // Runs on the motor thread.
    emit Manager()->MoveMotorAsync(500);
    ASSERT_TRUE(WaitFor([&] { return completions.size() == 2; }));
    EXPECT_EQ(completions[1], STATUS_OK);
    EXPECT_EQ(Wheel::Angle(), 500);

    World().SetTimeScale(1);
    Wheel::Set({{"overshoot", 10}});
    // A queued call by method name carries its argument through Qt's type registry, which is why
    // the fixture registers the types first.
    QMetaObject::invokeMethod(Manager(), "OnMoveMotorToFilterAsync", Qt::QueuedConnection,
                              Q_ARG(eFilterWheel, eFilterWheel700));
    ASSERT_TRUE(WaitFor([&] { return completions.size() == 3; }));
    EXPECT_EQ(completions[2], STATUS_MOTOR_CONTROLLER_ERROR);
    EXPECT_EQ(Wheel::Angle(), 1710);
}

TEST_F(MotorManagerTest, AnAbsentControllerLeavesTheWheelUninitialised)
{
    // Set before the manager is first asked for, so it never finds a controller. Each of the calls
    // tried then gives the same status, not just the first.
    World().SetFault(QStringLiteral("spidev0.1"), Absent());
    for (const auto& call :
         std::vector<std::function<void()>>{
             [&] { Manager()->Home(); },
             [&] { Manager()->MoveMotorSync(10); },
             [&] { Manager()->SetMotorPower(true); },
         })
        EXPECT_EQ(StatusOf(call), STATUS_MOTOR_CONTROLLER_ERROR);
    EXPECT_TRUE(ErrorLog::Instance()->GetErrorsAll().join('\n').contains("Couldn't initialize Motor"));
    // The sensor is still there.
    EXPECT_FALSE(Manager()->GetHomeSensorReading());
}

TEST_F(MotorManagerTest, AWheelOfNoStepsRefusesMoves)
{
    ParamManager::Instance()->SetInt(QStringLiteral("MOTORSTEPSBETWEENFILTERS"), 0);
    const uint64_t seq = World().LastTraceSeq();
    EXPECT_EQ(StatusOf([&] { Manager()->MoveMotorSync(10); }), STATUS_MOTOR_CONTROLLER_ERROR);
    EXPECT_FALSE(Manager()->IsMotorMoving());
    EXPECT_FALSE(Wheel::Frames(seq).contains("022543")) << "no move started";
}

namespace
{
// A clock that moves 1.5 s each time it is read.
std::atomic<int64_t> g_FakeMs{0};
int64_t FakeClock()
{
    // fetch_add returns the value before the addition, so 1500 is added again to return the new
    // one: 1500, 3000, 4500. The atomic lets any thread read the clock.
    return g_FakeMs.fetch_add(1500) + 1500;
}
} // namespace

TEST_F(MotorManagerTest, OnTimeGoesToTheWheelOdometerInWholeSeconds)
{
    Manager()->Home();
    const uint32_t before = OdometerManager::Instance()->Get(ODOMETER_WHEEL);
    ElapsedTimer::SetSource(&FakeClock);
    // Each move reads the clock at its start and at its end: 1.5 s, then 1.5 s more.
    Manager()->MoveMotorSync(100);
    EXPECT_EQ(OdometerManager::Instance()->Get(ODOMETER_WHEEL), before + 1);
    // The half second left by the first move is not lost: 1.5 s and 1.5 s make 3, where counting
    // each move by itself would give 2.
    Manager()->MoveMotorSync(100);
    EXPECT_EQ(OdometerManager::Instance()->Get(ODOMETER_WHEEL), before + 3);
    ElapsedTimer::SetSource(nullptr);
}

TEST_F(MotorManagerTest, AFailingOdometerNeverLeavesTheWheelMarkedMoving)
{
    // Without the EEPROM the odometers do not load and refuse every count.
    World().SetFault(QStringLiteral("i2c-1"), Absent());
    // The count fails after the wheel has turned, so the caller gets an error although the move is
    // complete: the wheel stands at 300 and the position says so.
    EXPECT_EQ(StatusOf([&] { Manager()->MoveMotorSync(300); }), STATUS_ODOMETER_ERROR);
    EXPECT_FALSE(Manager()->IsMotorMoving());
    EXPECT_EQ(Wheel::Angle(), 300);
    EXPECT_EQ(Manager()->GetCurrentPosition(), 300u);
}

TEST_F(MotorManagerTest, AStalledWheelIsCaughtWhereItShouldPassTheOriginAndHomedBeforeItsNextFilter)
{
    // In the first row the manager believes it is at 1700 while the wheel still stands at 200. Of
    // the 100 steps to filter 410 at 1800 only 35 are turned before the missing origin ends the
    // move, hence 235. In the second the wheel stays at 1800, where it stood.
    const struct
    {
        const char* what;
        eFilterWheel from;
        int stallMoves;                 // from the first move on
        std::vector<eFilterWheel> walk; // the last one passes the homing point
        int angle;                      // where the wheel truly stands then
    } cases[] = {
        {"stalled for the four moves before, forward",
         eFilterWheel400,
         4,
         {eFilterWheel420, eFilterWheel440, eFilterWheel460, eFilterWheel700, eFilterWheel410},
         235},
        {"stalled on the way back over it", eFilterWheel410, 1, {eFilterWheel700}, 1800},
    };
    for (const auto& c : cases)
    {
        Manager()->Home();
        Manager()->MoveMotorToFilterSync(c.from);
        Wheel::Set({{"stall_after", 0}, {"stall_moves", c.stallMoves}});
        // Each of these moves reports success although the wheel stands still, since none crosses
        // the origin. A walk of one filter skips the loop.
        for (size_t i = 0; i + 1 < c.walk.size(); ++i)
            Manager()->MoveMotorToFilterSync(c.walk[i]);
        EXPECT_EQ(StatusOf([&] { Manager()->MoveMotorToFilterSync(c.walk.back()); }),
                  STATUS_MOTOR_CONTROLLER_ERROR)
            << c.what;
        EXPECT_EQ(Wheel::Angle(), c.angle) << c.what;
        // The stall is over: the next filter is reached truly, after a homing.
        Manager()->MoveMotorToFilterSync(eFilterWheel560);
        EXPECT_EQ(Manager()->GetCurrentPosition(), 1000u) << c.what;
        EXPECT_EQ(Wheel::Angle(), 1000) << c.what;
    }
    EXPECT_TRUE(ErrorLog::Instance()->GetErrorsAll().join('\n').contains("Filter wheel stalled"));
    // A stall that the next homing cures does not become a system fault, unlike three failed
    // homings.
    EXPECT_EQ(DataManager::Instance()->SystemStatus(), STATUS_OK);
}
