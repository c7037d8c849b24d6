// The converter's device class against the simulated converter: the result
// of each command comes one transfer later, so the reads must drop the first.
#include "drivers/BoardFixture.h"

#include "drivers/BoardPins.h"
#include "hardware/ADC.h"
#include "sim/board/chips/SimAdc.h"

#include <QJsonArray>

#include <cerrno>

class ADCTest : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        // A distinct voltage on every input, so that a result paired with the
        // wrong command shows.
        for (int channel = 0; channel < SimAdc::NUM_INPUTS; ++channel)
            Force(channel, 0.1 + 0.15 * channel);
        ASSERT_GE(m_ADC.Init(0, 0, GPIO1_15), 0);
        m_Seq = World().LastTraceSeq();
    }

    static SimAdc& Converter() { return SimBoard::Chip<SimAdc>("adc"); }
    // `volts` at the converter's pin, behind the channel's divider.
    static void Force(int channel, double volts)
    {
        QJsonObject request;
        request[QStringLiteral("channel")] = channel;
        request[QStringLiteral("volts")] = volts * SimAdc::Factor(channel);
        ASSERT_EQ(Converter().Apply(request), QString());
    }
    // The command byte of each frame since the set-up.
    std::vector<QString> Commands()
    {
        std::vector<QString> commands;
        for (const SimTraceEvent& event : World().TraceSince(m_Seq, QStringLiteral("spi")))
            commands.push_back(
                event.data.value("transfers").toArray().at(0).toObject().value("tx").toString().left(2));
        return commands;
    }

    ADC m_ADC;
    uint64_t m_Seq = 0;
};

TEST_F(ADCTest, ReadDropsTheFirstResultAndAveragesTheRest)
{
    // Channel 3 converted last: a read of channel 5 that kept the first
    // result would answer channel 3's count.
    uint16_t raw = 0;
    ASSERT_GE(m_ADC.Read(3, &raw, 1), 0);
    EXPECT_EQ(raw, Converter().Raw(3));
    m_Seq = World().LastTraceSeq();
    ASSERT_GE(m_ADC.Read(5, &raw, 4), 0);
    EXPECT_EQ(raw, Converter().Raw(5));
    EXPECT_EQ(Commands(), std::vector<QString>(5, QStringLiteral("5c")));
}

TEST_F(ADCTest, NoReadingsToAverageGiveZeroAfterOneTransfer)
{
    uint16_t raw = 123;
    ASSERT_GE(m_ADC.Read(0, &raw, 0), 0);
    EXPECT_EQ(raw, 0);
    EXPECT_EQ(Commands().size(), 1u);
}

TEST_F(ADCTest, ReadAllPairsEachResultWithItsChannel)
{
    uint16_t raw[11] = {};
    ASSERT_GE(m_ADC.ReadAll(raw), 0);
    for (int channel = 0; channel < 11; ++channel)
        EXPECT_EQ(raw[channel], Converter().Raw(channel)) << "channel " << channel;
    const std::vector<QString> expected = {"0c", "1c", "2c", "3c", "4c", "5c",
                                           "6c", "7c", "8c", "9c", "ac", "bc"};
    EXPECT_EQ(Commands(), expected);
}

TEST_F(ADCTest, ConfigSendsItsByteTwice)
{
    ASSERT_GE(m_ADC.Config(0xFC), 0);
    EXPECT_EQ(Commands(), std::vector<QString>(2, QStringLiteral("fc")));
}

TEST_F(ADCTest, FailedTransferGivesZeroAndTheError)
{
    World().SetFault(QStringLiteral("spidev0.0"), Failing(EIO, 2, 1));
    uint16_t raw = 77;
    EXPECT_LT(m_ADC.Read(4, &raw, 3), 0);
    EXPECT_EQ(raw, 0);
    uint16_t all[11] = {5, 5};
    World().SetFault(QStringLiteral("spidev0.0"), Failing(EIO, 0, 1));
    EXPECT_LT(m_ADC.ReadAll(all), 0);
    EXPECT_EQ(all[0], 0);
}

TEST_F(ADCTest, StuckEndOfConversionCostsFiftyMillisecondsAndIsNoError)
{
    World().SetTimeScale(1000);
    QJsonObject stuck;
    stuck[QStringLiteral("eoc_stuck")] = true;
    ASSERT_EQ(Converter().Apply(stuck), QString());
    const int64_t before = World().SimTimeUs();
    uint16_t raw = 0;
    ASSERT_GE(m_ADC.Read(6, &raw, 1), 0);
    EXPECT_EQ(raw, Converter().Raw(6));
    // Two transfers, each waited for up to 50 ms of instrument time.
    EXPECT_GE(World().SimTimeUs() - before, 2 * 49000);
}
