// The simulated converter's protocol and the thermal model's physics.
#include "drivers/BoardFixture.h"

#include "drivers/GPIO.h"
#include "drivers/SPI.h"
#include "hardware/Heater.h"
#include "sim/board/SimControlServer.h"
#include "sim/board/chips/SimAdc.h"
#include "sim/board/chips/SimLamps.h"
#include "sim/board/chips/SimThermal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace
{
SimAdc& Converter()
{
    return SimBoard::Chip<SimAdc>("adc");
}
SimThermal& Thermal()
{
    return SimBoard::Chip<SimThermal>("thermal");
}

// One chip-select frame of the given bytes; what the converter clocked back.
std::vector<uint8_t> Frame(std::vector<uint8_t> tx)
{
    std::vector<SimSpiSegment> segments(1);
    segments[0].tx = std::move(tx);
    segments[0].rx.assign(segments[0].tx.size(), 0);
    Converter().Frame(segments);
    return segments[0].rx;
}

// Waits for that much of the world's time.
void SimSeconds(double seconds)
{
    SimBoard::World().Clock().SleepFor(static_cast<int64_t>(seconds * 1e6));
}

// The world's clock stands while it is held: what is set or read meanwhile
// happens at one instant of simulated time, however slow the host.
SimWorldClock::Hold Frozen()
{
    return SimBoard::World().Clock().HoldAt(0);
}
} // namespace

class SimAdcTest : public BoardFixture
{
};

TEST_F(SimAdcTest, EachFrameReturnsThePreviousConversion)
{
    const uint16_t power24 = Converter().Raw(0);
    const uint16_t camera = Converter().Raw(10);
    EXPECT_EQ(power24, 978); // 24.0 V through 40.2
    EXPECT_EQ(camera, 2294); // 2.80 V through 2
    Frame({0x0C, 0x00});
    EXPECT_EQ(Frame({0xAC, 0x00}),
              (std::vector<uint8_t>{uint8_t(power24 >> 4), uint8_t((power24 & 0xF) << 4)}));
    // A configuration byte converts nothing; a frame of three bytes is refused.
    Frame({0xFC});
    EXPECT_EQ(Frame({0x3C, 0x00, 0x00}), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(World().TraceSince(0, QStringLiteral("violation")).size(), 1u);
    EXPECT_EQ(Frame({0x0C, 0x00}),
              (std::vector<uint8_t>{uint8_t(camera >> 4), uint8_t((camera & 0xF) << 4)}));
}

TEST_F(SimAdcTest, InputsAndTheirKnobs)
{
    const struct
    {
        int channel;
        uint16_t raw;
    } defaults[] = {{2, 1901},  {3, 1549}, {4, 1958},  {5, 1787}, {9, 0},
                    {11, 2048}, {12, 0},   {13, 4095}, {14, 0}};
    for (const auto& c : defaults)
        EXPECT_EQ(Converter().Raw(c.channel), c.raw) << c.channel;

    QJsonObject force{{"op", "adc.set"}, {"channel", "power12"}, {"volts", 13.0}};
    QJsonObject answer = SimControlServer::Handle(force);
    EXPECT_TRUE(answer.value("ok").toBool());
    EXPECT_EQ(Converter().Raw(5), 1936);
    EXPECT_EQ(answer.value("channels").toArray().at(5).toObject().value("forced").toBool(), true);
    SimControlServer::Handle(QJsonObject{{"op", "adc.set"}, {"channel", 5}, {"model", true}});
    EXPECT_EQ(Converter().Raw(5), 1787);
    SimControlServer::Handle(QJsonObject{{"op", "adc.set"}, {"channel", "POWER24"}, {"volts", 500}});
    EXPECT_EQ(Converter().Raw(0), 4095);

    for (const QJsonObject& bad :
         {QJsonObject{{"op", "adc.set"}, {"channel", 15}, {"volts", 1}},
          QJsonObject{{"op", "adc.set"}, {"channel", "POWER3"}},
          QJsonObject{{"op", "adc.set"}, {"channel", "POWER3"}, {"volts", "x"}},
          QJsonObject{{"op", "adc.set"}, {"voltage", 1}}, QJsonObject{{"op", "adc.reset"}}})
        EXPECT_FALSE(SimControlServer::Handle(bad).value("ok").toBool())
            << QJsonDocument(bad).toJson().constData();

    // The end-of-conversion line reads 1 unless stuck.
    EXPECT_TRUE(World().PinLevel(SimAdc::EOC_PIN));
    SimControlServer::Handle(QJsonObject{{"op", "adc.set"}, {"eoc_stuck", true}});
    EXPECT_FALSE(World().PinLevel(SimAdc::EOC_PIN));
}

class SimThermalTest : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        World().SetTimeScale(20);
        ASSERT_EQ(m_Enable.Init(SimThermal::HEATER_ENABLE_PIN, false, false), 0);
        ASSERT_GE(m_Enable.SetGPIO(false), 0);
        for (int n = 0; n < 3; ++n)
            ASSERT_GE(m_Heaters[n].Init(SimThermal::HEATER_CHIPS[n]), 0);
    }
    static double Expected(double start, double drive, double seconds)
    {
        const double target = SimThermal::AMBIENT_C + SimThermal::HEATER_RISE_C * drive;
        return target + (start - target) * std::exp(-seconds / SimThermal::TAU_S);
    }

    GPIO m_Enable;
    Heater m_Heaters[3];
};

