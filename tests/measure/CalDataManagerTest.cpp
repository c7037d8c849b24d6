// The calibration state on the simulated board: the expiry verdicts and the
// cascade as tables, expiry through the running hardware monitor on the
// instrument's clock, the cube and master-average copies against the cube
// the test built, refused cubes, the saved files read back through the cube
// loaders, and what start-up wires to the LED, the gloss reading and the
// statistics record.
#include "instrument/ThermalFixture.h"

#include "analytics/Analytics.h"
#include "base/ParamManager.h"
#include "base/PowerState.h"
#include "base/SystemClock.h"
#include "firmware/StartUpSteps.h"
#include "image/ImageCubeMeasurement.h"
#include "instrument/HardwareMonitor.h"
#include "instrument/HeaterManager.h"
#include "instrument/LedsUI.h"
#include "measure/CalDataManager.h"
#include "measure/CalcDataSet.h"
#include "measure/GlossManager.h"
#include "support/StatusOf.h"
#include "support/TaggedFrame.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <QFile>

#include <atomic>
#include <memory>
#include <string>

namespace
{
std::unique_ptr<ImageCubeMeasurement> s_Cube;
ImageCubeMeasurement* TheCube()
{
    return s_Cube.get();
}

constexpr double GLOSS_COUNTS = 0.42;

// What the test put at a position: pixels, wavelength, side sensor and
// window average all carry the position.
double PixelOf(int32_t position, uint32_t i)
{
    return position * 10.0 + i;
}

MeasVitals Vitals(const QDateTime& at, double celsius)
{
    MeasVitals vitals;
    vitals.m_DateTime = at;
    vitals.m_InstrumentTemperature = celsius;
    return vitals;
}

QByteArray FrameBytes(const Image& image)
{
    QByteArray bytes;
    image.GetFrame(bytes);
    return bytes;
}
} // namespace

class CalDataManagerTest : public ThermalFixture
{
protected:
    void SetUp() override
    {
        ThermalFixture::SetUp();
        StartUp::WireLayers();
        SystemClock::SetOffsetMs(0);
        s_Cube = std::make_unique<ImageCubeMeasurement>();
        FillCube(*s_Cube, 0.0);
        CalDataManager::SetCubeSource(&TheCube);
        HeatersAt(48.0);
        // The heaters' start set the monitor going; its check tells the
        // calibration data the vitals every instrument second, a second actor
        // for the cases that tell them themselves. The case that wants it
        // starts it again.
        StopMonitor();
        Cal()->InvalidateCal();
        Cal()->ConfigUpdate();
    }
    void TearDown() override
    {
        StopMonitor();
        CalDataManager::SetCubeSource(nullptr);
        SystemClock::SetOffsetMs(0);
        ThermalFixture::TearDown();
    }
    static CalDataManager* Cal() { return CalDataManager::Instance(); }
    static void StopMonitor()
    {
        if (HardwareMonitor* monitor = HardwareMonitor::Existing())
        {
            monitor->SetMonitoringState(false);
            // A tick already past its check runs to its end first.
            QMetaObject::invokeMethod(
                monitor, [] {}, Qt::BlockingQueuedConnection);
        }
    }
    // All three lamps held there and the heater loop's reading taken.
    static void HeatersAt(double celsius)
    {
        HoldAll(celsius, celsius, celsius);
        HeaterManager::Instance()->OnTimer();
        HeaterManager::Instance()->CheckHeaterTolerances();
    }
    // Each lit packet's double image 4 x 2; `offset` tells two runs apart.
    static void FillCube(ImageCubeMeasurement& cube, double offset)
    {
        for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
        {
            ZEL_Wavelength_Packet& packet = cube.m_MeasImages[p];
            CompChainImage& image = packet.m_pCompChainImage[0];
            image.m_Width = 4;
            image.m_Height = 2;
            for (uint32_t i = 0; i < 8; ++i)
                image.SetImageData(i, PixelOf(p, i) + offset);
            image.m_WaveLength = 400 + 10 * p;
            image.m_SideSensor = 100.0 + p + offset;
            packet.m_pMeasWindowAvg[0] = 200.0 + p + offset;
        }
        cube.m_GlossCounts = GLOSS_COUNTS + offset;
    }
    static CalcDataSet Set(const MeasVitals& vitals)
    {
        CalcDataSet set;
        set.m_MeasVitals = vitals;
        return set;
    }
    static CalcDataSet SetNow() { return Set(MeasVitals::GetCurrentVitals()); }
    static std::string State()
    {
        return std::string(Cal()->CalWhiteValid() ? "W" : "-") + (Cal()->CalSideSensorValid() ? "S" : "-") +
               (Cal()->CalBlackValid() ? "B" : "-");
    }
    static void CompleteAll(const CalcDataSet& set)
    {
        Cal()->CompleteCalWhite(set);
        Cal()->CompleteCalSideSensor(set);
        Cal()->CompleteCalBlack(set);
    }
    static void SetParam(const char* name, int32_t value)
    {
        ParamManager::Instance()->SetInt(QLatin1String(name), value);
    }
};

