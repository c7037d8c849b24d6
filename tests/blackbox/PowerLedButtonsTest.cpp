// The power modes, the status LED, the orientation and the measure button from
// a host (the client sees an answer's words, not their layout), against the
// firmware process on the simulated board: what the pins, the LED's phases and
// the accelerometer's pose then show.
#include "blackbox/InstrumentHost.h"
#include "support/WaitFor.h"
#include "support/Wheel.h"

#include <QJsonArray>
#include <QThread>

namespace
{
class PowerLedButtonsTest : public InstrumentHost
{
protected:
    void Boot(const QByteArray& config = QByteArray())
    {
        if (!config.isEmpty())
            WriteSimFile("config.json", config);
        InstrumentHost::Boot();
    }

    static QJsonObject Led() { return Control(R"({"op": "led.get"})"); }
    static int LedPhases() { return Led().value("phases").toInt(); }
    // The mean lit and dark phases over the next `count` phases on the pins:
    // each edge is late by the host's wake of the LED thread, and the next
    // one is due a phase after the edge before, so the mean is what the
    // firmware blinks.
    static std::pair<double, double> MeanPhases(int count, double worldMs)
    {
        const QJsonObject from = Led();
        EXPECT_TRUE(WaitForPhases(count, worldMs));
        const QJsonObject to = Led();
        const auto mean = [&](const char* total, const char* phases)
        {
            const double n = to.value(phases).toDouble() - from.value(phases).toDouble();
            return n > 0 ? (to.value(total).toDouble() - from.value(total).toDouble()) / n : 0.0;
        };
        return {mean("lit_total_ms", "lit_phases"), mean("dark_total_ms", "dark_phases")};
    }
    // Until `count` more of the LED's phases have ended on its pins.
    static bool WaitForPhases(int count, double worldMs)
    {
        const int until = LedPhases() + count;
        return WaitForInWorldTime([&] { return LedPhases() >= until; }, worldMs);
    }
    static QJsonObject Wheel() { return Control(R"({"op": "wheel.get"})"); }
    // Phases are measured at the instrument's own pace: an edge is late on
    // the world's clock by the host's wake of the LED thread, not by that
    // times the scale.
    static void RealTime() { ASSERT_TRUE(Control(R"({"op": "time.set", "scale": 1})").value("ok").toBool()); }
    // An operation's DONE? answers as they change, until it has none left.
    QStringList DoneAnswers(const QString& noun)
    {
        QStringList answers;
        for (int i = 0; i < 400; ++i)
        {
            const QString answer = Command(noun + " DONE?");
            if (answers.isEmpty() || answers.last() != answer)
                answers.append(answer);
            if (answer.endsWith("0x07"))
                break;
            QThread::msleep(20);
        }
        return answers;
    }
};
} // namespace

