// The calibration commands in a firmware process on the provisioned root:
// what a fresh instrument answers before any calibration, then the white and
// side-sensor calibrations on the simulated head.

#include "blackbox/CalibratedHost.h"
#include "image/ImageHelper.h"
#include "image/ZEL_Camera_Raw_Image.h"

#include <QFile>
#include <QMap>
#include <QSettings>
#include <QVariant>

#include <algorithm>

namespace
{
class CalibrationBlackBoxTest : public CalibratedHost
{
protected:
    void BootProvisioned() { CalibratedHost::BootProvisioned(false); }
    static bool SamePixels(const CameraRawFrame& a, const CameraRawFrame& b)
    {
        if (a.m_Width != b.m_Width || a.m_Height != b.m_Height)
            return false;
        return std::equal(a.GetImageData(), a.GetImageData() + a.m_Width * a.m_Height, b.GetImageData());
    }
    static QString Repeat(const QString& value, int count)
    {
        QStringList values;
        for (int i = 0; i < count; ++i)
            values << value;
        return values.join(' ');
    }
};
} // namespace

TEST_F(CalibrationBlackBoxTest, FreshInstrumentAnswers)
{
    BootProvisioned();
    EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 WHITE SIDESENSOR"));
    EXPECT_EQ(Command("CALSTATUS GET BLACKCALTIME"), QString("CALSTATUS 0x00 Not calibrated"));
    // The side sensor's GET has no row.
    EXPECT_EQ(Command("CALSIDESENSOR GET RAWFRAME 550").section(' ', 1, 1), QString("0x01"));
    EXPECT_EQ(Command("CALPLAQUE GET WHITE"), "CALPLAQUE 0x00 " + Repeat("85.0000", 31));
    EXPECT_EQ(Command("CALPLAQUE SET WHITE " + Repeat("90", 30)), QString("CALPLAQUE 0x03"));
    EXPECT_EQ(Command("CALPLAQUE GET WHITE"), "CALPLAQUE 0x00 " + Repeat("85.0000", 31));
    EXPECT_EQ(RunOnceWarm("CALBLACK RUN"), QString("CALBLACK 0x88"));
    EXPECT_EQ(Command("ACCESS SET level user"), QString("ACCESS 0x00"));
    EXPECT_EQ(Command("CALWHITE RUN FACTORY"), QString("CALWHITE 0x01"));
    EXPECT_EQ(Command("CALWHITE DONE?"), QString("CALWHITE 0x07"));
}