TEST_F(CalDataManagerTest, AfterStartNothingIsValid)
{
    EXPECT_EQ(State(), "---");
    EXPECT_FALSE(Cal()->CalValid());
    EXPECT_EQ(Cal()->MinUntilExpired(), 0u);
    EXPECT_EQ(Cal()->TempAtCal(), 24.0);
    EXPECT_EQ(Cal()->GetCalWhiteGlossCounts(), 0.0);
}

TEST_F(CalDataManagerTest, ExpiryVerdicts)
{
    const QDateTime cal = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    const struct
    {
        const char* what;
        qint64 seconds;
        double celsius;
        const char* disable; // a "DISABLE..." parameter set to 1, or none
        double heaters;
        STATUS_T expected;
    } cases[] = {
        {"24 h exactly", 24 * 3600, 25.0, nullptr, 48.0, STATUS_OK},
        {"24 h 1 s", 24 * 3600 + 1, 25.0, nullptr, 48.0, STATUS_CAL_EXPIRED},
        {"clock set back 1 s", -1, 25.0, nullptr, 48.0, STATUS_CAL_EXPIRED},
        {"timeout disabled", 30 * 3600, 25.0, "DISABLECALWHITETIMEOUT", 48.0, STATUS_OK},
        {"30.9 degrees warmer", 60, 55.9, nullptr, 48.0, STATUS_OK},
        {"31.0 degrees warmer", 60, 56.0, nullptr, 48.0, STATUS_TEMP_OUT_OF_RANGE},
        {"31.0 degrees colder", 60, -6.0, nullptr, 48.0, STATUS_TEMP_OUT_OF_RANGE},
        {"tolerance disabled", 60, 80.0, "DISABLECALWHITETEMPTOL", 48.0, STATUS_OK},
        {"heaters out", 60, 25.0, nullptr, 40.0, STATUS_HEATER_CONTROL_FAILURE},
        {"heater check disabled", 60, 25.0, "DISABLEHEATERTOL", 40.0, STATUS_OK},
        // Time is judged first, then temperature.
        {"old and warm", 25 * 3600, 60.0, nullptr, 40.0, STATUS_CAL_EXPIRED},
        {"warm, heaters out", 60, 60.0, nullptr, 40.0, STATUS_TEMP_OUT_OF_RANGE},
    };
    for (const auto& c : cases)
    {
        HeatersAt(c.heaters);
        if (c.disable != nullptr)
            SetParam(c.disable, 1);
        EXPECT_EQ(
            MeasVitals::HaveCalVitalsExpired(Vitals(cal, 25.0), Vitals(cal.addSecs(c.seconds), c.celsius)),
            c.expected)
            << c.what;
        if (c.disable != nullptr)
            SetParam(c.disable, 0);
    }
    // The limit is read on every call.
    SetParam("CALWHITETIMEOUT", 1);
    HeatersAt(48.0);
    EXPECT_EQ(MeasVitals::HaveCalVitalsExpired(Vitals(cal, 25.0), Vitals(cal.addSecs(3601), 25.0)),
              STATUS_CAL_EXPIRED);
    SetParam("CALWHITETIMEOUT", 24);
}