TEST_F(PowerLedButtonsTest, LowPowerSwitchesTheLampsOffRefusesCommandsAndPulsesBlue)
{
    // The boot's switch to full power homes the wheel: the open slot, on a
    // unit that learned the wheel's true home.
    ProvisionedRoot::Write(TempRoot::Path());
    Boot(R"({"wheel": {"angle": 1200}})");
    EXPECT_EQ(Command("POWER GET"), "POWER 0x00 FULLPOWER");
    EXPECT_EQ(Wheel().value("angle").toInt(), 0);
    EXPECT_EQ(Command("MOTOR GET POWER"), "MOTOR 0x00 ON");
    EXPECT_EQ(PinLevel(111), 0) << "the heaters' enable line, active low";
    ASSERT_EQ(Command("ILLUMINATOR ENABLE"), "ILLUMINATOR 0x00");
    ASSERT_EQ(std::vector<int>({PinLevel(91), PinLevel(63), PinLevel(13)}), (std::vector<int>{1, 1, 1}));

    EXPECT_EQ(Command("POWER SET LOWPOWER"), "POWER 0x00 100 60000");
    const QStringList done = DoneAnswers("POWER");
    ASSERT_GE(done.size(), 2) << done.join(", ").toStdString();
    EXPECT_EQ(done.at(done.size() - 2), "POWER 0x00") << done.join(", ").toStdString();
    EXPECT_EQ(done.last(), "POWER 0x07");
    EXPECT_EQ(Command("POWER GET"), "POWER 0x00 LOWPOWER");
    EXPECT_EQ(std::vector<int>({PinLevel(91), PinLevel(63), PinLevel(13)}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(PinLevel(111), 1);
    for (int chip = 0; chip < 3; ++chip)
    {
        const QJsonObject pwm =
            Control(QStringLiteral(R"({"op": "pwm.get", "chip": %1})").arg(chip).toUtf8());
        EXPECT_TRUE(pwm.contains("enable")) << chip;
        EXPECT_EQ(pwm.value("enable").toVariant().toInt(), 0) << chip;
    }
    EXPECT_EQ(Command("LED GET MAIN"), "LED 0x5F");
    EXPECT_EQ(Command("MOTOR GET POSITION"), "MOTOR 0x5F");
    EXPECT_EQ(Command("POSITION GET"), "POSITION 0x5F");
    EXPECT_EQ(Command("BUTTON TRIGGERED?"), "BUTTON 0x07");
    // Pulsing: 1500 ms lit, 500 ms dark, from the pins themselves.
    RealTime();
    // Past the next edge, the low power's own phases, over four pulses.
    ASSERT_TRUE(WaitForPhases(1, 4000));
    const std::pair<double, double> pulse = MeanPhases(8, 20000);
    EXPECT_EQ(Led().value("lit_colour").toString(), "BLUE");
    EXPECT_NEAR(pulse.first, 1500, 20);
    EXPECT_NEAR(pulse.second, 500, 20);

    ASSERT_TRUE(Control(R"({"op": "wheel.set", "angle": 500})").value("ok").toBool());
    EXPECT_EQ(Command("POWER SET fullpower"), "POWER 0x00 100 60000");
    EXPECT_TRUE(DoneAnswers("POWER").contains("POWER 0x00"));
    EXPECT_EQ(Command("POWER GET"), "POWER 0x00 FULLPOWER");
    EXPECT_EQ(Command("MOTOR GET POWER"), "MOTOR 0x00 ON");
    EXPECT_EQ(Wheel().value("angle").toInt(), 0);
    EXPECT_EQ(PinLevel(111), 0);
    EXPECT_EQ(Command("POWER SET HALFPOWER"), "POWER 0x02");
}

TEST_F(PowerLedButtonsTest, AHostIndicationBlinksOnThePinsUntilReset)
{
    Boot();
    RealTime();
    EXPECT_EQ(Command("LED SET MAIN CYAN BLINKING"), "LED 0x00");
    EXPECT_EQ(Command("LED GET MAIN"), "LED 0x00 CYAN BLINKING");
    // The host's blink lit at once: past its first edge, its own phases,
    // over eight blinks.
    ASSERT_TRUE(WaitForPhases(1, 2000));
    const std::pair<double, double> blink = MeanPhases(16, 20000);
    EXPECT_EQ(Led().value("lit_colour").toString(), "CYAN");
    EXPECT_NEAR(blink.first, 500, 20);
    EXPECT_NEAR(blink.second, 500, 20);
    EXPECT_EQ(PinLevel(87), 0); // red stays dark throughout

    EXPECT_EQ(Command("LED SET MAIN OFF PULSING"), "LED 0x00");
    EXPECT_EQ(Command("LED GET MAIN"), "LED 0x00 OFF SOLID");
    EXPECT_EQ(Led().value("colour").toString(), "OFF");
    EXPECT_EQ(Command("LED SET MAIN PURPLE"), "LED 0x02");
    EXPECT_EQ(Command("LED SET 1 RED"), "LED 0x02");
    CommandClient user;
    ASSERT_TRUE(user.Connect("127.0.0.1", m_Fw.TcpPort()));
    EXPECT_EQ(Ask(user, "LED SET 1 RED"), "LED 0x01");
    EXPECT_EQ(Ask(user, "LED GET MAIN"), "LED 0x00 OFF SOLID");
    EXPECT_EQ(Command("LED SET MAIN RED FLASHING"), "LED 0x02");
    EXPECT_EQ(Command("LED SET MAIN WHITE"), "LED 0x00");
    EXPECT_EQ(Led().value("colour").toString(), "WHITE");
    EXPECT_EQ(Command("LED RESET"), "LED 0x00");
    EXPECT_EQ(Command("LED GET MAIN"), "LED 0x00 RED SOLID") << "heaters in tolerance, no calibration";
}

TEST_F(PowerLedButtonsTest, ASupplyFaultAtBootBlinksRed)
{
    Boot(R"({"adc": {"channel": "POWER12", "volts": 13.0}})");
    EXPECT_TRUE(WaitFor([this] { return Command("LED GET MAIN") == "LED 0x00 RED BLINKING"; }, 5000))
        << Command("LED GET MAIN").toStdString();
    EXPECT_TRUE(WaitFor([] { return Led().value("lit_colour").toString() == "RED"; }, 5000));
}

TEST_F(PowerLedButtonsTest, AnOperationShowsItsIndicationWhileItRuns)
{
    ProvisionedRoot::Write(TempRoot::Path());
    // On the host's own clock, so that a loaded machine's polls still see
    // both phases of the blink while the wheel homes.
    Boot(R"({"time_scale": 1})");
    // Its own indication is not the homing's.
    WaitForBootOperations();
    // Homing from half a turn away lasts several blink periods.
    ASSERT_TRUE(Control(R"({"op": "wheel.set", "angle": 1600})").value("ok").toBool());
    ASSERT_TRUE(Command("MOTOR HOME").startsWith("MOTOR 0x05"));
    bool lit = false, dark = false;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            const QString colour = Led().value("colour").toString();
            lit = lit || colour == "YELLOW";
            dark = dark || (lit && colour == "OFF");
            return lit && dark;
        },
        10000, 1));
    EXPECT_EQ(Command("LED GET MAIN"), "LED 0x00 YELLOW BLINKING");
    EXPECT_TRUE(Command("MOTOR DONE?").startsWith("MOTOR 0x05")) << "seen while homing";
}

