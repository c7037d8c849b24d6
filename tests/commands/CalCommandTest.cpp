// The calibration commands that read and write state without a run:
// CALSTATUS in each calibration state, its time forms, and CALPLAQUE SET and
// GET against the factory data store.
#include "InstrumentCommandFixture.h"

#include "base/SystemClock.h"
#include "factory/FactoryDataManager.h"
#include "image/ImageCubeMeasurement.h"
#include "measure/CalDataManager.h"
#include "measure/CalcDataSet.h"

#include <functional>
#include <memory>

namespace
{
// The cube source is a plain function with no object to reach through, so the cube lives at file
// scope and SetUp replaces it for each test.
std::unique_ptr<ImageCubeMeasurement> s_Cube;
ImageCubeMeasurement* TheCube()
{
    return s_Cube.get();
}

QString Repeat(const QString& value, int count)
{
    QStringList values;
    for (int i = 0; i < count; ++i)
        values << value;
    return values.join(' ');
}
} // namespace

// The calibration manager and the factory store are reached through Instance() and not owned by
// the fixture, so SetUp puts the calibration state back to uncalibrated after the base fixture is
// ready.
class CalCommandTest : public InstrumentCommandFixture
{
protected:
    void SetUp() override
    {
        InstrumentCommandFixture::SetUp();
        s_Cube = std::make_unique<ImageCubeMeasurement>();
        // Every filter of the run with a processed image, as a completed run leaves it.
        for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
        {
            s_Cube->m_MeasImages[p].m_pCompChainImage[0].m_Width = 1;
            s_Cube->m_MeasImages[p].m_pCompChainImage[0].m_Height = 1;
        }
        CalDataManager::SetCubeSource(&TheCube);
        Cal()->InvalidateCal();
        FactoryDataManager::Instance();
    }
    void TearDown() override
    {
        // The source is withdrawn before the base teardown, so the manager no longer reaches this
        // test's cube from then on.
        CalDataManager::SetCubeSource(nullptr);
        InstrumentCommandFixture::TearDown();
    }
    static CalDataManager* Cal() { return CalDataManager::Instance(); }
    // A run made now at that temperature.
    static CalcDataSet RunAt(double celsius, const QDateTime& at = SystemClock::NowUtc())
    {
        CalcDataSet set;
        set.m_MeasVitals.m_DateTime = at;
        set.m_MeasVitals.m_InstrumentTemperature = celsius;
        return set;
    }
};

TEST_F(CalCommandTest, StatusListsWhatIsMissingThenTimeAndTemperature)
{
    const CalcDataSet run = RunAt(35.2);
    // Each step acts on the state the one before it left, so the rows cannot be reordered.
    // Completing white drops the side sensor and completing the side sensor drops black, which
    // makes white, side sensor, black the order that reaches a full calibration. BLACK is listed
    // as missing only once the other two are valid, so the fresh state does not name it. With all
    // three, the answer is 1440 minutes, a full day, and the temperature of the run.
    const struct
    {
        const char* step;
        std::function<void()> act;
        const char* answer;
    } steps[] = {
        {"fresh", [] {}, "CALSTATUS 0x00 WHITE SIDESENSOR"},
        {"side sensor alone", [&] { Cal()->CompleteCalSideSensor(run); }, "CALSTATUS 0x00 WHITE"},
        {"white drops the side sensor", [&] { Cal()->CompleteCalWhite(run); }, "CALSTATUS 0x00 SIDESENSOR"},
        {"black without the side sensor", [&] { Cal()->CompleteCalBlack(run); }, "CALSTATUS 0x00 SIDESENSOR"},
        {"side sensor drops black", [&] { Cal()->CompleteCalSideSensor(run); }, "CALSTATUS 0x00 BLACK"},
        {"all three", [&] { Cal()->CompleteCalBlack(run); }, "CALSTATUS 0x00 1440 35.2"},
        {"black invalidated", [] { Cal()->InvalidateCalBlack(); }, "CALSTATUS 0x00 BLACK"},
        {"white invalidated", [] { Cal()->InvalidateCalWhite(); }, "CALSTATUS 0x00 WHITE SIDESENSOR"},
    };
    for (const auto& s : steps)
    {
        s.act();
        EXPECT_EQ(Ask("CALSTATUS GET"), QString(s.answer)) << s.step;
        // The bare noun must answer exactly as GET does.
        EXPECT_EQ(Ask("CALSTATUS"), QString(s.answer)) << s.step;
    }
}

