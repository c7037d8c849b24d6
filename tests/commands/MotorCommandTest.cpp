// The MOTOR, HOMESENSOR and GPIO commands in process, through the dispatcher,
// on a provisioned root and the simulated board.
#include "drivers/BoardFixture.h"

#include "base/ErrorLog.h"
#include "base/PowerState.h"
#include "commands/CommandTable.h"
#include "firmware/StartUpSteps.h"
#include "instrument/MotorManager.h"
#include "sim/board/SimSysfsGpio.h"
#include "sim/board/chips/SimFilterWheel.h"
#include "sim/board/chips/SimMotionController.h"
#include "support/Commands.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "support/Wheel.h"

#include <QSettings>
#include <QUuid>

namespace
{
// Commands go in as text through Dispatch, and each test checks the returned SCP, the simulated
// wheel and pins behind it, or both. A homing or seek that runs as an operation only answers
// STATUS_OP_PENDING at first, so its outcome has to be collected with Done() before the next move
// is sent.
class MotorCommandTest : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        ProvisionedRoot::Write(TempRoot::Path());
        StartUp::WireLayers();
        RegisterCommandRows();
        // Motor and home sensor commands do not answer STATUS_OK in low power mode, as
        // AccessAndPowerMode checks, so each test starts at full power.
        PowerState::Set(ePowerModeFull);
    }

    // A script's commands run at factory level; a host connection starts at user level.
    SCP Run(const QByteArray& text, eCommConnection kind = eCommConnectionDAST)
    {
        // The kind of connection decides the access level: the default suits the factory commands
        // tested here, while eCommConnectionTCP gets STATUS_BAD_CMD for them.
        return Dispatch(m_Source, text, kind).m_SCP;
    }
    STATUS_T StatusOf(const QByteArray& text) { return Run(text).GetStatus(); }

    // Polls MOTOR DONE? until the operation has ended; its final status.
    STATUS_T Done()
    {
        // If the wait runs out, this is still STATUS_OP_PENDING, so the caller's own check fails
        // as well as the one on WaitFor.
        STATUS_T status = STATUS_OP_PENDING;
        EXPECT_TRUE(WaitFor(
            [&]
            {
                // The answer that ends the wait also uses up the result: the next MOTOR DONE?
                // gives STATUS_OP_NONE_YET. It is therefore kept in status and not asked for a
                // second time.
                status = StatusOf("MOTOR DONE?");
                return status != STATUS_OP_PENDING;
            },
            30000));
        return status;
    }
    // Returns the homing's final status without judging it, so that tests of failing homings can
    // use it too.
    STATUS_T HomeAndWait()
    {
        EXPECT_EQ(StatusOf("MOTOR HOME"), STATUS_OP_PENDING);
        return Done();
    }

    QUuid m_Source = QUuid::createUuid();
};
} // namespace

TEST_F(MotorCommandTest, ListNamesEveryPositionInIdOrder)
{
    const SCP answer = Run("MOTOR LIST");
    ASSERT_EQ(answer.GetStatus(), STATUS_OK);
    const QStringList lines = answer.GetArgString(0).split('\n', Qt::SkipEmptyParts);
    // Ids 0 to 30 are the wavelengths 400 to 700 in steps of 10, so id 29 is 400 + 290 = 690. The
    // five named positions follow as ids 31 to 35.
    ASSERT_EQ(lines.size(), 36);
    EXPECT_EQ(lines.first().trimmed(), "400 200");
    EXPECT_EQ(lines.at(1).trimmed(), "410 1800");
    EXPECT_EQ(lines.at(29).trimmed(), "690 0");
    EXPECT_EQ(lines.at(30).trimmed(), "700 1700");
    QStringList last;
    for (int i = 31; i < 36; ++i)
        last.append(lines.at(i).trimmed());
    EXPECT_EQ(last, QStringList({"BIAS 100", "OPEN 0", "BLANK 100", "DARKCURRENT 100", "HOME 0"}));
}

