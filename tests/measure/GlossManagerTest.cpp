// The gloss reading on the simulated board: which lamps it lights and when,
// checked on the board's trace; the lit-minus-dark value against the gloss
// model's own volts; the lamps and the preview after a failure; the
// calibrated value; and the data set a measurement starts with.
#include "measure/GlossManager.h"
#include "base/ParamManager.h"
#include "factory/FactoryDataManager.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/InstrumentFixture.h"
#include "measure/CalcDataSet.h"
#include "measure/ProcessMask.h"
#include "sim/board/SimBoard.h"
#include "sim/board/chips/SimAdc.h"
#include "support/StatusOf.h"

#include <cerrno>

namespace
{
// The preview hooks are plain functions without an object, so their call counts live at file scope
// and SetUp clears them for each test.
int s_Paused = 0;
int s_Resumed = 0;
void Pause()
{
    ++s_Paused;
}
void Resume()
{
    ++s_Resumed;
}

bool s_WhiteValid = false;
double s_WhiteCounts = 0.0;
bool WhiteValid()
{
    return s_WhiteValid;
}
double WhiteCounts()
{
    return s_WhiteCounts;
}

// The lamps' enable pins, indexed by lamp number less one: lamp 2 is LAMP_PINS[1].
constexpr int LAMP_PINS[3] = {91, 63, 13};
} // namespace

class GlossManagerTest : public InstrumentFixture
{
protected:
    // The counters are cleared after the base set-up, so nothing it does to the preview is
    // counted. An empty string from Apply means the board took the settings.
    void SetUp() override
    {
        InstrumentFixture::SetUp();
        s_Paused = s_Resumed = 0;
        GlossManager::SetPreviewControl(&Pause, &Resume);
        GlossManager::SetCalWhiteSource(&WhiteValid, &WhiteCounts);
        // Lamp 2 at 75 % white gives 0.5 V over a 0.05 V dark level.
        ASSERT_EQ(Adc().Apply(QJsonObject{{"gloss_dark_volts", 0.05}, {"gloss_full_volts", 0.5 / 0.75}}),
                  QString());
    }
    static SimAdc& Adc() { return SimBoard::Chip<SimAdc>("adc"); }
    // Picks the gloss channel's conversions out of the trace: the converter's bus and chip select,
    // a two-byte transfer, and the channel number in the top four bits of the first byte.
    static bool GlossRead(const SimTraceEvent& event)
    {
        if (event.kind != QLatin1String("spi") || event.data.value("bus").toInt() != SimAdc::BUS ||
            event.data.value("cs").toInt() != static_cast<int>(SimAdc::CHIP_SELECT))
            return false;
        const QByteArray tx = QByteArray::fromHex(
            event.data.value("transfers").toArray().at(0).toObject().value("tx").toString().toLatin1());
        // The byte is made unsigned before the shift. A plain char may be signed, and a value from
        // 0x80 up would then shift to a negative number and match no channel.
        return tx.size() == 2 && (uint8_t(tx[0]) >> 4) == eGlossSensor;
    }
    // Both the enable and the drive codes must be off; a code left behind would light the lamp as
    // soon as something enabled it.
    static void ExpectAllDark()
    {
        for (int lamp = 1; lamp <= 3; ++lamp)
        {
            const SimLampState state = LampState(lamp);
            EXPECT_FALSE(state.enabled) << lamp;
            EXPECT_EQ(state.whiteCode, 0) << lamp;
            EXPECT_EQ(state.blueCode, 0) << lamp;
        }
    }
};

