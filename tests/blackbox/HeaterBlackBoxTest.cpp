// The heaters, converter and temperatures of the firmware process on the
// simulated board, with start-up settings in config.json; the truth comes
// from the board's control socket.
#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <gtest/gtest.h>

#include <memory>

namespace
{
class HeaterBlackBoxTest : public ::testing::Test
{
protected:
    // Boots with the given world; the tick runs every 50 ms of host time.
    // A case ends on its failure or skip: it has no host to ask.
    void Boot(const QByteArray& world)
    {
        QDir().mkpath(TempRoot::Path() + QStringLiteral("/sim"));
        QFile config(TempRoot::Path() + QStringLiteral("/sim/config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(world);
        config.close();
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.BootFailure().toStdString();
        // A firmware that does not bring up the simulated board fails the case.
        ASSERT_TRUE(QFile::exists(ControlClient::SocketPath(TempRoot::Path())))
            << "no control socket: the firmware did not bring up the simulated board\n"
            << m_Fw.LogText().toStdString();
        m_Host = std::make_unique<CommandClient>();
        ASSERT_TRUE(m_Host->Connect("127.0.0.1", m_Fw.TcpPort()));
        QSettings secrets(TempRoot::Path() + QStringLiteral("/secrets.ini"), QSettings::IniFormat);
        ASSERT_EQ(Answer(QStringLiteral("ACCESS SET level factory ") +
                         secrets.value(QStringLiteral("FACTORY_PASSWORD")).toString()),
                  QString("ACCESS 0x00"));
    }
    QString Answer(const QString& command) { return Ask(*m_Host, command); }
    static QJsonObject Control(const QByteArray& line)
    {
        return ControlClient::AskOnce(ControlClient::SocketPath(TempRoot::Path()), line);
    }
    static double Duty(int chip)
    {
        return Control(QByteArray(R"({"op": "pwm.get", "chip": )") + QByteArray::number(chip) + "}")
            .value("duty_cycle")
            .toDouble(-1);
    }
    bool WaitForAnswer(const QString& command, const QString& answer)
    {
        return WaitFor([&] { return Answer(command) == answer; }, 20000, 20);
    }
    // Heater ticks after trace event `seq`: each reads all temperatures in one
    // pass of the converter, whose last command (channel 11) nothing else sends.
    static int TicksSince(double seq)
    {
        const QJsonArray events = Control(QByteArray(R"({"op": "trace.get", "kind": "spi", "since": )") +
                                          QByteArray::number(seq, 'f', 0) + "}")
                                      .value("events")
                                      .toArray();
        int ticks = 0;
        for (const QJsonValue& event : events)
            ticks += event.toObject().value("transfers").toArray().at(0).toObject().value("tx").toString() ==
                             QLatin1String("bc00")
                         ? 1
                         : 0;
        return ticks;
    }
    static double LastEvent()
    {
        return Control(R"({"op": "trace.get", "since": 0, "kind": "trigger"})").value("last").toDouble();
    }
    static bool WaitForTicks(int count)
    {
        const double seq = LastEvent();
        return WaitFor([&] { return TicksSince(seq) >= count; }, 20000, 10);
    }

    FirmwareProcess m_Fw{TempRoot::Path()};
    std::unique_ptr<CommandClient> m_Host;
};
} // namespace

TEST_F(HeaterBlackBoxTest, WarmStartRegulatesManualDutyHoldsAndTheCutOutStopsOneLamp)
{
    ASSERT_NO_FATAL_FAILURE(Boot(R"({"time_scale": 20})"));
    EXPECT_EQ(Answer("ADC GET POWER24"), QString("ADC 0x00 23.9963"));
    EXPECT_EQ(Answer("ADC GET POWER24 2000"), QString("ADC 0x02"));
    EXPECT_EQ(Answer("TEMPERATURE GET INSTRUMENT"), QString("TEMPERATURE 0x00 24.98"));
    // A lamp's cut-out is watched only once it has reached the set point:
    // on a loaded host lamp 2 may get there ticks after lamp 1.
    for (const char* lamp : {"1", "2", "3"})
        ASSERT_TRUE(WaitForAnswer(QStringLiteral("HEATER GET %1 STATE").arg(lamp), "HEATER 0x00 STEADY")) << lamp;
    EXPECT_EQ(Answer("HEATER GET ALL STATE"), QString("HEATER 0x02"));

    // Lamp 1 is held where it is: 30 % would heat it past the cut-out.
    ASSERT_TRUE(Control(R"({"op": "thermal.set", "lamp": 1, "temperature": 48.3, "hold": true})")
                    .value("ok")
                    .toBool());
    EXPECT_EQ(Answer("HEATER SET 1 DUTYCYCLE 30"), QString("HEATER 0x00"));
    ASSERT_TRUE(WaitForTicks(3));
    EXPECT_EQ(Duty(1), 30000.0);
    EXPECT_EQ(Answer("HEATER ENABLE 1"), QString("HEATER 0x00"));
    EXPECT_TRUE(WaitFor([] { return Duty(1) == 16000.0; }, 20000, 20));
    // Lamps 1 and 3 stay held at the set point, so that after the cut-out of
    // lamp 2 both are steady whatever the host's load did to the ticks.
    ASSERT_TRUE(Control(R"({"op": "thermal.set", "lamp": 3, "temperature": 48.3, "hold": true})")
                    .value("ok")
                    .toBool());

    EXPECT_TRUE(
        Control(R"({"op": "thermal.set", "lamp": 2, "temperature": 52, "hold": true})").value("ok").toBool());
    const QString message = QStringLiteral("Illuminator 2 reached maximum temperature and shut down");
    ASSERT_TRUE(WaitFor([&] { return Answer("ERROR GET").contains(message); }, 20000, 20))
        << Answer("ERROR GET").toStdString() << Answer("HEATER GET 2 STATE").toStdString()
        << Answer("HEATER GET 2 TEMPERATURE").toStdString();
    ASSERT_TRUE(WaitForTicks(3));
    EXPECT_EQ(Duty(0), 0.0);
    EXPECT_EQ(Duty(2), 16000.0);
    EXPECT_EQ(Duty(1), 16000.0);
    EXPECT_EQ(Answer("ERROR GET").count(message), 1);

    ASSERT_EQ(m_Fw.Terminate(), 0);
}

TEST_F(HeaterBlackBoxTest, SupplyOutOfToleranceAtBootLeavesTheHeatersOff)
{
    ASSERT_NO_FATAL_FAILURE(Boot(R"({"time_scale": 20, "adc": {"channel": "POWER12", "volts": 13.0}})"));
    ASSERT_TRUE(WaitFor(
        [&] { return Answer("ERROR GET").contains("Power source or power regulator is out of tolerance."); },
        20000, 20));
    EXPECT_TRUE(Answer("ERROR GET").contains("12 Volt power supply failed. Voltage = 12.998"));
    ASSERT_TRUE(WaitForTicks(3));
    for (int chip = 0; chip < 3; ++chip)
        EXPECT_EQ(Duty(chip), 0.0) << chip;
}

TEST_F(HeaterBlackBoxTest, ColdStartRecordsOnlyFromTheSetPoint)
{
    ASSERT_NO_FATAL_FAILURE(Boot(R"({"time_scale": 20, "thermal": {"cold_start": true}})"));
    // The boot's switch to full power waits for the heat-up, so the lamps
    // come out of it near the set point.
    ASSERT_TRUE(
        WaitFor([&] { return Answer("TEMPERATURE GET LED2 MINMAX") != "TEMPERATURE 0x07"; }, 20000, 20));
    const QStringList pair = Answer("TEMPERATURE GET LED2 MINMAX").split(' ');
    ASSERT_EQ(pair.size(), 4);
    EXPECT_GE(pair[2].toDouble(), 47.9);
    EXPECT_LT(pair[3].toDouble(), 51.0);
    const double truth = Control(R"({"op": "thermal.get"})")
                             .value("lamps")
                             .toArray()
                             .at(1)
                             .toObject()
                             .value("temperature")
                             .toDouble();
    EXPECT_GT(truth, 46.0);
    EXPECT_LT(truth, 50.0);
}

TEST_F(HeaterBlackBoxTest, AConverterFaultIsRecordedOncePerEpisodeAndTheHeatersReadOff)
{
    ASSERT_NO_FATAL_FAILURE(Boot(R"({"time_scale": 20})"));
    for (const char* lamp : {"1", "2", "3"})
        ASSERT_TRUE(WaitForAnswer(QStringLiteral("HEATER GET %1 STATE").arg(lamp), "HEATER 0x00 STEADY"))
            << lamp;
    const auto count = [&](const char* text) { return Answer("ERROR GET").count(QLatin1String(text)); };
    const char* const triplet[] = {"ADC read failure", "Heaters shut down",
                                   "Unable to read heater temperatures."};
    // Two episodes of failed reads, each a few ticks long and ended by the converter answering again.
    const auto simSeconds = [] { return Control(R"({"op": "time.get"})").value("sim_us").toDouble() / 1e6; };
    for (int episode = 1; episode <= 2; ++episode)
    {
        SCOPED_TRACE(episode);
        ASSERT_TRUE(Control(R"({"op": "fault.set", "device": "spidev0.0", "errno": "EIO"})").value("ok").toBool());
        ASSERT_TRUE(WaitFor([&] { return count("Unable to read heater temperatures.") == episode; }, 20000, 20));
        const double from = simSeconds();
        ASSERT_TRUE(WaitFor([&] { return simSeconds() > from + 4.0; }, 20000, 20));
        ASSERT_TRUE(Control(R"({"op": "fault.clear", "device": "spidev0.0"})").value("ok").toBool());
        ASSERT_TRUE(WaitForAnswer("ADC GET POWER24", "ADC 0x00 23.9963"));
        // The heaters' own readings succeed again: the episode is over for them too.
        ASSERT_TRUE(WaitForTicks(2));
        // The error log also folds an entry into the one before it of the same status.
        for (const char* text : triplet)
            EXPECT_LE(count(text), episode) << text;
        EXPECT_EQ(count("Unable to read heater temperatures."), episode);
        // Regulation stays off after the fault: every heater at 0 and saying so.
        for (int chip = 0; chip < 3; ++chip)
            EXPECT_EQ(Duty(chip), 0.0) << chip;
        for (const char* lamp : {"1", "2", "3"})
            EXPECT_EQ(Answer(QStringLiteral("HEATER GET %1 STATE").arg(lamp)), "HEATER 0x00 OFF") << lamp;
    }
    // HEATER ENABLE turns the regulation on again.
    EXPECT_EQ(Answer("HEATER ENABLE ALL"), "HEATER 0x00");
    EXPECT_TRUE(WaitForAnswer("HEATER GET 1 STATE", "HEATER 0x00 STEADY"));
}