TEST_F(CalCommandTest, TimeFormsAnswerTheStoredUtcTimeOfValidCalibrations)
{
    // Hour, minute, second, month and day all differ, so a swapped field would show in the answer,
    // which puts the month before the day.
    const QDateTime at(QDate(2020, 3, 4), QTime(7, 5, 9), Qt::UTC);
    EXPECT_EQ(Ask("CALSTATUS GET BLACKCALTIME"), QString("CALSTATUS 0x00 Not calibrated"));
    EXPECT_EQ(Ask("CALSTATUS GET whitecaltime"), QString("CALSTATUS 0x00 Not calibrated"));

    Cal()->CompleteCalWhite(RunAt(30.0, at));
    // White is completed first because it would drop the side sensor. The extra hour turns
    // 07:05:09 into 08:05:09, so the two stored times cannot be confused.
    Cal()->CompleteCalSideSensor(RunAt(30.0, at.addSecs(3600)));
    EXPECT_EQ(Ask("CALSTATUS GET WHITECALTIME"), QString("CALSTATUS 0x00 07:05:09 03/04/20"));
    EXPECT_EQ(Ask("CALSTATUS GET SIDESENSORCALTIME"), QString("CALSTATUS 0x00 08:05:09 03/04/20"));
    EXPECT_EQ(Ask("CALSTATUS GET BLACKCALTIME"), QString("CALSTATUS 0x00 Not calibrated"));
    // A white calibration years old has no minutes left.
    Cal()->CompleteCalBlack(RunAt(30.0, at));
    EXPECT_EQ(Ask("CALSTATUS GET"), QString("CALSTATUS 0x00 0 30.0"));

    // An unknown word after GET gives 0x02, while a surplus word after a known one gives 0x03.
    EXPECT_EQ(Status("CALSTATUS GET WHITE"), QString("0x02"));
    EXPECT_EQ(Status("CALSTATUS GET WHITECALTIME NOW"), QString("0x03"));
}

TEST_F(CalCommandTest, PlaqueCurvesAndGloss)
{
    FactoryDataManager* store = FactoryDataManager::Instance();
    // A curve has 31 values, one for each 10 nm from 400 to 700.
    const QString white85 = Repeat("85.0000", 31);
    EXPECT_EQ(Ask("CALPLAQUE GET WHITE"), "CALPLAQUE 0x00 " + white85);

    // Wrong counts are refused and store nothing.
    EXPECT_EQ(Status("CALPLAQUE SET WHITE " + Repeat("50", 30)), QString("0x03"));
    EXPECT_EQ(Status("CALPLAQUE SET WHITE " + Repeat("50", 32)), QString("0x03"));
    EXPECT_EQ(Status("CALPLAQUE SET WHITE " + Repeat("50", 31) + " X"), QString("0x03"));
    EXPECT_EQ(Ask("CALPLAQUE GET WHITE"), "CALPLAQUE 0x00 " + white85);

    QStringList values;
    // The ramp gives each position its own value, so a shifted index shows: position 3, 430 nm,
    // holds 60 + 3 * 0.5 = 61.5 and position 30 holds 75.
    for (int n = 0; n < 31; ++n)
        values << QString::number(60.0 + n * 0.5);
    EXPECT_EQ(Status("CALPLAQUE SET white " + values.join(' ')), QString("0x00"));
    const Refls stored = store->GetCalPlaque(eCalPlaqueID_White);
    ASSERT_EQ(stored.m_Refls.size(), 31);
    EXPECT_EQ(stored.m_Refls[3], 61.5);
    EXPECT_EQ(stored.m_Wavelengths[3], 430.0);
    EXPECT_EQ(stored.m_Wavelengths[30], 700.0);

    // WHITE is answered through the white scales of the positions; the
    // others are not.
    store->SetCalWhiteScale(eFilterWheel430, 2.0);
    store->SetCalWhiteScale(eFilterWheel690, 0.5);
    const QStringList white = Ask("CALPLAQUE GET WHITE").split(' ');
    // The noun and the status come first in the answer, so curve value n is part 2 + n.
    ASSERT_EQ(white.size(), 2 + 31);
    // Position 3 gives 61.5 * 2.0 = 123, position 29 gives 74.5 * 0.5 = 37.25, and position 30,
    // whose scale was not set, stays at 75.
    EXPECT_EQ(white[2 + 3], QString("123.0000"));
    EXPECT_EQ(white[2 + 29], QString("37.2500"));
    EXPECT_EQ(white[2 + 30], QString("75.0000"));
    // The parameter switches the scaling off for the answer, which shows that the stored curve was
    // never altered. It has to go back to 0 before the TRAP check, or that check would prove
    // nothing.
    ParamManager::Instance()->SetInt(QStringLiteral("DISABLECALWHITESCALE"), 1);
    EXPECT_EQ(Ask("CALPLAQUE GET WHITE").split(' ')[2 + 3], QString("61.5000"));
    ParamManager::Instance()->SetInt(QStringLiteral("DISABLECALWHITESCALE"), 0);
    EXPECT_EQ(Status("CALPLAQUE SET TRAP " + Repeat("2", 31)), QString("0x00"));
    // The white scales set above are still in force, so a scaled answer would show 4.0000 at 430
    // nm and 1.0000 at 690 nm.
    EXPECT_EQ(Ask("CALPLAQUE GET trap"), "CALPLAQUE 0x00 " + Repeat("2.0000", 31));

    EXPECT_EQ(Status("CALPLAQUE SET GLOSS 42.25"), QString("0x00"));
    EXPECT_EQ(Ask("CALPLAQUE GET GLOSS"), QString("CALPLAQUE 0x00 42.2500"));
    EXPECT_EQ(store->GetCalPlaqueGloss(), 42.25);

    EXPECT_EQ(Status("CALPLAQUE SET BANANA 1"), QString("0x02"));
    EXPECT_EQ(Status("CALPLAQUE GET BANANA"), QString("0x02"));
    EXPECT_EQ(Status("CALPLAQUE GET GLOSS 1"), QString("0x03"));
}