TEST_F(GlossManagerTest, OnlyLampTwoWhiteIsLitAndTheLitReadWaitsForIt)
{
    // Lamps 1 and 3 lit beforehand would add their own light.
    IlluminatorManager::Instance()->SetIlluminatorsForPreview(true);
    // Taken after the preview lamps are switched on, so their own edges stay out of the trace
    // examined below.
    const uint64_t mark = Mark();
    const double counts = GlossManager::Instance()->MeasureGlossMeasCount();
    // The 0.05 V dark level must be gone from the result: a reading without the subtraction would
    // be near 0.55.
    EXPECT_NEAR(counts, 0.5, 0.0006);
    EXPECT_EQ(s_Paused, 1);
    EXPECT_EQ(s_Resumed, 1);
    ExpectAllDark();

    // Stays at -1 until lamp 2's pin goes high, and so divides the trace into dark reads before
    // and lit reads after.
    int64_t litAtUs = -1;
    int darkReads = 0, litReads = 0;
    // The last white word sent to each lamp before lamp 2 is lit. Later writes are not recorded,
    // so the drive level has to be in place before the pin goes high.
    uint16_t lastWord[3] = {0, 0, 0};
    for (const SimTraceEvent& event : World().TraceSince(mark))
    {
        if (event.kind == QLatin1String("gpio"))
        {
            const int pin = event.data.value("pin").toInt();
            const int level = event.data.value("level").toInt();
            if (level == 1 && (pin == LAMP_PINS[0] || pin == LAMP_PINS[2]))
                ADD_FAILURE() << "lamp on pin " << pin << " lit";
            if (pin == LAMP_PINS[1] && level == 1)
            {
                EXPECT_EQ(litAtUs, -1) << "lamp 2 lit twice";
                litAtUs = event.simUs;
                // Lit with white only, the others at 0.
                EXPECT_EQ(lastWord[0] & 0xFFF, 0);
                EXPECT_EQ(lastWord[2] & 0xFFF, 0);
            }
        }
        else if (event.kind == QLatin1String("spi") && event.data.value("bus").toInt() == 3)
        {
            const QByteArray tx = QByteArray::fromHex(
                event.data.value("transfers").toArray().at(0).toObject().value("tx").toString().toLatin1());
            // The top bit selects the blue channel and the low 12 bits carry the code; the chip
            // select is the lamp's index from zero.
            const uint16_t word = static_cast<uint16_t>(uint8_t(tx[0]) << 8 | uint8_t(tx[1]));
            const int cs = event.data.value("cs").toInt();
            if (word & 0x8000) // blue
            {
                EXPECT_EQ(word & 0xFFF, 0) << "blue of lamp " << cs + 1;
            }
            else if (litAtUs < 0)
                lastWord[cs] = word;
        }
        else if (GlossRead(event))
        {
            if (litAtUs < 0)
                ++darkReads;
            else if (litReads++ == 0)
            {
                // Only the first lit read is timed, in microseconds: 10000 is 10 ms after the pin
                // went high. The reads that follow are later still.
                EXPECT_GE(event.simUs - litAtUs, 10000) << "the lit read before the lamp settled";
            }
        }
    }
    EXPECT_GE(litAtUs, 0);
    // 0.75 * 4095 = 3071.25, cut to the whole code 3071.
    EXPECT_EQ(lastWord[1] & 0xFFF, 3071); // 75 % of the white channel
    // Dark and lit sides take the same number of samples, so both averages carry the same weight
    // of noise.
    EXPECT_EQ(darkReads, 101);
    EXPECT_EQ(litReads, 101);
}

TEST_F(GlossManagerTest, NoStabilisationTimeMeansNoWaitAndAnOperationKeepsThePreview)
{
    // With no stabilisation time and one sample, the lit read can follow the lamp almost at once;
    // the value must still agree, as the simulated lamp has no warm-up to wait for.
    ParamManager::Instance()->SetInt("GLOSSLAMPSTABILIZATIONTIME", 0);
    ParamManager::Instance()->SetInt("GLOSSNUMBEROFSAMPLES", 1);
    // The instrument's clock at a tenth of the host's: the firmware's own
    // waits keep their instrument length, while the host's time between the
    // lamp's write and the read (long under emulation or load) shrinks.
    World().SetTimeScale(0.1);
    const uint64_t mark = Mark();
    EXPECT_NEAR(GlossManager::Instance()->MeasureGlossMeasCount(), 0.5, 0.0006);
    int64_t litAtUs = -1, readUs = -1;
    for (const SimTraceEvent& event : World().TraceSince(mark))
    {
        if (event.kind == QLatin1String("gpio") && event.data.value("pin").toInt() == LAMP_PINS[1] &&
            event.data.value("level").toInt() == 1)
            litAtUs = event.simUs;
        else if (litAtUs >= 0 && readUs < 0 && GlossRead(event))
            readUs = event.simUs;
    }
    // A read is recorded only after the lamp was lit, so this also proves that the lamp came on.
    ASSERT_GE(readUs, 0);
    // Half the default wait.
    EXPECT_LT(readUs - litAtUs, 5000);
}