TEST_F(MotorCommandTest, SeekRunsAsAnOperationAndDoneAnswersOnce)
{
    // Homing puts the wheel at angle 0, the known start from which the angles below are worked
    // out.
    ASSERT_EQ(HomeAndWait(), STATUS_OK);
    EXPECT_EQ(Wheel::Angle(), 0);

    // Slow enough that the wheel still turns while the host asks.
    World().SetTimeScale(0.5);
    const SCP started = Run("MOTOR SEEK 560");
    EXPECT_EQ(started.GetStatus(), STATUS_OP_PENDING);
    EXPECT_EQ(started.GetArgsString(), "100 10000");
    EXPECT_EQ(StatusOf("MOTOR DONE?"), STATUS_OP_PENDING);
    // Both refusals must leave the running seek alone: it still ends with STATUS_OK at 1000, the
    // angle of 560, and not at the 200 of position 400.
    EXPECT_EQ(StatusOf("MOTOR SEEK 400"), STATUS_MOTOR_IN_USE);
    EXPECT_EQ(StatusOf("MOTOR HOME"), STATUS_MOTOR_IN_USE);
    World().SetTimeScale(SimWorld::DEFAULT_TIME_SCALE);
    EXPECT_EQ(Done(), STATUS_OK);
    EXPECT_EQ(StatusOf("MOTOR DONE?"), STATUS_OP_NONE_YET);
    EXPECT_EQ(Run("MOTOR GET POSITION").GetArgsString(), "1000");
    EXPECT_EQ(Wheel::Angle(), 1000);

    // Each seek starts where the one before it ended, so the order of the rows matters. A turn is
    // 3200 steps: from 0, -20 wraps to 3180, and 0x14, which is 20, brings it to 3200 and so back
    // to 0.
    const struct
    {
        const char* command;
        int angle;
    } seeks[] = {
        {"MOTOR SEEK open", 0},
        {"MOTOR SEEK RELATIVE -20", 3180},
        {"MOTOR SEEK RELATIVE 0x14", 0},
        {"MOTOR SEEK 700", 1700},
    };
    for (const auto& s : seeks)
    {
        EXPECT_EQ(StatusOf(s.command), STATUS_OP_PENDING) << s.command;
        // Without waiting here the next seek would be refused with STATUS_MOTOR_IN_USE.
        EXPECT_EQ(Done(), STATUS_OK) << s.command;
        EXPECT_EQ(Wheel::Angle(), s.angle) << s.command;
    }
}

TEST_F(MotorCommandTest, BadSeeksStartNothing)
{
    // The values sit just outside what is accepted: 405 falls between the positions 400 and 410,
    // and 36 is one past the last id, 35. A missing or surplus word gives STATUS_BAD_CMD_FORMAT in
    // most rows, but "HOME now please" is judged by its first word and gives STATUS_BAD_CMD_ARG.
    const struct
    {
        const char* command;
        STATUS_T status;
    } cases[] = {
        {"MOTOR SEEK FOO", STATUS_BAD_CMD_ARG},
        {"MOTOR SEEK 405", STATUS_BAD_CMD_ARG},
        {"MOTOR SEEK", STATUS_BAD_CMD_FORMAT},
        {"MOTOR SEEK RELATIVE", STATUS_BAD_CMD_FORMAT},
        {"MOTOR SEEK RELATIVE ten", STATUS_BAD_CMD_FORMAT},
        {"MOTOR SEEK RELATIVE 10 20", STATUS_BAD_CMD_FORMAT},
        {"MOTOR SEEK 560 now", STATUS_BAD_CMD_FORMAT},
        {"MOTOR HOME now please", STATUS_BAD_CMD_ARG},
        {"MOTOR HOME SENSOR now", STATUS_BAD_CMD_FORMAT},
        {"MOTOR GET SPEED", STATUS_BAD_CMD_ARG},
        {"MOTOR SET POSITION 36 100", STATUS_BAD_CMD_ARG},
        {"MOTOR SET POSITION -1 100", STATUS_BAD_CMD_ARG},
        {"MOTOR SET POSITION 400 -5", STATUS_BAD_CMD_ARG},
        {"MOTOR SET POSITION NEAR 100", STATUS_BAD_CMD_FORMAT},
        {"MOTOR SET SPEED 3", STATUS_BAD_CMD_ARG},
    };
    // Taken before the first case, so that the frames searched below are only those sent from here
    // on.
    const uint64_t seq = World().LastTraceSeq();
    for (const auto& c : cases)
        EXPECT_EQ(StatusOf(c.command), c.status) << c.command;
    EXPECT_EQ(StatusOf("MOTOR DONE?"), STATUS_OP_NONE_YET);
    EXPECT_FALSE(Wheel::Frames(seq).contains("022543")) << "no move started";
    // The refused "SET POSITION 400 -5" must not have reached the table, where position 400 still
    // has its listed angle of 200.
    EXPECT_EQ(MotorManager::Instance()->GetFilterPositions(eFilterWheel400), 200u);
}

