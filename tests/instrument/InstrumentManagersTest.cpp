// The status LED's rules, the accelerometer's classes and shake debounce, the
// buttons' file and the power switch, in process on the simulated board.

#include "base/FileNames.h"
#include "base/ParamManager.h"
#include "base/PowerState.h"
#include "base/StartUp.h"
#include "instrument/AccelerometerManager.h"
#include "instrument/Buttons.h"
#include "instrument/LedsUI.h"
#include "instrument/PowerManager.h"
#include "sim/board/SimBoard.h"
#include "sim/board/chips/SimAccelerometer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

namespace
{
// Checks the instrument's rules and managers at two depths. The LED rules, accelerometer classes
// and watchdog period are called as plain functions on tables of input, while shake detection, the
// power switch and the watchdog run on the simulated board through the managers' instances.
// Parameters and the power mode are shared by the process, so several cases set them first; the
// power switch case instead expects to begin in low power. The helper here turns fixed values into
// the callbacks from which the LED rules read their inputs.
LedInputs Inputs(bool lowPower, STATUS_T status, bool operation, LedBlinkInfo info, bool calValid,
                 bool inTolerance, bool ready)
{
    LedInputs inputs;
    inputs.lowPower = [=] { return lowPower; };
    inputs.systemStatus = [=] { return status; };
    inputs.operationInProgress = [=] { return operation; };
    inputs.operationIndication = [=] { return info; };
    inputs.calValid = [=] { return calValid; };
    inputs.heatersInTolerance = [=] { return inTolerance; };
    inputs.heatersReady = [=] { return ready; };
    return inputs;
}
} // namespace

// The rows fix an order of precedence: low power, then a user's entry, a failed start, a running
// operation, and last calibration and heaters. The upper rows also switch on lower conditions that
// must lose, as in the first, where the user's cyan beats both a failed initialisation and an
// operation.
TEST(LedRules, TheFirstRuleThatAppliesSetsTheIndication)
{
    LedEntry user;
    user.m_LedState = eLED_StateCyan;
    user.m_Blinker.ledMode = eLED_ModeBlinking;
    const LedBlinkInfo homing{eLED_StateYellow, eLED_ModeBlinking};
    const struct
    {
        bool isUser, lowPower;
        STATUS_T status;
        bool operation, calValid, inTolerance, ready;
        bool keep;
        eLED_State state;
        eLED_Mode mode;
    } cases[] = {
        {true, false, STATUS_FAILED_TO_INIT, true, true, true, true, false, eLED_StateCyan,
         eLED_ModeBlinking},
        {true, true, STATUS_OK, false, true, true, true, false, eLED_StateBlue, eLED_ModePulsing},
        {false, true, STATUS_FAILED_TO_INIT, true, true, true, true, false, eLED_StateBlue, eLED_ModePulsing},
        {false, false, STATUS_FAILED_TO_INIT, true, true, true, true, false, eLED_StateRed,
         eLED_ModeBlinking},
        {false, false, STATUS_OK, true, true, true, true, false, eLED_StateYellow, eLED_ModeBlinking},
        {false, false, STATUS_OK, false, true, false, false, false, eLED_StateGreen, eLED_ModeSolid},
        {false, false, STATUS_OK, false, false, true, false, false, eLED_StateRed, eLED_ModeSolid},
        {false, false, STATUS_OK, false, false, false, false, true, eLED_StateOff, eLED_ModeSolid},
        {false, false, STATUS_OK, false, false, false, true, false, eLED_StateRed, eLED_ModeBlinking},
    };
    for (const auto& c : cases)
    {
        const LedsUI::Indication got = LedsUI::Rules(
            Inputs(c.lowPower, c.status, c.operation, homing, c.calValid, c.inTolerance, c.ready), c.isUser,
            user);
        EXPECT_EQ(got.keep, c.keep);
        // The row that expects keep has calibration, tolerance and ready all false; its state and
        // mode are not compared.
        if (!c.keep)
        {
            EXPECT_EQ(got.state, c.state);
            EXPECT_EQ(got.mode, c.mode);
        }
    }
}

TEST(AccelerometerClasses, TheToleranceIsExclusive)
{
    // With 20 as the tolerance, every axis has to lie less than 20 from the pose's ideal, (-90, 0,
    // 0) for normal and (0, 0, 90) for back. So x = -71 is 19 off and passes, while -70 is 20 off
    // and falls to other.
    ParamManager::Instance()->SetInt("ACCELEROMETERTOL", 20);
    const struct
    {
        int16_t x, y, z;
        eAccelerometerPosition position;
    } cases[] = {
        {-90, 0, 0, eAccelerometerPositionNormal}, {-71, 19, -19, eAccelerometerPositionNormal},
        {-70, 0, 0, eAccelerometerPositionOther},  {-90, 20, 0, eAccelerometerPositionOther},
        {0, 0, 90, eAccelerometerPositionBack},    {19, -19, 71, eAccelerometerPositionBack},
        {0, 0, 110, eAccelerometerPositionOther},  {0, 90, 0, eAccelerometerPositionOther},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccelerometerManager::Classify(c.x, c.y, c.z), c.position)
            << c.x << " " << c.y << " " << c.z;
}

