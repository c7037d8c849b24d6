// The motion controller's device class against the simulated controller and
// wheel: the frames on the bus, the registers the chip ends up holding and
// where the wheel stands are the truth the cases check.
#include "drivers/BoardFixture.h"

#include "base/ErrorLog.h"
#include "hardware/HomeSensor.h"
#include "hardware/Motor.h"
#include "sim/board/chips/SimFilterWheel.h"
#include "sim/board/chips/SimMotionController.h"
#include "support/StatusOf.h"
#include "support/Wheel.h"

#include <QStringList>

#include <functional>

namespace
{
class MotorTest : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        ASSERT_EQ(m_Motor.Init(0, 1, 2340, 5025, 2, 2, EIGHTH, true), 0);
    }

    Motor m_Motor;
};
} // namespace

TEST_F(MotorTest, SetUpWritesTheControllerInOrder)
{
    const QStringList setUp = {
        "020800002201", // RENV1
        "020400008800", // RENV2
        "02230003",     // RMD: positioning bits cleared, method 3
        "022c0300",     // RIOP
        "021404af",     // RMG 1199
        "02100003",     // RDR: 2 ms from 2340 to 5025
        "02120003",     // RUR
        "02190924",     // RFL 2340
        "021b13a1",     // RFH1 5025
        "022513",       // RCOM: counter reset
    };
    EXPECT_EQ(Wheel::Frames(0), setUp);
    // What the chip holds afterwards.
    EXPECT_EQ(Wheel::Stored(SimMotionController::RMG), "04af");
    EXPECT_EQ(Wheel::Stored(SimMotionController::RUR), "0003");
    EXPECT_EQ(Wheel::Stored(SimMotionController::RFH1), "13a1");
    EXPECT_TRUE(m_Motor.IsInitialized());
}

TEST_F(MotorTest, RegisterWritesAndReadModifyWrites)
{
    const struct
    {
        const char* what;
        std::function<void(Motor&)> call;
        QStringList frames;
    } cases[] = {
        {"steps, most significant byte first",
         [](Motor& m) { m.SetStepsToMove(16909060); },
         {"021f01020304"}},
        {"the largest speed", [](Motor& m) { m.SetInitialSpeed(8191); }, {"02191fff"}},
        {"equal speeds ramp with the divisor 1",
         [](Motor& m) { m.SetRamping(3000, 3000, 2, 2); },
         {"02104ccc", "02124ccc", "02190bb8", "021b0bb8"}},
        {"direction forward on mode 0x03",
         [](Motor& m) { m.SetDirection(Motor::MOTOR_DIRECTION_FORWARD); },
         {"0323>0003", "02230013"}},
        {"positioning on mode 0x13",
         [](Motor& m) { m.SetMoveMethod(Motor::MOTOR_MOVE_POSITIONING); },
         {"0323>0013", "02230015"}},
        {"driver on keeps bits 0-2", [](Motor& m) { m.EnableMotorDriver(true); }, {"032c>0300", "022c0308"}},
        {"eighth stepping keeps bits 1 and 3",
         [](Motor& m) { m.SetSteppingMethod(EIGHTH); },
         {"032c>0308", "022c030d"}},
        {"hold current keeps bits 0, 2 and 3",
         [](Motor& m) { m.SetRunCurrent(Motor::CURRENT_HOLD); },
         {"032c>030d", "022c030f"}},
    };
    for (const auto& c : cases)
    {
        const uint64_t seq = World().LastTraceSeq();
        c.call(m_Motor);
        EXPECT_EQ(Wheel::Frames(seq), c.frames) << c.what;
    }
    EXPECT_EQ(Wheel::Stored(SimMotionController::RMD), "0015");
    EXPECT_EQ(Wheel::Stored(SimMotionController::RIOP), "030f");

    // 8192 is refused before anything reaches the bus.
    const uint64_t seq = World().LastTraceSeq();
    EXPECT_EQ(StatusOf([&] { m_Motor.SetOperatingSpeed(8192); }), STATUS_MOTOR_CONTROLLER_ERROR);
    EXPECT_TRUE(Wheel::Frames(seq).isEmpty());
}

TEST_F(MotorTest, SeeksTurnTheWheelBothWays)
{
    Motor notSetUp;
    uint64_t seq = World().LastTraceSeq();
    EXPECT_EQ(notSetUp.Seek(40), -1);
    EXPECT_EQ(m_Motor.Seek(0), 0);
    EXPECT_TRUE(Wheel::Frames(seq).isEmpty());

    Wheel::Set({{"angle", 1000}});
    seq = World().LastTraceSeq();
    EXPECT_EQ(m_Motor.Seek(-250), 0);
    EXPECT_EQ(Wheel::Angle(), 750);
    EXPECT_EQ(m_Motor.GetCurrentPosition(), -250);
    const QStringList frames = Wheel::Frames(seq);
    EXPECT_TRUE(frames.contains("021f000000fa")) << frames.join(' ').toStdString();
    EXPECT_TRUE(frames.contains("02230005")) << "positioning, reverse";
    EXPECT_EQ(frames.count("022543"), 1) << "one accelerating start";
    // Hold current on: the driver stays enabled, at run current, eighth steps.
    EXPECT_EQ(Wheel::Stored(SimMotionController::RIOP), "030d");

    EXPECT_EQ(m_Motor.Seek(3000), 0);
    EXPECT_EQ(Wheel::Angle(), 550);
    EXPECT_EQ(m_Motor.GetCurrentPosition(), 2750);
}