TEST_F(CalDataManagerTest, CascadeOfCompletionsAndInvalidations)
{
    // W S B: complete white, side sensor, black; w s b: invalidate them; x: InvalidateCal.
    const struct
    {
        const char* events;
        const char* state;
        STATUS_T verify;
    } cases[] = {
        {"W", "W--", STATUS_CAL_NEEDS_SIDE_SENSOR},
        {"WS", "WS-", STATUS_CAL_NEEDS_BLACK},
        {"WSB", "WSB", STATUS_OK},
        {"WSBw", "---", STATUS_CAL_NEEDS_WHITE},
        {"WSBs", "W--", STATUS_CAL_NEEDS_SIDE_SENSOR},
        {"WSBb", "WS-", STATUS_CAL_NEEDS_BLACK},
        {"WSBx", "---", STATUS_CAL_NEEDS_WHITE},
        {"WSBW", "W--", STATUS_CAL_NEEDS_SIDE_SENSOR},
        {"WSBS", "WS-", STATUS_CAL_NEEDS_BLACK},
        {"WSBbS", "WS-", STATUS_CAL_NEEDS_BLACK},
        {"B", "--B", STATUS_CAL_NEEDS_WHITE},
        {"SB", "-SB", STATUS_CAL_NEEDS_WHITE},
    };
    const CalcDataSet set = SetNow();
    for (const auto& c : cases)
    {
        Cal()->InvalidateCal();
        for (const char* e = c.events; *e != '\0'; ++e)
        {
            switch (*e)
            {
            case 'W':
                Cal()->CompleteCalWhite(set);
                break;
            case 'S':
                Cal()->CompleteCalSideSensor(set);
                break;
            case 'B':
                Cal()->CompleteCalBlack(set);
                break;
            case 'w':
                Cal()->InvalidateCalWhite();
                break;
            case 's':
                Cal()->InvalidateCalSideSensor();
                break;
            case 'b':
                Cal()->InvalidateCalBlack();
                break;
            default:
                Cal()->InvalidateCal();
                break;
            }
        }
        EXPECT_EQ(State(), c.state) << c.events;
        EXPECT_EQ(Cal()->CalValid(), std::string(c.state) == "WSB") << c.events;
        EXPECT_EQ(StatusOf([] { Cal()->VerifyCal(); }), c.verify) << c.events;
        // Each single check answers for its own kind only.
        EXPECT_EQ(StatusOf([] { Cal()->VerifyCalWhite(); }),
                  c.state[0] == 'W' ? STATUS_OK : STATUS_CAL_NEEDS_WHITE)
            << c.events;
        EXPECT_EQ(StatusOf([] { Cal()->VerifyCalSideSensor(); }),
                  c.state[1] == 'S' ? STATUS_OK : STATUS_CAL_NEEDS_SIDE_SENSOR)
            << c.events;
        EXPECT_EQ(StatusOf([] { Cal()->VerifyCalBlack(); }),
                  c.state[2] == 'B' ? STATUS_OK : STATUS_CAL_NEEDS_BLACK)
            << c.events;
        // The white reading and temperature exist only with a white calibration.
        EXPECT_EQ(Cal()->GetCalWhiteGlossCounts(), c.state[0] == 'W' ? GLOSS_COUNTS : 0.0) << c.events;
        EXPECT_EQ(Cal()->TempAtCal(), c.state[0] == 'W' ? set.m_MeasVitals.m_InstrumentTemperature : 24.0)
            << c.events;
    }
}

TEST_F(CalDataManagerTest, CompletionsTakeTheRunsVitals)
{
    const QDateTime now = SystemClock::NowUtc();
    Cal()->CompleteCalWhite(Set(Vitals(now.addSecs(-30), 26.5)));
    Cal()->CompleteCalSideSensor(Set(Vitals(now.addSecs(-20), 27.0)));
    Cal()->CompleteCalBlack(Set(Vitals(now.addSecs(-10), 27.5)));
    EXPECT_EQ(Cal()->TimeOfLastWhiteCal(), now.addSecs(-30));
    EXPECT_EQ(Cal()->TimeOfLastSideSensorCal(), now.addSecs(-20));
    EXPECT_EQ(Cal()->TimeOfLastBlackCal(), now.addSecs(-10));
    EXPECT_EQ(Cal()->TempAtCal(), 26.5);
    // Kept after invalidation.
    Cal()->InvalidateCal();
    EXPECT_EQ(Cal()->TimeOfLastWhiteCal(), now.addSecs(-30));
    EXPECT_EQ(Cal()->TempAtCal(), 24.0);
}