TEST_F(PowerLedButtonsTest, ThePoseAndShakesComeFromTheAccelerometer)
{
    // On the host's own clock the shake lasts its seconds of polls.
    Boot(R"({"time_scale": 1})");
    EXPECT_EQ(Command("POSITION GET"), "POSITION 0x00 NORMAL");
    EXPECT_EQ(Command("ACCELEROMETER GET POSITION"), "ACCELEROMETER 0x00 NORMAL");
    EXPECT_EQ(Command("ACCELEROMETER GET XYZ"), "ACCELEROMETER 0x00 x -90 0xffa6 y 0 0x00 z 0 0x00");
    ASSERT_TRUE(Control(R"({"op": "accel.set", "pose": "BACK"})").value("ok").toBool());
    EXPECT_TRUE(WaitForInWorldTime([this] { return Command("POSITION GET") == "POSITION 0x00 BACK"; }, 1000));
    EXPECT_EQ(Command("ACCELEROMETER GET ORIENTATION"), "ACCELEROMETER 0x00 x 0 y 0 z 90");
    EXPECT_EQ(Command("ACCELEROMETER GET SHAKE"), "ACCELEROMETER 0x00 0");
    // Every poll sees the shaken instrument move: two of them are a shake.
    ASSERT_TRUE(Control(R"({"op": "accel.set", "shake_ms": 3000})").value("ok").toBool());
    EXPECT_TRUE(WaitForInWorldTime(
        [this] { return Command("ACCELEROMETER GET SHAKE") == "ACCELEROMETER 0x00 1"; }, 5000));
    EXPECT_EQ(Command("ACCELEROMETER GET SHAKE"), "ACCELEROMETER 0x00 1") << "reading does not clear it";
    EXPECT_EQ(Command("ACCELEROMETER GET TILT"), "ACCELEROMETER 0x02");
}

TEST_F(PowerLedButtonsTest, TheSecondVariantIsFoundAndNoChipSeesNoShake)
{
    Boot(R"({"accel": "B"})");
    ASSERT_EQ(Control(R"({"op": "accel.get"})").value("variant").toString(), "B");
    EXPECT_EQ(Command("POSITION GET"), "POSITION 0x00 NORMAL");
    EXPECT_EQ(Command("ACCELEROMETER GET ORIENTATION"), "ACCELEROMETER 0x00 x -90 y 0 z 0");
    m_Host.reset();
    ASSERT_EQ(m_Fw.Terminate(), 0);

    Boot(R"({"accel": "none"})");
    ASSERT_TRUE(Control(R"({"op": "accel.set", "shake_ms": 2000})").value("ok").toBool());
    SleepInWorldTime(2000);
    EXPECT_EQ(Command("ACCELEROMETER GET SHAKE"), "ACCELEROMETER 0x00 0");
    EXPECT_EQ(Command("ACCELEROMETER GET ORIENTATION"), "ACCELEROMETER 0x00 x 0 y 0 z 0");
}