TEST_F(CalibrationBlackBoxTest, WhiteThenSideSensorMakeTheSetValid)
{
    ProvisionedRoot::WriteFactoryCubes(TempRoot::Path());
    BootProvisioned();
    const auto odometer = [this](const char* which)
    { return Command(QString("ODOMETER GET ") + which).section(' ', 2, 2).toInt(); };
    const int meas = odometer("MEASUREMENTS");
    const int cal = odometer("CALIBRATIONS");

    Scene("CAL");
    // No slider references on this root: FORCE skips the position check.
    EXPECT_EQ(RunOnceWarm("CALWHITE RUN FORCE"), QString("CALWHITE 0x05 1000 45000"));
    EXPECT_EQ(Finish("CALWHITE"), QString("CALWHITE 0x00"));
    EXPECT_EQ(Command("CALWHITE DONE?"), QString("CALWHITE 0x07"));
    EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 SIDESENSOR"));
    EXPECT_EQ(odometer("MEASUREMENTS"), meas + 1);
    EXPECT_EQ(odometer("CALIBRATIONS"), cal);
    // The walk's lit frame of every filter lands on the exposure target.
    for (int wl = 400; wl <= 700; wl += 10)
    {
        if (wl == 690)
            continue;
        const SCP answer = AskPacket(*m_Host, QString("CALWHITE GET RAWFRAME %1 1").arg(wl));
        ASSERT_EQ(answer.GetStatus(), STATUS_OK) << wl;
        const QByteArray payload = answer.GetBinary();
        ASSERT_EQ(GetNumberOfFramesInFile(payload), 1) << wl;
        CameraRawFrame frame;
        InjectManagedFrameFromFile(payload, 0, frame);
        EXPECT_NE(frame.m_LampState, 0u) << wl;
        const PixelAverages a = FindAveragePixelsCenter(frame);
        const uint32_t brightest = std::max({a.m_AverageR, a.m_AverageG1, a.m_AverageG2, a.m_AverageB});
        EXPECT_NEAR(brightest, 2500.0, 100.0) << wl;
    }
    EXPECT_EQ(Command("CALWHITE GET RAWFRAME 550 2").section(' ', 1, 1), QString("0x02"));

    Scene("MEAS");
    EXPECT_EQ(RunOnceWarm("CALSIDESENSOR RUN FORCE"), QString("CALSIDESENSOR 0x05 1000 45000"));
    EXPECT_EQ(Finish("CALSIDESENSOR"), QString("CALSIDESENSOR 0x00"));
    const QStringList status = Command("CALSTATUS GET").split(' ');
    ASSERT_EQ(status.size(), 4) << status.join(' ').toStdString();
    EXPECT_EQ(status[2], QString("1440"));
    EXPECT_TRUE(status[3].contains('.')) << status[3].toStdString();
    // The side sensor counts on both; the black it chained on neither.
    EXPECT_EQ(odometer("MEASUREMENTS"), meas + 2);
    EXPECT_EQ(odometer("CALIBRATIONS"), cal + 1);

    // The cube now holds the factory black cube the side sensor chained.
    const QByteArray black550 = AskPacket(*m_Host, "CALBLACK GET RAWFRAME 550").GetBinary();
    ASSERT_GT(GetNumberOfFramesInFile(black550), 0);
    QFile factoryBlack(TempRoot::Path() + "/factory/calblackcube.bin");
    ASSERT_TRUE(factoryBlack.open(QIODevice::ReadOnly));
    const QByteArray cube = factoryBlack.readAll();
    int matched = 0;
    for (int i = 0; i < GetNumberOfFramesInFile(cube); ++i)
    {
        CameraRawFrame stored;
        InjectManagedFrameFromFile(cube, static_cast<uint16_t>(i), stored);
        if (stored.m_WaveLength != 550)
            continue;
        for (int j = 0; j < GetNumberOfFramesInFile(black550); ++j)
        {
            CameraRawFrame answered;
            InjectManagedFrameFromFile(black550, static_cast<uint16_t>(j), answered);
            matched += answered.m_LampState == stored.m_LampState && SamePixels(answered, stored);
        }
    }
    EXPECT_EQ(matched, GetNumberOfFramesInFile(black550));
    EXPECT_EQ(Command("CALBLACK GET RAWFRAME OPEN").section(' ', 1, 1), QString("0x02"));

    // Measured with the calibrations just made, patches read their truth.
    for (const char* patch : {"TCS01", "TCS07", "TCS13", "TCS15"})
    {
        Scene("MEAS", patch);
        const Curve truth = Truth();
        if (Measure())
            ExpectNearTruth(Refls(), truth, 0.5, 0.2, patch);
    }

    // The set complete: the plaque under the measuring port, a factory plaque run.
    ASSERT_NO_FATAL_FAILURE(Scene("MEAS", "plaque"));
    const QJsonArray truth = Control(R"({"op": "truth.get"})").value("curve").toArray();
    ASSERT_EQ(truth.size(), 31);
    EXPECT_EQ(RunOnceWarm("CALPLAQUE GENERATE FACTORY"), QString("CALPLAQUE 0x05 1000 30000"));
    EXPECT_EQ(Finish("CALPLAQUE"), QString("CALPLAQUE 0x00"));
    const QStringList plaque = Command("CALPLAQUE GET WHITE").split(' ').mid(2);
    ASSERT_EQ(plaque.size(), 31);
    for (int i = 0; i < 31; ++i)
        EXPECT_NEAR(plaque[i].toDouble(), truth[i].toDouble(), 0.5) << 400 + 10 * i;

    // Started without FORCE, the white calibration asks the slider, which has
    // no references on this root and cannot decide (0xBA): refused after it
    // dropped all three.
    EXPECT_EQ(RunOnceWarm("CALWHITE RUN"), QString("CALWHITE 0xBA"));
    EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 WHITE SIDESENSOR"));
}