TEST_F(CalDataManagerTest, EachStaleCalibrationDropsWithWhatFollowsIt)
{
    const QDateTime now = SystemClock::NowUtc();
    const MeasVitals fresh = Vitals(now, 25.0);
    const MeasVitals old = Vitals(now.addSecs(-(24 * 3600 + 1)), 25.0);
    const struct
    {
        const MeasVitals *white, *sideSensor, *black;
        const char* state;
    } cases[] = {
        {&fresh, &fresh, &fresh, "WSB"},
        {&old, &fresh, &fresh, "---"},
        {&fresh, &old, &fresh, "W--"},
        {&fresh, &fresh, &old, "WS-"},
    };
    for (const auto& c : cases)
    {
        Cal()->CompleteCalWhite(Set(*c.white));
        Cal()->CompleteCalSideSensor(Set(*c.sideSensor));
        Cal()->CompleteCalBlack(Set(*c.black));
        Cal()->SetVitals(Vitals(now, 25.0));
        EXPECT_EQ(State(), c.state);
    }
    // The instrument's temperature since the calibration, in whole degrees.
    CompleteAll(Set(fresh));
    Cal()->SetVitals(Vitals(now, 55.9));
    EXPECT_EQ(State(), "WSB");
    Cal()->SetVitals(Vitals(now, 56.0));
    EXPECT_EQ(State(), "---");
}

TEST_F(CalDataManagerTest, TheMonitorExpiresCalibrationsOnTheInstrumentClock)
{
    PowerState::Set(ePowerModeFull);
    HardwareMonitor* monitor = HardwareMonitor::Instance();
    monitor->SetMonitoringState(true);
    CompleteAll(SetNow());
    EXPECT_EQ(Cal()->MinUntilExpired(), 24u * 60u);
    // A tick with the calibration fresh leaves it valid.
    const QDateTime stamp = Cal()->TimeOfLastWhiteCal();
    ASSERT_TRUE(QMetaObject::invokeMethod(monitor, "OnTimer", Qt::BlockingQueuedConnection));
    EXPECT_TRUE(Cal()->CalValid());

    SystemClock::SetOffsetMs((24LL * 3600 + 1) * 1000);
    // The whole cascade, not just its first step: the monitor's thread is mid-way otherwise.
    EXPECT_TRUE(WaitFor([] { return State() == "---"; }, 2000)) << State();
    EXPECT_EQ(Cal()->TimeOfLastWhiteCal(), stamp);

    // Back to before the calibration: expired as well.
    SystemClock::SetOffsetMs(0);
    CompleteAll(SetNow());
    SystemClock::SetOffsetMs(-60 * 1000);
    EXPECT_TRUE(WaitFor([] { return !Cal()->CalValid(); }, 2000));

    // 31 degrees warmer than at the calibration.
    SystemClock::SetOffsetMs(0);
    const MeasVitals now = MeasVitals::GetCurrentVitals();
    CompleteAll(Set(Vitals(now.m_DateTime, now.m_InstrumentTemperature - 31.5)));
    EXPECT_TRUE(WaitFor([] { return !Cal()->CalValid(); }, 2000));
}

TEST_F(CalDataManagerTest, MinutesLeftCountOnlyTheWhiteCalibration)
{
    // Ages that stay on their side of a minute while the clock moves on a little:
    // on the host's own clock, so that a slow host does not move it by minutes.
    SimBoard::World().SetTimeScale(1.0);
    const struct
    {
        qint64 ageSeconds; // negative: stamped ahead of the clock
        uint64_t minutes;
    } cases[] = {
        {0, 1440},   {59, 1440}, {60, 1439}, {23 * 3600 + 59 * 60, 1}, {24 * 3600, 0}, {25 * 3600, 0},
        {-30, 1440}, {-61, 0},   {-3600, 0},
    };
    for (const auto& c : cases)
    {
        const QDateTime now = SystemClock::NowUtc();
        Cal()->CompleteCalWhite(Set(Vitals(now.addSecs(-c.ageSeconds), 25.0)));
        EXPECT_EQ(Cal()->MinUntilExpired(), c.minutes) << c.ageSeconds;
    }
    // Side sensor and black stale or not, only white counts.
    Cal()->CompleteCalWhite(Set(Vitals(SystemClock::NowUtc(), 25.0)));
    Cal()->InvalidateCalSideSensor();
    EXPECT_EQ(Cal()->MinUntilExpired(), 1440u);
    Cal()->InvalidateCalWhite();
    EXPECT_EQ(Cal()->MinUntilExpired(), 0u);
}