TEST_F(MotorCommandTest, HomeSensorReadsTheWindow)
{
    ASSERT_EQ(HomeAndWait(), STATUS_OK);
    EXPECT_EQ(Run("HOMESENSOR GET STATE").GetArgsString(), "0");
    EXPECT_EQ(Run("MOTOR GET HOMESWITCH").GetArgsString(), "0");
    // From angle 0, -1465 wraps to 3200 - 1465 = 1735, the same angle at which MOTOR HOME SENSOR
    // leaves the wheel.
    EXPECT_EQ(StatusOf("MOTOR SEEK RELATIVE -1465"), STATUS_OP_PENDING);
    EXPECT_EQ(Done(), STATUS_OK);
    EXPECT_EQ(Wheel::Angle(), 1735);
    EXPECT_EQ(Run("HOMESENSOR GET STATE").GetArgsString(), "1");
    EXPECT_EQ(Run("MOTOR GET HOMESWITCH").GetArgsString(), "1");

    EXPECT_EQ(Run("HOMESENSOR GET ENABLED").GetArgsString(), "0");
    EXPECT_EQ(StatusOf("HOMESENSOR SET ENABLED 1"), STATUS_OK);
    // Reads the simulated line itself, so the setting is shown to reach the hardware and not just
    // to be remembered for the next GET.
    EXPECT_TRUE(World().PinLevel(SimFilterWheel::ENABLE_PIN));
    EXPECT_EQ(Run("HOMESENSOR GET ENABLED").GetArgsString(), "1");
    for (const char* bad : {"HOMESENSOR SET ENABLED 2", "HOMESENSOR SET ENABLED on", "HOMESENSOR SET POWER 1",
                            "HOMESENSOR GET LEVEL"})
        EXPECT_EQ(StatusOf(bad), STATUS_BAD_CMD_ARG) << bad;
    EXPECT_TRUE(World().PinLevel(SimFilterWheel::ENABLE_PIN));
}

TEST_F(MotorCommandTest, PowerAndPositionSettings)
{
    EXPECT_EQ(Run("MOTOR GET POWER").GetArgsString(), "OFF");
    EXPECT_EQ(StatusOf("MOTOR SET POWER ON"), STATUS_OK);
    EXPECT_EQ(Run("MOTOR GET POWER").GetArgsString(), "ON");
    // Kept so that the unknown word MAYBE, which is answered with STATUS_OK, can be shown to leave
    // the controller's stored value unchanged.
    const QString driver = Wheel::Stored(SimMotionController::RIOP);
    EXPECT_EQ(driver, "0308");
    EXPECT_EQ(StatusOf("MOTOR SET POWER MAYBE"), STATUS_OK);
    EXPECT_EQ(Wheel::Stored(SimMotionController::RIOP), driver);
    EXPECT_EQ(Run("MOTOR GET POWER").GetArgsString(), "ON");
    EXPECT_EQ(StatusOf("MOTOR SET POWER off"), STATUS_OK);
    EXPECT_EQ(Wheel::Stored(SimMotionController::RIOP), "0300");

    EXPECT_EQ(Run("MOTOR GET HOMEOFFSET").GetArgsString(), "65");
    EXPECT_EQ(StatusOf("MOTOR SET POSITION 400 205"), STATUS_OK);
    EXPECT_EQ(StatusOf("MOTOR SET POSITION 33 150"), STATUS_OK); // BLANK by its id
    // Opened after both commands, so it reads what they wrote to disk. Entries are keyed by name
    // even when the command gave an id: 33 is stored under BLANK.
    QSettings file(TempRoot::Path() + "/factory/motorpositions.ini", QSettings::IniFormat);
    EXPECT_EQ(file.value("400").toInt(), 205);
    EXPECT_EQ(file.value("BLANK").toInt(), 150);
}

