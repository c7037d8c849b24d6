// The recalculation over TCP on a calibrated instrument: the measurement's
// frames calculated again, as held and as injected back from the developer's
// copy of the raw cube, with and without the pipelines on the pool.

#include "blackbox/CalibratedHost.h"
#include "support/WaitFor.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace
{
QString Repeated(const char* value, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts.append(QLatin1String(value));
    return parts.join(' ');
}

class RecalculationBlackBoxTest : public CalibratedHost
{
protected:
    // The run started by `command` to its end.
    void Recalculate(const QString& command)
    {
        ASSERT_EQ(Command(command), QString("MEAS 0x05 1000 30000")) << command.toStdString();
        ASSERT_EQ(Finish("MEAS"), QString("MEAS 0x00")) << command.toStdString();
    }
    QString FramesHeld()
    {
        QStringList counts;
        for (const char* position : {"BIAS", "400", "550", "690", "700"})
            counts << Command(QString("MEAS EXTRACT NUMBEROFFRAMES ") + position);
        return counts.join(' ');
    }
};
} // namespace

TEST_F(RecalculationBlackBoxTest, RecalculatedAndInjectedRunsGiveTheMeasurementsCurve)
{
    BootProvisioned(true);
    Calibrate();
    ASSERT_EQ(Command("ACCESS SET LEVEL DEVELOPER test-dev-pw"), QString("ACCESS 0x00"));
    // At developer level the completion keeps the raw cube in the dev volume.
    ASSERT_EQ(Command("PARAM SET OUTPUTMEASDATA 1"), QString("PARAM 0x00"));
    const QString devCube = TempRoot::Path() + "/dev/meascube.bin";
    // The plaque's true percentages, which the scale to reflectance multiplies by.
    Scene("MEAS", "plaque");
    const Curve plaque = Truth();

    for (const char* sample : {"TCS07", "TCS13"})
    {
        for (const char* threaded : {"0", "1"})
        {
            const std::string what = std::string(sample) + ", threaded " + threaded;
            ASSERT_EQ(Command(QString("PARAM SET USETHREADEDPROCESSING ") + threaded), QString("PARAM 0x00"));
            Scene("MEAS", sample);
            QFile::remove(devCube);
            ASSERT_TRUE(Measure()) << what;
            const QString measured = Command("MEAS GET REFLS");
            const Curve reflectance = Refls();
            // What the recalculations must give again reads the sample's truth.
            ExpectNearTruth(reflectance, Truth(), 0.5, 0.2, what);
            ASSERT_TRUE(QFileInfo::exists(devCube)) << what;

            Recalculate("MEAS RECALCULATE");
            EXPECT_EQ(Command("MEAS GET REFLS"), measured) << what;

            // Cleared, nothing is left to answer; injected back, the same curve.
            EXPECT_EQ(Command("MEAS INJECTEDCLEAR"), QString("MEAS 0x00"));
            EXPECT_EQ(Command("MEAS GET REFLS"), QString("MEAS 0x07")) << what;
            EXPECT_EQ(Command("MEAS INJECT DEV meascube.bin"), QString("MEAS 0x00")) << what;
            Recalculate("MEAS INJECTEDRUN");
            EXPECT_EQ(Command("MEAS GET REFLS"), measured) << what;

            // Without the scale to reflectance the values stay relative to the
            // white plaque: the reflectance over the plaque's percentage.
            Recalculate("MEAS INJECTEDRUN 3669760");
            const Curve relative = Refls();
            for (int i = 0; i < 31; ++i)
            {
                const double expected = reflectance[size_t(i)] / plaque[size_t(i)];
                EXPECT_NEAR(relative[size_t(i)], expected, 0.002 * expected + 0.0001)
                    << what << " at " << 400 + 10 * i << " nm";
            }
        }
    }

    // Refused before the cube is touched: a path out of the volume, a file
    // whose frames are no camera frames.
    const QString held = FramesHeld();
    EXPECT_EQ(Command("MEAS INJECT DEV ../factory/calplaquecube.bin"), QString("MEAS 0xB7"));
    EXPECT_EQ(Command("MEAS INJECT FACTORY calplaquecube.bin"), QString("MEAS 0xBA"));
    EXPECT_EQ(FramesHeld(), held);

    // Arguments are read whole before anything starts.
    const struct
    {
        const char* command;
        const char* answer;
    } refused[] = {
        {"MEAS RECALCULATE SMART", "MEAS 0x02"},
        {"MEAS RECALCULATE SIMPLE AGAIN", "MEAS 0x03"},
        {"MEAS INJECTEDRUN MASK", "MEAS 0x03"},
        {"MEAS INJECTEDRUN 0x003FFF00 AGAIN", "MEAS 0x03"},
        {"MEAS INJECT DEV", "MEAS 0x03"},
        {"MEAS INJECT NOWHERE meascube.bin", "MEAS 0x02"},
        {"MEAS INJECT DEV meascube.bin AGAIN", "MEAS 0x03"},
        {"MEAS INJECTEDCLEAR NOW", "MEAS 0x03"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(Command(c.command), QString(c.answer)) << c.command;
    EXPECT_EQ(FramesHeld(), held);
    EXPECT_EQ(Command("MEAS DONE?"), QString("MEAS 0x07"));

    // While a measurement fills the cube none of them touches it.
    ASSERT_EQ(RunOnceWarm("MEAS RUN FORCE SIMPLE").section(' ', 1, 1), QString("0x05"));
    for (const char* command :
         {"MEAS RECALCULATE", "MEAS INJECTEDRUN", "MEAS INJECT DEV meascube.bin", "MEAS INJECTEDCLEAR"})
        EXPECT_EQ(Command(command), QString("MEAS 0x11")) << command;
    EXPECT_EQ(Finish("MEAS"), QString("MEAS 0x00"));
    Recalculate("MEAS RECALCULATE SIMPLE");
}

// A correction profile in use whose gain overflows on a finite curve, as a
// file written by hand or by another build holds it: a measurement ends as it
// would, but no curve is read under 0x00 and the error log names the
// wavelengths; switched off, the next read is the sample's truth. STORE
// refuses such a profile.
TEST_F(RecalculationBlackBoxTest, AProfileThatOverflowsIsNeverReadAsACurve)
{
    const QString huge = Repeated("1e308", 31);
    ProvisionedRoot::WriteFactoryCubes(TempRoot::Path());
    ProvisionedRoot::Write(TempRoot::Path());
    const QString path = TempRoot::Path() + "/factory/trimwell.ini";
    {
        QSettings file(path, QSettings::IniFormat);
        for (const char* flag : {"ENABLED", "LOADED", "ACTIVE"})
            file.setValue(flag, "TRUE");
        file.setValue("WHITE_CORRECTIONS_TYPE", huge);
    }
    Boot();
    ASSERT_TRUE(WaitForBootLearn(*m_Host));
    ASSERT_EQ(Command("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 LOADED ENABLED ACTIVE"));
    ASSERT_TRUE(Command("TRIMWELL GET CORRECTION WHITE").startsWith("TRIMWELL 0x00 1000000000"));

    Calibrate();
    Scene("MEAS", "TCS07");
    const Curve truth = Truth();
    ASSERT_EQ(Command("ERROR CLEAR"), QString("ERROR 0x00"));
    ASSERT_EQ(RunOnceWarm("MEAS RUN FORCE SIMPLE").section(' ', 1, 1), QString("0x05"));
    // Waited for without taking the final status: a poll with a leftover
    // word leaves it for the next poll.
    ASSERT_TRUE(WaitFor([&] { return Command("MEAS GET MODE") != QLatin1String("MEAS 0x05"); }, 120000));
    EXPECT_EQ(Command("MEAS DONE? now"), QString("MEAS 0x03"));
    EXPECT_EQ(Command("MEAS DONE?"), QString("MEAS 0x00"));
    EXPECT_EQ(Command("MEAS GET MODE"), QString("MEAS 0x00 SIMPLE"));
    for (const char* read : {"MEAS GET REFLS", "MEAS GET SIMPLE"})
        EXPECT_EQ(Command(read), QString("MEAS 0x60")) << read;
    const QString errors = Command("ERROR GET");
    EXPECT_TRUE(errors.contains(
        QRegularExpression("Results not finite at 400( [4-7][0-9]0)* 700 nm after the correction profile")))
        << errors.toStdString();

    Recalculate("MEAS RECALCULATE");
    EXPECT_EQ(Command("MEAS GET REFLS"), QString("MEAS 0x60"));

    // The next read with the profile off is the sample's.
    ASSERT_EQ(Command("TRIMWELL SET DISABLED"), QString("TRIMWELL 0x00"));
    const QString read = Command("MEAS GET REFLS");
    ASSERT_TRUE(read.startsWith("MEAS 0x00 ")) << read.toStdString();
    EXPECT_FALSE(read.contains("nan") || read.contains("inf")) << read.toStdString();
    ExpectNearTruth(Refls(), truth, 0.5, 0.2, "profile off");

    // Given by the host, the same profile is not stored; the file stays.
    QFile stored(path);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray before = stored.readAll();
    stored.close();
    ASSERT_EQ(Command("TRIMWELL SET CORRECTION WHITE " + huge), QString("TRIMWELL 0x00"));
    EXPECT_EQ(Command("TRIMWELL STORE"), QString("TRIMWELL 0x02"));
    EXPECT_EQ(Command("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 EMPTY DISABLED INACTIVE"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), before);
}