TEST(AccelerometerShake, TwoShakingPollsInARowAreAShake)
{
    ASSERT_TRUE(SimBoard::Start());
    auto& chip = SimBoard::Chip<SimAccelerometer>("accelerometer");
    // The second variant reads 90 per g, one count per unit.
    chip.SetVariant(SimAccelerometer::Variant::B);
    chip.SetPose(-1.0, 0.0, 0.0);
    AccelerometerManager* manager = AccelerometerManager::Instance();
    struct Poll
    {
        int x, y, z;
    };
    // A poll shakes when at least two axes jump beyond their thresholds against the poll before.
    // Jumps of 30 on x and y count and 25 do not; z counts at 60 but not at 40, so z by 40 with x
    // by 30 leaves only x. Returning to rest is itself a jump: -60 to -90 is again 30, which makes
    // the second in a row.
    const struct
    {
        const char* name;
        std::vector<Poll> polls;
        bool shake;
    } cases[] = {
        {"one jump of 30 on x and y", {{-60, 30, 0}}, false},
        {"two jumps in a row", {{-60, 30, 0}, {-90, 0, 0}}, true},
        {"a quiet poll between", {{-60, 30, 0}, {-60, 30, 0}, {-90, 0, 0}}, false},
        {"z by 40 and x by 30", {{-60, 0, 40}, {-90, 0, 0}}, false},
        {"z by 60 alone", {{-90, 0, 60}, {-90, 0, 0}}, false},
        {"z by 60 and x by 30", {{-60, 0, 60}, {-90, 0, 0}}, true},
        {"jumps of 25 are not beyond the threshold", {{-65, 25, 0}, {-90, 0, 0}}, false},
    };
    for (const auto& c : cases)
    {
        chip.SetPose(-1.0, 0.0, 0.0);
        // This poll makes rest the reference, and resetting the shake afterwards drops whatever
        // the move to it raised.
        manager->MonitorAccelerometers();
        manager->GetAndResetShake();
        for (const Poll& poll : c.polls)
        {
            chip.SetPose(poll.x / 90.0, poll.y / 90.0, poll.z / 90.0);
            manager->MonitorAccelerometers();
        }
        EXPECT_EQ(manager->GetShake(), c.shake) << c.name;
        // Back at rest, the references follow.
        chip.SetPose(-1.0, 0.0, 0.0);
        manager->MonitorAccelerometers();
        manager->MonitorAccelerometers();
        manager->GetAndResetShake();
    }
    EXPECT_EQ(manager->GetAccelerometerData().m_Position, eAccelerometerPositionNormal);
}

