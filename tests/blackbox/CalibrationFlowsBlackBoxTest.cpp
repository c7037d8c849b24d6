// The calibrations' other roads in a firmware process on the provisioned
// root: a unit's master calibrations on a factory volume that holds only the
// reflectance cubes, calibrations expiring on the instrument's clock and
// temperature, the exposure cap of a filter that passes nothing, broken
// master cubes, and the slider's decision with real references.

#include "blackbox/CalibratedHost.h"
#include "image/ImageHelper.h"
#include "image/ZEL_Camera_Raw_Image.h"

#include <QFile>
#include <QLocale>

namespace
{
const char* const RAW_CUBES[] = {
    "mastercalwhitecube.bin", "mastercalblackcube.bin",      "calblackcube.bin",
    "calwhitecube.bin",       "mastercalsidesensorcube.bin", "calsidesensorcube.bin"};

class CalibrationFlowsBlackBoxTest : public CalibratedHost
{
protected:
    // The provisioned root booted with the heaters' verdict on the
    // calibrations switched off: the simulated lamps' regulation crosses its
    // tolerance now and then, and here only the calibrations' own rules count.
    void BootSteady(bool cubes)
    {
        ASSERT_NO_FATAL_FAILURE(BootProvisioned(cubes));
        ASSERT_EQ(Command("ACCESS SET level developer test-dev-pw"), QString("ACCESS 0x00"));
        ASSERT_EQ(Command("PARAM SET DISABLEHEATERTOL 1"), QString("PARAM 0x00"));
    }
    static QString FactoryPath(const char* name) { return TempRoot::Path() + "/factory/" + name; }
    static QByteArray ReadFactory(const char* name)
    {
        QFile file(FactoryPath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return file.readAll();
    }
    static void WriteFactory(const char* name, const QByteArray& bytes)
    {
        QFile file(FactoryPath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name;
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // The cube without the frames of one wavelength, still a well-formed file.
    static QByteArray Without(const QByteArray& cube, uint32_t wavelength)
    {
        QByteArray frames;
        uint32_t kept = 0;
        for (int i = 0; i < GetNumberOfFramesInFile(cube); ++i)
        {
            CameraRawFrame frame;
            InjectManagedFrameFromFile(cube, static_cast<uint16_t>(i), frame);
            if (frame.m_WaveLength == wavelength)
                continue;
            QByteArray bytes;
            frame.GetFrame(bytes);
            frames += bytes;
            ++kept;
        }
        return ManagedFrameCount(kept) + frames;
    }
    // `run` started and polled to its end: its final answer.
    QString RunToEnd(const QString& noun, const QString& run, const QString& hints = "1000 45000")
    {
        const QString started = RunOnceWarm(noun + " RUN" + (run.isEmpty() ? QString() : " " + run));
        EXPECT_EQ(started, noun + " 0x05 " + hints) << run.toStdString();
        return Finish(noun);
    }
    // The instrument's clock moved by `seconds` from what it reads now.
    void MoveClock(qint64 seconds)
    {
        const QString now = Command("CLOCK GET").section(' ', 2);
        const QDateTime read = QLocale::system().toDateTime(now, "ddd MMM dd HH:mm:ss yyyy");
        ASSERT_TRUE(read.isValid()) << now.toStdString();
        const QDateTime to = read.addSecs(seconds);
        ASSERT_EQ(Command(to.toString("'CLOCK SET' M d yy H m s")), QString("CLOCK 0x00"));
    }
    // The calibrations as CALSTATUS GET lists them once the monitor had
    // 2 s to act on what changed.
    bool ListsWithin2s(const QString& listed)
    {
        return WaitFor([&] { return Command("CALSTATUS GET") == "CALSTATUS 0x00 " + listed; }, 2000);
    }
    // The firmware's reading of the unit's temperature in degrees.
    double UnitTemperature() { return Command("TEMPERATURE GET INSTRUMENT").section(' ', 2, 2).toDouble(); }
};
} // namespace

// A unit's first calibrations: the master runs make the raw cubes the user's
// runs then start from, and patches measured after them read their truth.
TEST_F(CalibrationFlowsBlackBoxTest, MasterRunsMakeTheCubesTheUserCalibrationsNeed)
{
    for (const char* cube : RAW_CUBES)
        QFile::remove(FactoryPath(cube));
    ProvisionedRoot::WriteReflectanceCubes(TempRoot::Path());
    ASSERT_NO_FATAL_FAILURE(BootSteady(false));

    // The user's white calibration has no master cubes to start from.
    Scene("CAL");
    EXPECT_EQ(RunToEnd("CALWHITE", "FORCE"), QString("CALWHITE 0xB4"));

    EXPECT_EQ(RunToEnd("CALWHITE", "MASTER"), QString("CALWHITE 0x00"));
    EXPECT_TRUE(QFile::exists(FactoryPath("mastercalwhitecube.bin")));
    EXPECT_TRUE(QFile::exists(FactoryPath("calwhitecube.bin"))) << "made when missing";
    Scene("MEAS");
    EXPECT_EQ(RunToEnd("CALSIDESENSOR", "MASTER"), QString("CALSIDESENSOR 0x00"));
    EXPECT_TRUE(QFile::exists(FactoryPath("mastercalsidesensorcube.bin")));
    EXPECT_TRUE(QFile::exists(FactoryPath("calsidesensorcube.bin")));
    // The master side sensor chains no black.
    EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 BLACK"));
    Scene("MEAS", "trap");
    EXPECT_EQ(RunToEnd("CALBLACK", "MASTER", "1000 10000"), QString("CALBLACK 0x00"));
    EXPECT_TRUE(QFile::exists(FactoryPath("mastercalblackcube.bin")));
    EXPECT_TRUE(QFile::exists(FactoryPath("calblackcube.bin")));

    Calibrate();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Command("CALSTATUS GET").split(' ').size(), 4);
    for (const char* patch : {"TCS02", "TCS09", "TCS12", "flat50"})
    {
        Scene("MEAS", patch);
        const Curve truth = Truth();
        if (Measure())
            ExpectNearTruth(Refls(), truth, 0.5, 0.2, patch);
    }
}

// The monitor drops the calibrations once a day has passed, when the clock
// goes back before them, and when the unit's temperature moved by more than
// 30 whole degrees.
TEST_F(CalibrationFlowsBlackBoxTest, CalibrationsExpireOnTheClockAndTheTemperature)
{
    ASSERT_NO_FATAL_FAILURE(BootSteady(true));

    Calibrate();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Command("CALSTATUS GET").section(' ', 2, 2), QString("1440"));
    MoveClock(24 * 3600 + 1);
    EXPECT_TRUE(ListsWithin2s("WHITE SIDESENSOR")) << Command("CALSTATUS GET").toStdString();
    EXPECT_EQ(Command("CALSTATUS GET BLACKCALTIME"), QString("CALSTATUS 0x00 Not calibrated"));