TEST_F(CalDataManagerTest, StateChangesAreAnnouncedOnce)
{
    std::atomic<int> changes{0};
    std::atomic<int> lastValue{-1};
    const QMetaObject::Connection connection = QObject::connect(Cal(), &CalDataManager::CalStateChange,
                                                                [&](bool valid)
                                                                {
                                                                    ++changes;
                                                                    lastValue = valid ? 1 : 0;
                                                                });
    const QDateTime now = SystemClock::NowUtc();
    const MeasVitals current = Vitals(now, 25.0);
    // What SetVitals last said, settled: not valid, heaters in tolerance.
    Cal()->SetVitals(current);

    // Invalidations say nothing; a completion announces itself.
    changes = 0;
    Cal()->InvalidateCal();
    EXPECT_EQ(changes.load(), 0);
    CompleteAll(Set(current));
    EXPECT_EQ(changes.load(), 3);
    EXPECT_EQ(lastValue.load(), 1);

    // SetVitals speaks when the overall validity differs from what it last said.
    changes = 0;
    Cal()->SetVitals(current);
    Cal()->SetVitals(current);
    EXPECT_EQ(changes.load(), 1);
    EXPECT_EQ(lastValue.load(), 1);

    // Heaters out of tolerance and back: one announcement each, however
    // many checks pass between; the checks with the heater verdict also
    // expire the calibrations, which is announced once more.
    changes = 0;
    HeatersAt(40.0);
    Cal()->SetVitals(current);
    EXPECT_EQ(State(), "---");
    EXPECT_EQ(changes.load(), 2);
    Cal()->SetVitals(current);
    Cal()->SetVitals(current);
    EXPECT_EQ(changes.load(), 2);
    HeatersAt(48.0);
    Cal()->SetVitals(current);
    Cal()->SetVitals(current);
    EXPECT_EQ(changes.load(), 3);
    EXPECT_EQ(lastValue.load(), 0);
    QObject::disconnect(connection);
}

TEST_F(CalDataManagerTest, CubesAndMasterAveragesAreTheRunsImages)
{
    const CalcDataSet set = SetNow();
    Cal()->CompleteCalWhite(set);
    Cal()->CompleteCalFovssWhite(set);
    FillCube(*s_Cube, 1000.0);
    Cal()->CompleteCalBlack(set);
    Cal()->CompleteCalFovssBlack(set);

    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
    {
        const eFilterWheel position = static_cast<eFilterWheel>(p);
        if (position == eFilterWheel690)
            continue;
        const CompChainImage* white = Cal()->GetWhiteCalCubeFramePointer(position);
        const CompChainImage* black = Cal()->GetBlackCalCubeFramePointer(position);
        ASSERT_EQ(white, Cal()->GetCalCubeFramePointer(eCalPlaqueID_White, position));
        ASSERT_EQ(white->m_Width * white->m_Height, 8u) << p;
        for (uint32_t i = 0; i < 8; ++i)
        {
            EXPECT_EQ(white->GetImageData()[i], PixelOf(p, i)) << p;
            EXPECT_EQ(black->GetImageData()[i], PixelOf(p, i) + 1000.0) << p;
        }
        EXPECT_EQ(white->m_WaveLength, 400u + 10u * p);
        EXPECT_EQ(white->m_SideSensor, 100.0 + p);
        EXPECT_EQ(Cal()->GetMasterWhiteMeasWindowAverage(position), 200.0 + p);
        EXPECT_EQ(Cal()->GetMasterWhiteFOVSS_Average(position), 100.0 + p);
        EXPECT_EQ(Cal()->GetMasterBlackMeasWindowAverage(position), 1200.0 + p);
        EXPECT_EQ(Cal()->GetMasterBlackFOVSS_Average(position), 1100.0 + p);
    }
    Cal()->SetCalWhiteSideSensorValue(eFilterWheel700, 7.5);
    EXPECT_EQ(Cal()->GetWhiteCalCubeFramePointer(eFilterWheel700)->m_SideSensor, 7.5);

    // Positions without a slot, other ids, and calibrations that are not valid.
    for (eFilterWheel position : {eFilterWheel690, eFilterWheelBIAS, eFilterWheelHOME})
    {
        EXPECT_EQ(StatusOf([&] { Cal()->GetWhiteCalCubeFramePointer(position); }), STATUS_BOOM_BAD_INDEX);
        EXPECT_EQ(StatusOf([&] { Cal()->GetMasterBlackFOVSS_Average(position); }), STATUS_BOOM_BAD_INDEX);
        EXPECT_EQ(StatusOf([&] { Cal()->SetCalWhiteSideSensorValue(position, 1.0); }), STATUS_BOOM_BAD_INDEX);
    }
    EXPECT_EQ(StatusOf([] { Cal()->GetCalCubeFramePointer(eCalPlaqueID_Green, eFilterWheel400); }),
              STATUS_BAD_INCOMING_DATA);
    Cal()->InvalidateCalBlack();
    EXPECT_EQ(StatusOf([] { Cal()->GetBlackCalCubeFramePointer(eFilterWheel400); }), STATUS_CAL_NEEDS_BLACK);
    EXPECT_NE(Cal()->GetWhiteCalCubeFramePointer(eFilterWheel400), nullptr);
    Cal()->InvalidateCalWhite();
    EXPECT_EQ(StatusOf([] { Cal()->GetWhiteCalCubeFramePointer(eFilterWheel400); }), STATUS_CAL_NEEDS_WHITE);
    // The master averages outlive the calibrations.
    EXPECT_EQ(Cal()->GetMasterWhiteMeasWindowAverage(eFilterWheel400), 200.0);
}