TEST(ButtonsFile, AWordThatNamesNoBehaviourIsNoOp)
{
    QDir().mkpath(FileNames::VolumeDir(fvUSER));
    QFile file(FileNames::PathInVolume(fvUSER, QLatin1String(Buttons::BUTTONS_FILE)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\nMEASURE=MEASURE\n");
    file.close();
    Buttons* buttons = Buttons::Instance();
    buttons->Load();
    // MEASURE names the button but no behaviour, so the entry gives no-op instead of an error.
    EXPECT_EQ(buttons->GetBehavior(eButtonMeasure), eButtonBehaviorNoOp);

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\nMEASURE=message\n");
    file.close();
    buttons->Load();
    EXPECT_EQ(buttons->GetBehavior(eButtonMeasure), eButtonBehaviorMessage);

    buttons->SetBehavior(eButtonMeasure, eButtonBehaviorMeasureSIMPLE);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Setting a behaviour writes the file at once; no separate save is called.
    EXPECT_TRUE(file.readAll().contains("MEASURE=MEASURESIMPLE"));
    file.close();
    EXPECT_EQ(file.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
    EXPECT_THROW(buttons->GetBehavior(eButtonNone), STATUS_T);
}

// The limit is 2147483647 ms, the largest signed 32-bit value and the most a QTimer's int interval
// can hold. 2147483 s still fits as 2147483000 ms; one second more would be 2147484000 and is held
// to the limit.
TEST(PowerWatchdog, ThePeriodIsHeldToWhatTheTimerTakes)
{
    const struct
    {
        int64_t seconds;
        uint32_t ms;
    } cases[] = {
        {0, 0}, {2, 2000}, {2147483, 2147483000u}, {2147484, 2147483647u}, {2147483647, 2147483647u}};
    for (const auto& c : cases)
        EXPECT_EQ(PowerManager::WatchdogPeriodMs(c.seconds), c.ms) << c.seconds;
}

namespace
{
bool g_FailStandby = false;
// Handed to the power manager as the camera's standby step. It takes no argument, so the flag
// above is how a case makes it fail.
void EnterStandby()
{
    if (g_FailStandby)
        throw STATUS_FAILED_TO_INIT;
}
} // namespace

TEST(PowerSwitch, AFailedStepEndsTheSwitchWithItsStatusAndTheModeInForce)
{
    StartUp::RegisterMetaTypes();
    ASSERT_TRUE(SimBoard::Start());
    PowerManager::SetCameraStandby(&EnterStandby, nullptr);
    PowerManager* power = PowerManager::Instance();
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(PowerState::Current(), ePowerModeLow);
    QSignalSpy switched(power, &PowerManager::PowerModeSwitched);
    // The mode changes and the signal goes out even when a step fails; the failure reaches the
    // caller as a thrown status. In the fourth row the mode is already low, so the step set to
    // fail is not run and the status is OK.
    const struct
    {
        ePowerMode to;
        bool failStep;
        STATUS_T status;
        int emitted;
    } cases[] = {
        {ePowerModeFull, false, STATUS_OK, 1},
        {ePowerModeFull, false, STATUS_OK, 0}, // already there: no step repeats
        {ePowerModeLow, true, STATUS_FAILED_TO_INIT, 1},
        {ePowerModeLow, true, STATUS_OK, 0},
        {ePowerModeFull, false, STATUS_OK, 1},
        {ePowerModeLow, false, STATUS_OK, 1},
    };
    for (const auto& c : cases)
    {
        g_FailStandby = c.failStep;
        switched.clear();
        STATUS_T status = STATUS_OK;
        try
        {
            PowerManager::PowerGoto_Exec(c.to);
        }
        catch (STATUS_T thrown)
        {
            status = thrown;
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(PowerState::Current(), c.to);
        ASSERT_EQ(switched.size(), c.emitted);
        if (c.emitted == 1)
        {
            EXPECT_EQ(static_cast<ePowerMode>(switched.at(0).at(0).toInt()), c.to);
        }
    }
    PowerState::Set(ePowerModeFull);
}

TEST(PowerWatchdog, ArmedOnlyWhenTheHostLeavesInFullPowerWithATimeout)
{
    StartUp::RegisterMetaTypes();
    ASSERT_TRUE(SimBoard::Start());
    PowerManager* power = PowerManager::Instance();
    // Runs the call on the manager's own thread and waits for it. A blocking queued call deadlocks
    // when the caller is already on that thread, so the manager has to live on another one.
    // Waiting also lets the lambdas capture the row and a local by reference.
    const auto onPowerThread = [power](const std::function<void()>& run)
    { QMetaObject::invokeMethod(power, run, Qt::BlockingQueuedConnection); };
    // Full power, no connected host and a timeout other than zero must come together to arm it;
    // without one of them the period is 0. The last row meets the same ceiling as the period test.
    const struct
    {
        ePowerMode mode;
        eConnectionState state;
        int32_t seconds;
        uint32_t timeout;
    } cases[] = {
        {ePowerModeFull, eConnectionStateDisconnected, 2, 2000},
        {ePowerModeFull, eConnectionStateUninitialized, 5, 5000},
        {ePowerModeFull, eConnectionStateDisconnected, 0, 0},
        {ePowerModeFull, eConnectionStateConnected, 2, 0},
        {ePowerModeLow, eConnectionStateDisconnected, 2, 0},
        {ePowerModeFull, eConnectionStateDisconnected, 2147483647, 2147483647u},
    };
    for (const auto& c : cases)
    {
        PowerState::Set(c.mode);
        ParamManager::Instance()->SetInt("POWERDOWNTIMEOUT", c.seconds);
        onPowerThread([power, &c] { power->HandleCommStateChange(c.state); });
        bool active = false;
        // The restart is queued behind the state change.
        onPowerThread([] {});
        onPowerThread([power, &active] { active = power->WatchdogActive(); });
        EXPECT_EQ(power->Timeout(), c.timeout) << c.mode << " " << c.state << " " << c.seconds;
        EXPECT_EQ(active, c.timeout != 0) << c.mode << " " << c.state << " " << c.seconds;
    }
    // A host arriving in low power wakes the instrument.
    PowerState::Set(ePowerModeLow);
    onPowerThread([power] { power->HandleCommStateChange(eConnectionStateConnected); });
    // The wake may not be finished when the blocking call returns, so the mode is polled for up to
    // about five seconds.
    for (int i = 0; i < 500 && PowerState::Current() != ePowerModeFull; ++i)
        QThread::msleep(10);
    EXPECT_EQ(PowerState::Current(), ePowerModeFull);
}