TEST_F(PowerLedButtonsTest, PressesAreRecordedOnceAndTheBehaviourPersists)
{
    Boot();
    EXPECT_EQ(Command("BUTTON GET MEASURE"), "BUTTON 0x00 MEASUREAUTO");
    EXPECT_EQ(Command("BUTTON GET OPTIONS"), "BUTTON 0x00 NOOP MEASUREAUTO MEASURESIMPLE MESSAGE");
    EXPECT_EQ(Command("BUTTON GET STOP"), "BUTTON 0xFE");
    EXPECT_EQ(Command("BUTTON SET MEASURE FOO"), "BUTTON 0x03");
    EXPECT_EQ(Command("BUTTON SET MEASURE message"), "BUTTON 0x00");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Control(R"({"op": "key.press", "code": 28})").value("ok").toBool());
    ASSERT_TRUE(
        Control(R"({"op": "key.press", "code": 28, "repeat": 4, "release": false})").value("ok").toBool());
    ASSERT_TRUE(Control(R"({"op": "key.press", "code": 30})").value("ok").toBool());
    ASSERT_TRUE(WaitForKeypadTicksDone());
    EXPECT_EQ(Command("BUTTON TRIGGERED?"), "BUTTON 0x00 MEASURE MEASURE MEASURE");
    EXPECT_EQ(Command("BUTTON TRIGGERED?"), "BUTTON 0x07");
    EXPECT_EQ(Command("BUTTON TRIGGER MEASURE"), "BUTTON 0x00");
    EXPECT_EQ(Command("BUTTON TRIGGERED?"), "BUTTON 0x00 MEASURE");

    Restart();
    EXPECT_EQ(Command("BUTTON GET MEASURE"), "BUTTON 0x00 MESSAGE");
    EXPECT_EQ(Command("BUTTON SET MEASURE DEFAULT"), "BUTTON 0x00");
    EXPECT_EQ(Command("BUTTON GET MEASURE"), "BUTTON 0x00 MEASUREAUTO");
}