    // Set back by an hour, the clock stands before the white calibration.
    Scene("CAL");
    ASSERT_EQ(RunToEnd("CALWHITE", "FORCE"), QString("CALWHITE 0x00"));
    ASSERT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 SIDESENSOR"));
    MoveClock(-3600);
    EXPECT_TRUE(ListsWithin2s("WHITE SIDESENSOR")) << Command("CALSTATUS GET").toStdString();

    // The sensor reads in steps of 1/20.48 degree: from 25.0, 55.9 reads 30.9
    // degrees warmer and 56.0 reads 31.0.
    ASSERT_EQ(RunToEnd("CALWHITE", "FORCE"), QString("CALWHITE 0x00"));
    ASSERT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 SIDESENSOR"));
    const double atCalibration = UnitTemperature();
    ASSERT_TRUE(Control(R"({"op": "thermal.set", "ambient": 55.9})").value("ok").toBool());
    EXPECT_NEAR(UnitTemperature() - atCalibration, 30.9, 0.05);
    // Two checks of the monitor at least.
    QThread::msleep(2500);
    EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 SIDESENSOR"));
    ASSERT_TRUE(Control(R"({"op": "thermal.set", "ambient": 56.0})").value("ok").toBool());
    EXPECT_GE(UnitTemperature() - atCalibration, 31.0);
    EXPECT_TRUE(ListsWithin2s("WHITE SIDESENSOR")) << Command("CALSTATUS GET").toStdString();
}

// A filter whose frames stay at the bias gets the longest exposure for all
// three of its exposures; the others are searched to the target.
TEST_F(CalibrationFlowsBlackBoxTest, AFilterBelowTheBiasGetsTheExposureCap)
{
    ASSERT_NO_FATAL_FAILURE(BootSteady(true));
    Optics(R"("dark_filter_nm": 550)");
    Scene("CAL");
    EXPECT_EQ(RunToEnd("CALWHITE", "FORCE"), QString("CALWHITE 0x00"));
    for (const char* kind : {"CALEXPOSURE", "MEASEXPOSURE", "LAMPOFFEXPOSURE"})
    {
        EXPECT_EQ(Command(QString("FILTER GET %1 550").arg(kind)), QString("FILTER 0x00 0.2000")) << kind;
        const double beside = Command(QString("FILTER GET %1 560").arg(kind)).section(' ', 2, 2).toDouble();
        EXPECT_GT(beside, 0.0) << kind;
        EXPECT_LT(beside, 0.2) << kind;
    }
}

// A master cube that is not a whole cube of raw frames fails the white
// calibration and leaves nothing valid.
TEST_F(CalibrationFlowsBlackBoxTest, ABrokenMasterCubeFailsTheWhiteCalibration)
{
    ASSERT_NO_FATAL_FAILURE(BootSteady(true));
    const QByteArray master = ReadFactory("mastercalwhitecube.bin");
    ASSERT_GT(master.size(), 1000);
    Scene("CAL");
    QByteArray noFrames(4, '\0');
    QByteArray countOnly = master.left(4);
    const struct
    {
        const char* what;
        QByteArray bytes;
    } broken[] = {
        {"empty", QByteArray()},
        {"no frames", noFrames},
        {"the count alone", countOnly},
        {"cut in half", master.left(master.size() / 2)},
        {"cut by a byte", master.left(master.size() - 1)},
        {"noise", QByteArray(4096, '\x5a')},
        {"without its 550 nm frames", Without(master, 550)},
        {"a reflectance cube", ReadFactory("calplaquecube.bin")},
    };
    for (const auto& c : broken)
    {
        WriteFactory("mastercalwhitecube.bin", c.bytes);
        const QString done = RunToEnd("CALWHITE", "FORCE");
        EXPECT_NE(done, QString("CALWHITE 0x00")) << c.what;
        EXPECT_NE(done, QString("timed out")) << c.what;
        EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 WHITE SIDESENSOR")) << c.what;
    }
    // The cube put back, the calibration runs again.
    WriteFactory("mastercalwhitecube.bin", master);
    EXPECT_EQ(RunToEnd("CALWHITE", "FORCE"), QString("CALWHITE 0x00"));
    // A master black without a filter fails it too, taking the master white's calibration with it.
    const QByteArray black = ReadFactory("mastercalblackcube.bin");
    WriteFactory("mastercalblackcube.bin", Without(black, 700));
    EXPECT_NE(RunToEnd("CALWHITE", "FORCE"), QString("CALWHITE 0x00"));
    EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 WHITE SIDESENSOR"));
}

// With the slider's references made, calibrations without FORCE ask the
// slider: at its place they run, elsewhere they are refused (the white one
// after it dropped all three).
TEST_F(CalibrationFlowsBlackBoxTest, CalibrationsWithoutForceFollowTheSlider)
{
    ASSERT_NO_FATAL_FAILURE(BootSteady(true));
    Calibrate(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Command("CALSTATUS GET").split(' ').size(), 4) << Command("CALSTATUS GET").toStdString();

    Scene("MEAS");
    EXPECT_EQ(RunOnceWarm("CALWHITE RUN"), QString("CALWHITE 0x4D"));
    EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 WHITE SIDESENSOR"));
    EXPECT_EQ(Command("CALWHITE DONE?"), QString("CALWHITE 0x07")) << "nothing started";

    Scene("CAL");
    EXPECT_EQ(RunToEnd("CALWHITE", ""), QString("CALWHITE 0x00"));
    // Both the side sensor and the black belong at the measuring port.
    EXPECT_EQ(RunOnceWarm("CALSIDESENSOR RUN"), QString("CALSIDESENSOR 0x4D"));
    EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 SIDESENSOR"));
}