TEST_F(MotorTest, AMovePastItsCountStopsAtOnceAtHoldCurrent)
{
    // Slow enough that the poll reads its start before the move ends.
    World().SetTimeScale(1);
    Wheel::Set({{"angle", 0}, {"overshoot", 7}});
    const uint64_t seq = World().LastTraceSeq();
    EXPECT_EQ(StatusOf([&] { m_Motor.Seek(100); }), STATUS_MOTOR_CONTROLLER_ERROR);
    EXPECT_EQ(Wheel::Angle(), 107);
    const QStringList frames = Wheel::Frames(seq);
    const int start = frames.indexOf("022543");
    ASSERT_GE(start, 0);
    EXPECT_GT(frames.indexOf("022531", start), start) << "an immediate stop after the start";
    // The driver stays enabled, now at hold current.
    EXPECT_EQ(Wheel::Stored(SimMotionController::RIOP), "030f");
    EXPECT_TRUE(ErrorLog::Instance()->GetErrorsAll().join('\n').contains("Motor exceeded target"));
}

TEST_F(MotorTest, HomingStopsFiveStepsInsideTheWindowsFarEdge)
{
    // The window of the default offset 65 is [1701, 1740].
    for (int start : {0, 1701, 1720, 1740, 1745, 3199})
    {
        Wheel::Set({{"angle", start}});
        m_Motor.Home();
        EXPECT_EQ(Wheel::Angle(), 1735) << "from " << start;
        EXPECT_EQ(m_Motor.GetCurrentPosition(), 0) << "from " << start;
        EXPECT_EQ(m_Motor.GetMotorPosition(), 0u);
    }
    Wheel::Set({{"home_offset", 0}, {"angle", 100}});
    m_Motor.Home();
    EXPECT_EQ(Wheel::Angle(), 1800);
}

TEST_F(MotorTest, HomingFailuresThroughTheKnobs)
{
    const struct
    {
        QJsonObject knob;
        STATUS_T status;
        const char* message;
        int walkOffMoves; // 5-step moves
    } cases[] = {
        {{{"origin", "stuck_active"}},
         STATUS_MOTOR_RETURN_HOME_ERROR,
         "Motor home sensor failed to go inactive",
         251},
        {{{"origin", "never_active"}},
         STATUS_MOTOR_HOME_SENSOR_ERROR,
         "Motor home sensor failed to stay active",
         0},
        // The log keeps the first text of a run of one status.
        {{{"origin", "normal"}, {"overshoot", 3}}, STATUS_MOTOR_CONTROLLER_ERROR, "Motor exceeded target", 1},
    };
    for (const auto& c : cases)
    {
        ErrorLog::Instance()->Clear();
        // An overshoot is seen by a poll that read its start before the move ended.
        World().SetTimeScale(c.knob.contains("overshoot") ? 1 : SimWorld::DEFAULT_TIME_SCALE);
        Wheel::Set(c.knob);
        Wheel::Set({{"angle", 0}});
        const uint64_t seq = World().LastTraceSeq();
        EXPECT_EQ(StatusOf([&] { m_Motor.Home(); }), c.status) << c.message;
        EXPECT_TRUE(ErrorLog::Instance()->GetErrorsAll().join('\n').contains(c.message)) << c.message;
        EXPECT_EQ(Wheel::Frames(seq).filter("021f00000005").size(), c.walkOffMoves) << c.message;
        EXPECT_FALSE(Wheel::Moving()) << c.message;
    }
}

TEST_F(MotorTest, HomeSensorReadsTheWindowOnlyWhilePowered)
{
    HomeSensor sensor;
    // The result of the last write: its byte count.
    ASSERT_EQ(sensor.Init(SimFilterWheel::SENSOR_PIN, SimFilterWheel::ENABLE_PIN), 1);
    bool enabled = true;
    EXPECT_GE(sensor.GetEnabled(&enabled), 0);
    EXPECT_FALSE(enabled);
    for (const auto& c : {std::make_pair(0, false), std::make_pair(1741, false), std::make_pair(1701, true)})
    {
        Wheel::Set({{"angle", c.first}});
        bool home = !c.second;
        EXPECT_EQ(sensor.IsHome(&home), 1) << c.first;
        EXPECT_EQ(home, c.second) << c.first;
        // Powered only for the reading.
        EXPECT_FALSE(World().PinLevel(SimFilterWheel::ENABLE_PIN));
    }
    // Unpowered, the sensor reads dark with the wheel in the window.
    EXPECT_TRUE(World().PinLevel(SimFilterWheel::SENSOR_PIN));
}