TEST_F(PowerLedButtonsTest, LeftoverWordsAreRefusedAndChangeNothing)
{
    Boot();
    // The LED read below shows an operation while one runs.
    WaitForBootOperations();
    ASSERT_EQ(Command("BUTTON SET MEASURE MESSAGE"), "BUTTON 0x00");
    const QString led = Command("LED GET MAIN");
    ASSERT_TRUE(led.startsWith("LED 0x00 ")) << led.toStdString();
    const struct
    {
        const char* command;
        const char* answer;
    } cases[] = {
        {"POSITION GET NOW", "POSITION 0x03"},
        {"POWER SET LOWPOWER NOW", "POWER 0x03"},
        {"POWER GET MODE", "POWER 0x03"},
        {"POWER DONE? NOW", "POWER 0x03"},
        {"LED GET MAIN NOW", "LED 0x03"},
        {"LED SET MAIN RED BLINKING NOW", "LED 0x03"},
        {"LED RESET ALL", "LED 0x03"},
        {"BUTTON GET MEASURE NOW", "BUTTON 0x03"},
        {"BUTTON GET OPTIONS ALL", "BUTTON 0x03"},
        {"BUTTON SET MEASURE NOOP NOW", "BUTTON 0x03"},
        {"BUTTON TRIGGER MEASURE NOW", "BUTTON 0x03"},
        {"BUTTON TRIGGERED? NOW", "BUTTON 0x03"},
        {"ACCELEROMETER GET POSITION NOW", "ACCELEROMETER 0x03"},
        {"ACCELEROMETER GET SHAKE NOW", "ACCELEROMETER 0x03"},
        {"FILE INFO user ../secrets.ini", "FILE 0x03"},
        {"FILE INFO FFS ! NOW", "FILE 0x03"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Command(c.command), c.answer) << c.command;

    // None of them did anything; the forms without the words answer as before.
    EXPECT_EQ(Command("POWER DONE?"), "POWER 0x07") << "no switch was started";
    EXPECT_EQ(Command("POWER GET"), "POWER 0x00 FULLPOWER");
    EXPECT_EQ(PinLevel(111), 0) << "the heaters stay enabled";
    EXPECT_EQ(Command("LED GET MAIN"), led);
    EXPECT_EQ(Command("BUTTON GET MEASURE"), "BUTTON 0x00 MESSAGE");
    EXPECT_EQ(Command("BUTTON TRIGGERED?"), "BUTTON 0x07") << "no press was recorded";
    EXPECT_EQ(Command("POSITION GET"), "POSITION 0x00 NORMAL");
    EXPECT_TRUE(Command("FILE INFO user").startsWith("FILE 0x00 user: "));
    // A refused TRIGGERED? leaves the record it would have emptied.
    ASSERT_EQ(Command("BUTTON TRIGGER MEASURE"), "BUTTON 0x00");
    EXPECT_EQ(Command("BUTTON TRIGGERED? NOW"), "BUTTON 0x03");
    EXPECT_EQ(Command("BUTTON TRIGGERED?"), "BUTTON 0x00 MEASURE");
}

TEST_F(PowerLedButtonsTest, TheWatchdogDropsToLowPowerOnceTheUsbHostHasGoneAndTheKeyWakes)
{
    Boot();
    ASSERT_EQ(Command("PARAM SET POWERDOWNTIMEOUT 2"), "PARAM 0x00");
    CommandClient usb;
    ASSERT_TRUE(usb.ConnectLocal(TempRoot::Path() + "/sim/usb-host.sock")) << usb.ErrorString().toStdString();
    ASSERT_TRUE(WaitFor([] { return Control(R"({"op": "usb.state"})").value("enabled").toBool(); }, 5000));
    usb.Disconnect();
    m_Host.reset(); // no command keeps it alive
    QThread::msleep(1200);
    CommandClient probe;
    ASSERT_TRUE(probe.Connect("127.0.0.1", m_Fw.TcpPort()));
    EXPECT_EQ(Ask(probe, "POWER GET"), "POWER 0x00 FULLPOWER");
    probe.Disconnect();
    QThread::msleep(2500);
    CommandClient after;
    ASSERT_TRUE(after.Connect("127.0.0.1", m_Fw.TcpPort()));
    EXPECT_TRUE(WaitFor([&after] { return Ask(after, "POWER GET") == "POWER 0x00 LOWPOWER"; }, 3000));

    ASSERT_TRUE(Control(R"({"op": "key.press", "code": 28})").value("ok").toBool());
    EXPECT_TRUE(WaitFor([&after] { return Ask(after, "POWER GET") == "POWER 0x00 FULLPOWER"; }, 5000));
}

TEST_F(PowerLedButtonsTest, AFailedStepOfTheLowPowerSwitchStillPutsOutTheLampsAndHeaters)
{
    // Without the wheel's controller its power step fails in both directions.
    Boot(R"({"faults": {"spidev0.1": {"absent": true}}})");
    ASSERT_EQ(Command("ILLUMINATOR SET ALL WHITE 20"), "ILLUMINATOR 0x00");
    ASSERT_EQ(Command("ILLUMINATOR ENABLE"), "ILLUMINATOR 0x00");
    ASSERT_EQ(std::vector<int>({PinLevel(91), PinLevel(63), PinLevel(13)}), (std::vector<int>{1, 1, 1}));

    EXPECT_EQ(Command("POWER SET LOWPOWER"), "POWER 0x00 100 60000");
    QStringList done = DoneAnswers("POWER");
    ASSERT_GE(done.size(), 2) << done.join(", ").toStdString();
    EXPECT_EQ(done.at(done.size() - 2), "POWER 0x49") << done.join(", ").toStdString();
    EXPECT_EQ(Command("POWER GET"), "POWER 0x00 LOWPOWER");
    EXPECT_EQ(std::vector<int>({PinLevel(91), PinLevel(63), PinLevel(13)}), (std::vector<int>{0, 0, 0}));
    for (const QJsonValue lamp : Control(R"({"op": "lamps.get"})").value("lamps").toArray())
    {
        EXPECT_EQ(lamp.toObject().value("enable").toVariant().toInt(), 0);
        EXPECT_EQ(lamp.toObject().value("white").toDouble(), 0.0);
    }
    EXPECT_EQ(PinLevel(111), 1) << "the heaters' enable line, active low";
    for (int chip = 0; chip < 3; ++chip)
        EXPECT_EQ(Control(QStringLiteral(R"({"op": "pwm.get", "chip": %1})").arg(chip).toUtf8())
                      .value("enable")
                      .toVariant()
                      .toInt(),
                  0)
            << chip;
    EXPECT_EQ(Command("ILLUMINATOR DISABLE"), "ILLUMINATOR 0x5F");

    // Back up: the wheel's step fails again, the lamps answer once more.
    EXPECT_EQ(Command("POWER SET FULLPOWER"), "POWER 0x00 100 60000");
    done = DoneAnswers("POWER");
    ASSERT_GE(done.size(), 2) << done.join(", ").toStdString();
    EXPECT_EQ(done.at(done.size() - 2), "POWER 0x49") << done.join(", ").toStdString();
    EXPECT_EQ(Command("POWER GET"), "POWER 0x00 FULLPOWER");
    EXPECT_EQ(Command("ILLUMINATOR ENABLE 2"), "ILLUMINATOR 0x00");
    EXPECT_EQ(PinLevel(63), 1);
}