TEST_F(CalDataManagerTest, ARefusedCubeLeavesNoCalibrationBehind)
{
    const CalcDataSet set = SetNow();
    const struct
    {
        const char* what;
        void (*spoil)(ZEL_Wavelength_Packet&);
    } spoilers[] = {
        {"data type",
         [](ZEL_Wavelength_Packet& packet) { packet.m_pCompChainImage[0].m_eDataType = eDataType_uint16_t; }},
        // An image made after the camera's largest window changed.
        {"capacity",
         [](ZEL_Wavelength_Packet& packet)
         {
             const uint32_t width = packet.m_pCompChainImage[0].m_Width;
             ParamManager::Instance()->SetInt(QStringLiteral("MAXCAMERAWIDTH"), 344);
             packet.m_pCompChainImage.reset(new CompChainImage[1]);
             ParamManager::Instance()->SetInt(QStringLiteral("MAXCAMERAWIDTH"), 688);
             packet.m_pCompChainImage[0].m_Width = width;
             packet.m_pCompChainImage[0].m_Height = 2;
         }},
        // A run whose cube held no frames of that filter (a cleared packet).
        {"empty", [](ZEL_Wavelength_Packet& packet) { packet.m_pCompChainImage[0].Clear(); }},
    };
    // White: all three gone. Black, whose flags are set before its cube is
    // taken: black gone, the others stay.
    const struct
    {
        void (*complete)(const CalcDataSet&);
        const char* state;
    } runs[] = {
        {[](const CalcDataSet& run) { Cal()->CompleteCalWhite(run); }, "---"},
        {[](const CalcDataSet& run) { Cal()->CompleteCalBlack(run); }, "WS-"},
    };
    for (const auto& s : spoilers)
        for (const auto& r : runs)
        {
            s_Cube = std::make_unique<ImageCubeMeasurement>();
            FillCube(*s_Cube, 0.0);
            CompleteAll(set);
            // The next run's cube, spoilt at its last position only.
            s_Cube = std::make_unique<ImageCubeMeasurement>();
            FillCube(*s_Cube, 1000.0);
            s.spoil(s_Cube->m_MeasImages[eFilterWheel700]);
            EXPECT_EQ(StatusOf([&] { r.complete(set); }), STATUS_BAD_CAMERA_FRAME) << s.what;
            EXPECT_EQ(State(), r.state) << s.what;
        }
    // And a direct call: the old cube is whole, and no longer offered.
    s_Cube = std::make_unique<ImageCubeMeasurement>();
    FillCube(*s_Cube, 0.0);
    CompleteAll(set);
    s_Cube = std::make_unique<ImageCubeMeasurement>();
    FillCube(*s_Cube, 1000.0);
    s_Cube->m_MeasImages[eFilterWheel700].m_pCompChainImage[0].m_eDataType = eDataType_uint16_t;
    EXPECT_EQ(StatusOf([&] { Cal()->CacheCalCube(eCalPlaqueID_White, set); }), STATUS_BAD_CAMERA_FRAME);
    EXPECT_EQ(State(), "---");
    EXPECT_EQ(StatusOf([&] { Cal()->CacheCalCube(eCalPlaqueID_Green, set); }), STATUS_BAD_INCOMING_DATA);
    // Without a cube to take, nothing changes.
    s_Cube = std::make_unique<ImageCubeMeasurement>();
    FillCube(*s_Cube, 0.0);
    CompleteAll(set);
    CalDataManager::SetCubeSource(nullptr);
    EXPECT_EQ(StatusOf([&] { Cal()->CompleteCalWhite(set); }), STATUS_BOOM_NULL_PTR);
    EXPECT_EQ(State(), "WSB");
}