TEST_F(SimThermalTest, LampsFollowTheirHeatersDrive)
{
    ASSERT_EQ(Thermal().Apply(QJsonObject{{"cold_start", true}}), QString());
    // Sim time runs on while the writes and the reads take their host time (a
    // loaded or emulated host makes that tenths of a sim second): each lamp has
    // heated for at least the time from the last write to the first read, and
    // at most from the first write to the last read.
    const int64_t beforeWrites = World().SimTimeUs();
    m_Heaters[0].SetDutyCycle(100);
    m_Heaters[1].SetDutyCycle(16);
    const int64_t afterWrites = World().SimTimeUs();
    SimSeconds(5.0);
    const int64_t beforeReads = World().SimTimeUs();
    const double lamp1 = Thermal().Temperature(1);
    const double lamp2 = Thermal().Temperature(2);
    const int64_t afterReads = World().SimTimeUs();
    const double shortest = (beforeReads - afterWrites) / 1e6;
    const double longest = (afterReads - beforeWrites) / 1e6;
    EXPECT_GT(lamp1, Expected(25.0, 1.0, shortest) - 0.1);
    EXPECT_LT(lamp1, Expected(25.0, 1.0, longest) + 0.1);
    EXPECT_GT(lamp2, Expected(25.0, 0.16, shortest) - 0.1);
    EXPECT_LT(lamp2, Expected(25.0, 0.16, longest) + 0.1);
    EXPECT_NEAR(Thermal().Temperature(3), 25.0, 1e-9);
    // Full power reaches 46 C in about 4.6 s.
    EXPECT_GT(Thermal().Temperature(1), 46.0);
    EXPECT_DOUBLE_EQ(Thermal().Drive(2), 0.16);

    // Cut by the enable line, everything cools.
    ASSERT_GE(m_Enable.SetGPIO(true), 0);
    EXPECT_EQ(Thermal().Drive(1), 0.0);
}

TEST_F(SimThermalTest, SteadyDutyHoldsNearFortyEightAndAHalf)
{
    World().SetTimeScale(200);
    // The duty first: set the other way round, the lamp would cool toward 25 C
    // for the host's time of the write (a few sim milliseconds under emulation).
    m_Heaters[0].SetDutyCycle(16);
    ASSERT_EQ(Thermal().Apply(QJsonObject{{"lamp", 1}, {"temperature", 48.52}}), QString());
    SimSeconds(60.0);
    EXPECT_NEAR(Thermal().Temperature(1), 48.52, 0.01);
    // A warm start begins at 48.2 C, and the unheated lamps cool toward 25 C.
    EXPECT_LT(Thermal().Temperature(2), SimThermal::WARM_START_C);
}

TEST_F(SimThermalTest, FaultsHoldStickAndOpen)
{
    ASSERT_EQ(Thermal().Apply(QJsonObject{{"lamp", 2}, {"temperature", 52}, {"hold", true}}), QString());
    ASSERT_EQ(Thermal().Apply(QJsonObject{{"lamp", 3}, {"heater_stuck_on", true}}), QString());
    ASSERT_EQ(Thermal().Apply(QJsonObject{{"lamp", 1}, {"thermistor", "open"}}), QString());
    SimSeconds(10.0);
    EXPECT_EQ(Thermal().Temperature(2), 52.0);
    EXPECT_EQ(Thermal().Drive(3), 1.0);
    EXPECT_EQ(Converter().Raw(6), 4095);
    ASSERT_EQ(Thermal().Apply(QJsonObject{{"lamp", 1}, {"thermistor", "short"}}), QString());
    EXPECT_EQ(Converter().Raw(6), 0);

    const QJsonObject state = SimControlServer::Handle(QJsonObject{{"op", "thermal.get"}});
    EXPECT_TRUE(state.value("ok").toBool());
    EXPECT_EQ(state.value("lamps").toArray().at(1).toObject().value("temperature").toDouble(), 52.0);
    EXPECT_TRUE(state.value("heaters_powered").toBool());
    for (const QJsonObject& bad : {QJsonObject{{"op", "thermal.set"}, {"lamp", 4}, {"temperature", 1}},
                                   QJsonObject{{"op", "thermal.set"}, {"temperature", 1}},
                                   QJsonObject{{"op", "thermal.set"}, {"lamp", 1}, {"thermistor", "cracked"}},
                                   QJsonObject{{"op", "thermal.set"}, {"ambient", "warm"}}})
        EXPECT_FALSE(SimControlServer::Handle(bad).value("ok").toBool());
    EXPECT_EQ(Thermal().Temperature(2), 52.0);
}