TEST_F(MotorCommandTest, HomingFailuresEndTheOperationWithTheirStatus)
{
    const struct
    {
        QJsonObject knob;
        STATUS_T status;
        const char* logged; // the run's first entry of that status
    } cases[] = {
        {{{"origin", "stuck_active"}},
         STATUS_MOTOR_RETURN_HOME_ERROR,
         "Motor home sensor failed to go inactive"},
        {{{"origin", "never_active"}},
         STATUS_MOTOR_HOME_SENSOR_ERROR,
         "Motor failed to home after multiple attempts"},
        {{{"origin", "normal"}, {"overshoot", 4}},
         STATUS_MOTOR_CONTROLLER_ERROR,
         "Motor failed to home after multiple attempts"},
    };
    for (const auto& c : cases)
    {
        // The last two cases expect the same message, so without clearing the log the third could
        // pass on the entry left by the second.
        ErrorLog::Instance()->Clear();
        // An overshoot is seen by a poll that read its start before the move ended.
        World().SetTimeScale(c.knob.contains("overshoot") ? 1 : SimWorld::DEFAULT_TIME_SCALE);
        // A knob stays set until it is changed, which is why the overshoot case also puts the
        // origin back to normal after never_active.
        Wheel::Set(c.knob);
        EXPECT_EQ(HomeAndWait(), c.status) << c.logged;
        EXPECT_TRUE(Run("ERROR GET").GetArgsString().contains(c.logged)) << c.logged;
    }
    // A failed seek leaves the wheel marked moving: seeks are refused, a homing clears it.
    Wheel::Set({{"overshoot", 0}});
    ASSERT_EQ(HomeAndWait(), STATUS_OK);
    // The time scale is still 1 from the last case, which lets the polls see this overshoot too.
    // It goes back to the default only after the seek has failed.
    Wheel::Set({{"overshoot", 4}});
    EXPECT_EQ(StatusOf("MOTOR SEEK 600"), STATUS_OP_PENDING);
    EXPECT_EQ(Done(), STATUS_MOTOR_CONTROLLER_ERROR);
    World().SetTimeScale(SimWorld::DEFAULT_TIME_SCALE);
    // The failed operation has already ended and been collected, so this refusal comes from the
    // wheel's moving mark and not from a pending operation.
    EXPECT_EQ(StatusOf("MOTOR SEEK 600"), STATUS_MOTOR_IN_USE);
    // The overshoot has to go before the homing that clears the mark, or that homing would fail
    // like the third case above.
    Wheel::Set({{"overshoot", 0}});
    EXPECT_EQ(HomeAndWait(), STATUS_OK);
    EXPECT_EQ(StatusOf("MOTOR SEEK 600"), STATUS_OP_PENDING);
    EXPECT_EQ(Done(), STATUS_OK);
    EXPECT_EQ(Wheel::Angle(), 1200);
}