TEST_F(CalDataManagerTest, VerificationRefusesAnInstrumentAbove100Degrees)
{
    CompleteAll(SetNow());
    ApplyThermal(QJsonObject{{"ambient", 101.0}});
    EXPECT_EQ(StatusOf([] { Cal()->VerifyCal(); }), STATUS_TEMP_OUT_OF_RANGE);
    EXPECT_EQ(StatusOf([] { Cal()->VerifyCalBlack(); }), STATUS_TEMP_OUT_OF_RANGE);
    EXPECT_GE(LogLines(QStringLiteral("Temp = 10")), 1);
    ApplyThermal(QJsonObject{{"ambient", 99.0}});
    EXPECT_EQ(StatusOf([] { Cal()->VerifyCal(); }), STATUS_OK);
}

TEST_F(CalDataManagerTest, SavesWriteTheCubeAsItIsNow)
{
    // Raw frames: the dark BIAS frame, then a lit and an unlit frame at two filters.
    s_Cube->m_LampOffImages[eFilterWheelBIAS].AppendCameraRawFrame(TaggedFrame(3, 0, 1));
    s_Cube->m_MeasImages[eFilterWheel400].AppendCameraRawFrame(TaggedFrame(400, 7, 2));
    s_Cube->m_LampOffImages[eFilterWheel400].AppendCameraRawFrame(TaggedFrame(400, 0, 3));
    s_Cube->m_MeasImages[eFilterWheel700].AppendCameraRawFrame(TaggedFrame(700, 7, 4));
    s_Cube->m_LampOffImages[eFilterWheel700].AppendCameraRawFrame(TaggedFrame(700, 0, 5));
    const QString dir = TempRoot::Path() + QLatin1Char('/');
    const char* names[] = {"white.bin", "black.bin", "ss.bin", "raw.bin"};
    Cal()->SaveWhiteCal(dir + names[0]);
    Cal()->SaveBlackCal(dir + names[1]);
    Cal()->SaveSideSensorCal(dir + names[2]);
    Cal()->SaveCalRawCube(dir + names[3]);
    for (const char* name : names)
    {
        QFile file(dir + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        ImageCubeMeasurement back;
        back.InjectData(file.readAll());
        EXPECT_EQ(FrameBytes(back.m_LampOffImages[eFilterWheelBIAS].m_pCameraImages[0]),
                  FrameBytes(TaggedFrame(3, 0, 1)));
        EXPECT_EQ(FrameBytes(back.m_MeasImages[eFilterWheel400].m_pCameraImages[0]),
                  FrameBytes(TaggedFrame(400, 7, 2)));
        EXPECT_EQ(FrameBytes(back.m_LampOffImages[eFilterWheel400].m_pCameraImages[0]),
                  FrameBytes(TaggedFrame(400, 0, 3)));
        EXPECT_EQ(FrameBytes(back.m_MeasImages[eFilterWheel700].m_pCameraImages[0]),
                  FrameBytes(TaggedFrame(700, 7, 4)));
        EXPECT_EQ(FrameBytes(back.m_LampOffImages[eFilterWheel700].m_pCameraImages[0]),
                  FrameBytes(TaggedFrame(700, 0, 5)));
        EXPECT_FALSE(back.m_MeasImages[eFilterWheel410].IsWavelengthInUse()) << name;
    }

    // Reflectance: the double image of each lit packet in use.
    for (const char* name : {"refl.bin", "plaque.bin"})
    {
        if (std::string(name) == "refl.bin")
            Cal()->SaveCalReflCube(dir + name);
        else
            Cal()->SavePlaqueCal(dir + name);
        QFile file(dir + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        ImageCubeMeasurement back;
        back.InjectReflCube(file.readAll());
        for (eFilterWheel p : {eFilterWheel400, eFilterWheel700})
        {
            const CompChainImage& image = back.m_MeasImages[p].m_pCompChainImage[0];
            ASSERT_EQ(image.m_Width * image.m_Height, 8u) << name;
            for (uint32_t i = 0; i < 8; ++i)
                EXPECT_EQ(image.GetImageData()[i], PixelOf(p, i)) << name;
        }
    }
    // A path that cannot be written reaches the caller.
    EXPECT_NE(StatusOf([&] { Cal()->SaveWhiteCal(dir + "raw.bin/white.bin"); }), STATUS_OK);
}

TEST_F(CalDataManagerTest, StartUpWiresTheLedTheGlossReadingAndTheStatistics)
{
    const QDateTime now = SystemClock::NowUtc();
    const LedInputs inputs = LedsUI::DefaultInputs();
    EXPECT_FALSE(inputs.calValid());
    EXPECT_EQ(StatusOf([] { GlossManager::Instance()->CalculateCalibratedGlossFromCounts(0.2); }),
              STATUS_CAL_NEEDS_WHITE);

    Cal()->CompleteCalWhite(Set(Vitals(now.addSecs(-300), 25.0)));
    Cal()->CompleteCalSideSensor(Set(Vitals(now.addSecs(-200), 25.0)));
    Cal()->CompleteCalBlack(Set(Vitals(now.addSecs(-100), 25.0)));
    EXPECT_TRUE(inputs.calValid());
    EXPECT_EQ(StatusOf([] { GlossManager::Instance()->CalculateCalibratedGlossFromCounts(0.2); }), STATUS_OK);

    const Analytics record;
    EXPECT_EQ(record.m_WhiteCalDate, now.addSecs(-300));
    EXPECT_EQ(record.m_SideSensorCalDate, now.addSecs(-200));
    EXPECT_EQ(record.m_BlackCalDate, now.addSecs(-100));
}

TEST_F(CalDataManagerTest, TheLedFollowsTheCalibrationStateItIsTold)
{
    PowerState::Set(ePowerModeFull);
    LedsUI* leds = LedsUI::Instance();
    // Heaters in tolerance without calibrations: red, solid.
    QMetaObject::invokeMethod(leds, "OnConfigUpdate", Qt::BlockingQueuedConnection);
    ASSERT_EQ(leds->GetState(eLED_Main), eLED_StateRed);

    // Only the calibration data's announcement makes it recompute here.
    CompleteAll(SetNow());
    EXPECT_TRUE(WaitFor([&] { return leds->GetState(eLED_Main) == eLED_StateGreen; }, 5000));
    EXPECT_EQ(leds->GetMode(eLED_Main), eLED_ModeSolid);
    Cal()->InvalidateCalBlack();
    Cal()->ConfigUpdate();
    EXPECT_TRUE(WaitFor([&] { return leds->GetState(eLED_Main) == eLED_StateRed; }, 5000));
}

TEST_F(CalDataManagerTest, HeatersLeavingToleranceOnceReadyAreLoggedAsTheyExpireWhite)
{
    const MeasVitals current = Vitals(SystemClock::NowUtc(), 25.0);
    const QString line = QStringLiteral("One or more heaters is out of tolerance.");
    // Still warming up: expired, nothing logged.
    CompleteAll(Set(current));
    HeatersAt(40.0);
    ASSERT_FALSE(HeaterManager::Instance()->ReadyStatus());
    Cal()->SetVitals(current);
    EXPECT_EQ(State(), "---");
    EXPECT_EQ(LogLines(line), 0);

    // Ready (in tolerance at full power), then out of it.
    HeaterManager::Instance()->OnPowerModeSwitched(ePowerModeFull);
    HeatersAt(48.0);
    ASSERT_TRUE(HeaterManager::Instance()->ReadyStatus());
    CompleteAll(Set(current));
    HeatersAt(40.0);
    Cal()->SetVitals(current);
    EXPECT_EQ(State(), "---");
    EXPECT_EQ(LogLines(line), 1);
    // With nothing valid left to expire, no further entry.
    Cal()->SetVitals(current);
    EXPECT_EQ(LogLines(line), 1);
}