TEST_F(GlossManagerTest, AConverterFailureMidReadingLeavesTheLampsOffAndThePreviewBack)
{
    // The dark read takes 101 transfers; the lit read fails part-way.
    World().SetFault(QStringLiteral("spidev0.0"), Failing(EIO, 150));
    EXPECT_EQ(StatusOf([] { GlossManager::Instance()->MeasureGlossMeasCount(); }), STATUS_ADC_ERROR);
    ExpectAllDark();
    EXPECT_EQ(s_Paused, 1);
    // The error leaves the reading by a throw, yet the preview must be resumed exactly once, as
    // after a good reading.
    EXPECT_EQ(s_Resumed, 1);
}

TEST_F(GlossManagerTest, CalibratedGlossNeedsAWhiteCalibrationWithAReading)
{
    GlossManager* gloss = GlossManager::Instance();
    const uint64_t mark = Mark();
    // No valid white calibration yet, so the request must be refused before a lamp is touched; the
    // empty edge list below confirms it.
    EXPECT_EQ(StatusOf([&] { gloss->MeasureGlossCalibrated(); }), STATUS_CAL_NEEDS_WHITE);
    s_WhiteValid = true;
    // A valid calibration whose gloss reading is zero is refused as well, since the white reading
    // is the divisor.
    s_WhiteCounts = 0.0;
    EXPECT_EQ(StatusOf([&] { gloss->MeasureGlossCalibrated(); }), STATUS_CAL_NEEDS_WHITE);
    EXPECT_EQ(StatusOf([&] { gloss->CalculateCalibratedGlossFromCounts(0.3); }), STATUS_CAL_NEEDS_WHITE);
    EXPECT_TRUE(Edges(mark).empty()); // no reading taken
    s_WhiteCounts = 0.4;
    FactoryDataManager::Instance()->SetCalPlaqueGloss(90);
    // The reading is scaled by the plaque's gloss over the white reading: 0.5 / 0.4 * 90 = 112.5.
    // The tolerance is scaled by the same factor.
    EXPECT_NEAR(gloss->MeasureGlossCalibrated(), 0.5 / 0.4 * 90, 0.0006 / 0.4 * 90);
    EXPECT_DOUBLE_EQ(gloss->CalculateCalibratedGlossFromCounts(0.2), 45.0);
}

TEST_F(GlossManagerTest, ADataSetTakesTheMaskTheModesAndTheVitals)
{
    CalcDataSet set;
    EXPECT_EQ(set.m_ProcessMask, ProcessMask::DEFAULT_MEAS);
    // The extra bits choose the mode: 0x50 gives simple, 0x40 alone gives DCE and none gives auto.
    // One set is reused for all rows, so each Reset must also replace the mode left by the row
    // before.
    const struct
    {
        uint32_t mask;
        eMeasurementMode mode;
    } cases[] = {{ProcessMask::DEFAULT_MEAS | 0x50, eMeasurementModeSimple},
                 {ProcessMask::DEFAULT_MEAS, eMeasurementModeAuto},
                 {ProcessMask::DEFAULT_MEAS | 0x40, eMeasurementModeDCE}};
    for (const auto& c : cases)
    {
        // Put at another position first, so that Reset's change to eSliderPositionOther can be
        // seen in every round.
        set.m_MeasConfig.m_eSliderPosition = eSliderPositionMeas;
        set.Reset(c.mask);
        EXPECT_EQ(set.m_ProcessMask, c.mask);
        EXPECT_EQ(set.m_MeasConfig.m_eMeasModeDesired, c.mode);
        EXPECT_EQ(set.m_MeasConfig.m_eMeasModeActual, c.mode);
        EXPECT_EQ(set.m_MeasConfig.m_eSliderPosition, eSliderPositionOther);
        EXPECT_EQ(set.m_MeasConfig.m_TriggerName, "COMMAND");
        EXPECT_TRUE(set.m_MeasVitals.m_DateTime.isValid());
        // The unit sensor at the ambient 25 C.
        EXPECT_NEAR(set.m_MeasVitals.m_InstrumentTemperature, 25.0, 0.5);
    }
    CalcDataSet copy;
    // The destination comes first. The copy should hold DCE, the mode of the last row.
    CalcDataSet::Clone(copy, set);
    EXPECT_EQ(copy.m_ProcessMask, set.m_ProcessMask);
    EXPECT_EQ(copy.m_MeasConfig.m_eMeasModeDesired, eMeasurementModeDCE);
    EXPECT_EQ(copy.m_MeasVitals.m_DateTime, set.m_MeasVitals.m_DateTime);
}