TEST_F(CalibrationBlackBoxTest, MissingFactoryCubesFailTheRuns)
{
    ProvisionedRoot::WriteFactoryCubes(TempRoot::Path());
    QFile::remove(TempRoot::Path() + "/factory/calblackcube.bin");
    BootProvisioned();
    Scene("CAL");
    EXPECT_EQ(RunOnceWarm("CALWHITE RUN FORCE"), QString("CALWHITE 0x05 1000 45000"));
    EXPECT_EQ(Finish("CALWHITE"), QString("CALWHITE 0x00"));
    // The side sensor completes, then its chained black finds no factory cube.
    Scene("MEAS");
    EXPECT_EQ(RunOnceWarm("CALSIDESENSOR RUN FORCE"), QString("CALSIDESENSOR 0x05 1000 45000"));
    EXPECT_EQ(Finish("CALSIDESENSOR"), QString("CALSIDESENSOR 0x86"));
    EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 SIDESENSOR"));

    // Without the master black the FOVSS calibration fails the white one,
    // which is left valid with the master white.
    QFile::remove(TempRoot::Path() + "/factory/mastercalblackcube.bin");
    Scene("CAL");
    EXPECT_EQ(RunOnceWarm("CALWHITE RUN FORCE"), QString("CALWHITE 0x05 1000 45000"));
    EXPECT_EQ(Finish("CALWHITE"), QString("CALWHITE 0xB4"));
    EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 SIDESENSOR"));
}

// A factory file the reader cannot parse is reported and kept at boot; the
// first calibrations then save the store whole over it, with what it held.
TEST_F(CalibrationBlackBoxTest, TheFirstCalibrationsAfterAReportedDamageSaveTheStore)
{
    // A unit as provisioning leaves it: started, with the slider's references.
    ProvisionedRoot::WriteFactoryCubes(TempRoot::Path());
    BootProvisioned();
    ASSERT_NO_FATAL_FAILURE(MakeSliderReferences());
    m_Host.reset();
    ASSERT_EQ(m_Fw.Terminate(), 0);
    const QString path = TempRoot::Path() + "/factory/factorymanager.ini";
    QMap<QString, QVariant> provisioned;
    {
        QSettings sound(path, QSettings::IniFormat);
        for (const QString& key : sound.allKeys())
            provisioned.insert(key, sound.value(key));
    }
    ASSERT_TRUE(provisioned.contains("CWL_550"));
    // An unclosed section header at the end.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("\n[General\n");
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray damaged = file.readAll();
    file.close();

    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_TRUE(WaitForBootLearn(*m_Host));
    // Reported once; nothing the boot saves fails.
    const QString reported = Command("ERROR GET");
    EXPECT_TRUE(reported.contains("Factory data file " + path + " is damaged")) << reported.toStdString();
    EXPECT_FALSE(reported.contains("could not be saved")) << reported.toStdString();
    QFile kept(path + ".damaged");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    ASSERT_EQ(Command("ERROR CLEAR"), QString("ERROR 0x00"));
    Scene("CAL");
    EXPECT_EQ(RunOnceWarm("CALWHITE RUN FORCE"), QString("CALWHITE 0x05 1000 45000"));
    EXPECT_EQ(Finish("CALWHITE"), QString("CALWHITE 0x00"));
    Scene("MEAS");
    EXPECT_EQ(RunOnceWarm("CALSIDESENSOR RUN FORCE"), QString("CALSIDESENSOR 0x05 1000 45000"));
    EXPECT_EQ(Finish("CALSIDESENSOR"), QString("CALSIDESENSOR 0x00"));
    const QString errors = Command("ERROR GET");
    EXPECT_FALSE(errors.contains("could not be saved")) << errors.toStdString();

    // The saved file parses and holds every key the damaged one held; the
    // filters' centres, which no calibration changes, as they were.
    {
        QSettings saved(path, QSettings::IniFormat);
        EXPECT_EQ(saved.status(), QSettings::NoError);
        for (auto it = provisioned.cbegin(); it != provisioned.cend(); ++it)
        {
            EXPECT_TRUE(saved.contains(it.key())) << it.key().toStdString();
            if (it.key().startsWith("CWL_"))
            {
                EXPECT_EQ(saved.value(it.key()), it.value()) << it.key().toStdString();
            }
        }
    }
    ASSERT_TRUE(QFile::remove(path + ".damaged"));
    ASSERT_NO_FATAL_FAILURE(Restart());
    EXPECT_FALSE(Command("ERROR GET").contains("is damaged"));
    EXPECT_FALSE(QFile::exists(path + ".damaged"));
}