TEST_F(MotorCommandTest, DirectHomingsRunOnTheCommandThread)
{
    // Starts away from 0, so that reading 0 after the homing proves the wheel has moved.
    Wheel::Set({{"angle", 2000}});
    // The answer is STATUS_OK and not STATUS_OP_PENDING: the move is over when the command
    // returns, so the angle is read without Done().
    EXPECT_EQ(StatusOf("MOTOR HOME NOPOLL"), STATUS_OK);
    EXPECT_EQ(Wheel::Angle(), 0);
    EXPECT_EQ(StatusOf("MOTOR HOME SENSOR"), STATUS_OK);
    EXPECT_EQ(Wheel::Angle(), 1735);
    // A sensor failure of the controller's homing is passed over.
    Wheel::Set({{"origin", "never_active"}});
    // With the same sensor fault set, this form answers STATUS_OK while NOPOLL reports the
    // failure.
    EXPECT_EQ(StatusOf("MOTOR HOME SENSOR"), STATUS_OK);
    EXPECT_EQ(StatusOf("MOTOR HOME NOPOLL"), STATUS_MOTOR_HOME_SENSOR_ERROR);
    // Neither started an operation.
    EXPECT_EQ(StatusOf("MOTOR DONE?"), STATUS_OP_NONE_YET);
}

TEST_F(MotorCommandTest, GpioReachesOnlyTheSpareLines)
{
    const uint64_t seq = World().LastTraceSeq();
    EXPECT_EQ(StatusOf("GPIO SET OUT 1 12 HI"), STATUS_OK);
    bool driven = false;
    // The trace is searched because the line is released by the time the command returns. One
    // event has to match on pin, level and driver together.
    for (const SimTraceEvent& event : World().TraceSince(seq, QStringLiteral("gpio")))
        driven = driven || (event.data.value("pin").toInt() == 12 && event.data.value("level").toInt() == 1 &&
                            event.data.value("by").toString() == "firmware");
    EXPECT_TRUE(driven);
    EXPECT_FALSE(SimBoard::Gpio().IsExported(12)) << "released when the command ends";

    World().SetPinInput(46, true);
    EXPECT_EQ(Run("GPIO GET 2 14").GetArgsString(), "HI");
    World().SetPinInput(12, false);
    EXPECT_EQ(Run("GPIO GET 0 12").GetArgsString(), "LOW");
    EXPECT_EQ(StatusOf("GPIO SET IN 2 14"), STATUS_OK);

    // Bank and line are checked separately, not just the pin they add up to: bank 2 line -20 would
    // give 32 - 20 = 12, a spare line, and is still refused.
    const struct
    {
        const char* command;
        STATUS_T status;
    } cases[] = {
        {"GPIO GET 1 13", STATUS_BAD_CMD_ARG}, // an illuminator enable
        {"GPIO GET 1 14", STATUS_BAD_CMD_ARG},           {"GPIO GET 6 12", STATUS_BAD_CMD_ARG},
        {"GPIO GET 2 -20", STATUS_BAD_CMD_ARG}, // would be pin 12
        {"GPIO GET 1 46", STATUS_BAD_CMD_ARG},  // would be GPIO2_14
        {"GPIO SET OUT 1 12 MAYBE", STATUS_BAD_CMD_ARG}, {"GPIO SET SIDEWAYS 1 12", STATUS_BAD_CMD_ARG},
        {"GPIO SET OUT 1 12", STATUS_BAD_CMD_FORMAT},    {"GPIO GET 1", STATUS_BAD_CMD_FORMAT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusOf(c.command), c.status) << c.command;
}

TEST_F(MotorCommandTest, AccessAndPowerMode)
{
    for (const char* command : {"MOTOR GET POSITION", "HOMESENSOR GET STATE", "GPIO GET 1 12", "MOTOR LIST"})
        EXPECT_EQ(Run(command, eCommConnectionTCP).GetStatus(), STATUS_BAD_CMD) << command;
    // The low power checks only ask for something other than STATUS_OK, so they do not fix which
    // status is given. GPIO still works in this mode.
    PowerState::Set(ePowerModeLow);
    EXPECT_NE(StatusOf("MOTOR GET POSITION"), STATUS_OK);
    EXPECT_NE(StatusOf("HOMESENSOR GET STATE"), STATUS_OK);
    EXPECT_EQ(StatusOf("GPIO GET 1 12"), STATUS_OK);
    PowerState::Set(ePowerModeFull);
}