TEST_F(SimThermalTest, LampLightWarmsItsLampAndLampTwoLightsTheGlossSensor)
{
    World().SetTimeScale(200);
    ASSERT_GE(m_Enable.SetGPIO(true), 0); // no heater drive
    // Both lamps light at the instant the lamps start from the ambient.
    SimWorldClock::Hold frozen = Frozen();
    ASSERT_EQ(Thermal().Apply(QJsonObject{{"cold_start", true}}), QString());
    // Lamp 1 full white and blue, lamp 2 half white.
    const struct
    {
        uint32_t chip;
        uint32_t pin;
        std::vector<uint16_t> words;
    } lamps[] = {{0, SimLamps::ENABLE_PINS[0], {0x4FFF, 0x8FFF}}, {1, SimLamps::ENABLE_PINS[1], {0x47FF}}};
    GPIO lines[2];
    for (int k = 0; k < 2; ++k)
    {
        SPI spi;
        ASSERT_GE(spi.Init(3, lamps[k].chip), 0);
        for (uint16_t word : lamps[k].words)
        {
            uint8_t tx[2] = {uint8_t(word >> 8), uint8_t(word & 0xFF)};
            spi_ioc_transfer transfer = {};
            transfer.tx_buf = reinterpret_cast<uintptr_t>(tx);
            transfer.len = 2;
            ASSERT_GE(spi.Write(&transfer, 1), 0);
        }
        ASSERT_EQ(lines[k].Init(lamps[k].pin, false, false), 0);
        ASSERT_GE(lines[k].SetGPIO(true), 0);
    }
    const int64_t start = World().SimTimeUs();
    frozen.reset();
    SimSeconds(30.0);
    // Read at one instant.
    frozen = Frozen();
    const double seconds = (World().SimTimeUs() - start) / 1e6;
    EXPECT_GE(seconds, 30.0);
    const double decay = std::exp(-seconds / SimThermal::TAU_S);
    EXPECT_NEAR(Thermal().Temperature(1), 25.0 + SimThermal::LAMP_RISE_C * (1 - decay), 0.05);
    EXPECT_NEAR(Thermal().Temperature(2), 25.0 + SimThermal::LAMP_RISE_C * 0.25 * (1 - decay), 0.05);
    EXPECT_NEAR(Thermal().Temperature(3), 25.0, 1e-9);
    // 2.0 V at lamp 2's full white; 2047 / 4095 of it now, and lamp 1's full
    // white at its own weight.
    EXPECT_EQ(Converter().Raw(1),
              static_cast<uint16_t>(std::lround(2.0 * (2047.0 / 4095 + SimAdc::GLOSS_WEIGHTS[0]) / (2.5 / 4096))));
    // A dark offset and another full scale.
    ASSERT_EQ(Converter().Apply(QJsonObject{{"gloss_dark_volts", 0.1}, {"gloss_full_volts", 1.0}}), QString());
    EXPECT_EQ(Converter().Raw(1),
              static_cast<uint16_t>(std::lround((0.1 + 2047.0 / 4095 + SimAdc::GLOSS_WEIGHTS[0]) / (2.5 / 4096))));
    EXPECT_NE(Converter().Apply(QJsonObject{{"gloss_dark_volts", "dim"}}), QString());
}

TEST(SimAdcConfigTest, StartUpSettingsTakeTheRequestForms)
{
    QDir().mkpath(SimBoard::Folder());
    QFile file(SimBoard::ConfigPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"adc": {"channel": "POWER12", "volts": 13.0},
                   "thermal": [{"cold_start": true, "ambient": 20}, {"lamp": 2, "temperature": 30}]})");
    file.close();
    ASSERT_TRUE(SimBoard::Start());
    EXPECT_EQ(Converter().Raw(5), 1936);
    EXPECT_NEAR(Thermal().Temperature(1), 20.0, 0.01);
    // Lamp 2 cools towards the ambient from the moment the start set it, some time
    // after the world's clock began: a slow host lets it cool further.
    const double lamp2 = Thermal().Temperature(2);
    const double seconds = SimBoard::World().SimTimeUs() / 1e6;
    EXPECT_LE(lamp2, 30.0 + 1e-9);
    EXPECT_GE(lamp2, 20.0 + 10.0 * std::exp(-seconds / SimThermal::TAU_S) - 1e-9) << seconds << " s";
    SimBoard::Stop();

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"adc": {"channel": "NOSUCH", "volts": 1}})");
    file.close();
    EXPECT_FALSE(SimBoard::Start());
    SimBoard::Stop();
}
