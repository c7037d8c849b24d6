// The CAMERA commands, the camera calibrations and the wheel's learning in a
// firmware process on the simulated head; results are compared with the
// simulated world's geometry and sensor truth.

#include "blackbox/InstrumentHost.h"
#include "sim/board/chips/SimSamples.h"
#include "support/Wheel.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtEndian>

#include <cmath>

namespace
{
class CameraCalibrationBlackBoxTest : public InstrumentHost
{
protected:
    void BootProvisioned()
    {
        // The suite shares one root: every test starts from the default camera settings.
        for (const char* name : {"camera.ini", "cameracalroi.bin"})
            QFile::remove(TempRoot::Path() + "/factory/" + name);
        // A learned wheel, so that every homing succeeds.
        ProvisionedRoot::Write(TempRoot::Path());
        ASSERT_NO_FATAL_FAILURE(Boot());
        // The camera's operations wait for the boot's own factory learn to end.
        ASSERT_TRUE(WaitForBootLearn(*m_Host));
    }
    // The simulated lamps are dim: full white, so that the plaque reaches
    // 3200 counts within 30 to 60 ms.
    void BrightLamps()
    {
        for (const char* lamp : {"1", "2", "3"})
            ASSERT_EQ(Command(QString("PARAM SET PREVIEWILLUMINTENSITYWHITE%1 100").arg(lamp)), "PARAM 0x00");
        ASSERT_EQ(Command("PARAM SET CAMERAGAINCALIBRATIONMEASINTENSITYWHITE 100"), "PARAM 0x00");
    }
    static void Scene(const QByteArray& scene)
    {
        ASSERT_TRUE(Control(R"({"op": "scene.set", "scene": )" + scene + "}").value("ok").toBool())
            << scene.data();
    }
    // Polls DONE? of a noun until the operation ends; its final answer.
    QString Finish(const QString& noun) { return FinishOperation(*m_Host, noun); }
    double Number(const QString& command) { return Command(command).section(' ', 2, 2).toDouble(); }
    QList<int> Numbers(const QString& command)
    {
        QList<int> numbers;
        for (const QString& word : Command(command).split(' ').mid(2))
            numbers << word.toInt();
        return numbers;
    }
    static QByteArray FactoryFile(const char* name)
    {
        QFile file(TempRoot::Path() + "/factory/" + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Where the head's features lie in the grayscale image: 92 sensor pixels per
// mm binned by 4 and halved, about the array's centre (163, 122).
constexpr double P = 11.5;
constexpr double CX = 163.0, CY_AXIS = 122.0;
// Beside the window the right profile's lighter stretch runs from the strip's
// top (-4.25 mm) to the slider hole's top (7.62 - 0.889 mm) at the measuring
// position, with its darker housing gap between: the window centre is the mean
// of the two areas' centres, each taken 1 mm inside.
constexpr double RIGHT_TOP_MM = -4.25 + 1, RIGHT_BOTTOM_MM = 7.62 - 0.889 - 1;
constexpr double CENTRE_MM = (0.0 + (RIGHT_TOP_MM + RIGHT_BOTTOM_MM) / 2) / 2;
constexpr double CY = CY_AXIS + CENTRE_MM * P;
int Gray(double mm, double centre)
{
    return static_cast<int>(std::lround(centre + mm * P));
}
} // namespace

TEST_F(CameraCalibrationBlackBoxTest, CameraCommandForms)
{
    ASSERT_NO_FATAL_FAILURE(BootProvisioned());
    const struct
    {
        const char* command;
        const char* answer;
    } rows[] = {
        {"CAMERA GET REGISTER 0", "CAMERA 0x00 6145"},
        {"CAMERA GET REGISTER 1", "CAMERA 0x00 50"},
        {"CAMERA GET REGISTER 2", "CAMERA 0x00 10"},
        {"CAMERA GET REGISTER 3", "CAMERA 0x00 1951"},
        {"CAMERA GET REGISTER 4", "CAMERA 0x00 2607"},
        {"CAMERA GET BORDERS", "CAMERA 0x00 0 0 2608 1952"},
        {"CAMERA GET BORDERS viewingwindow", "CAMERA 0x00 63 22 200 200"},
        {"CAMERA GET BORDERS 3", "CAMERA 0x00 63 22 200 200"},
        {"CAMERA GET BORDERS 9", "CAMERA 0x02"},
        {"CAMERA GET BORDERS -1", "CAMERA 0x02"},
        {"CAMERA GET BORDERS NOWHERE", "CAMERA 0x03"},
        {"CAMERA GET BINSKIP", "CAMERA 0x00 4"},
        {"CAMERA GET EXPOSURE", "CAMERA 0x00 0.0062"},
        {"CAMERA GET PREVIEWEXPOSURE", "CAMERA 0x00 0.0125"},
        {"CAMERA GET TRIGGER", "CAMERA 0x00 500"},
        {"CAMERA GET GAINMEASURE BLUE", "CAMERA 0x00 18"},
        {"CAMERA GET gainmeasure blue", "CAMERA 0x00 18"},
        {"CAMERA GET OFFSETMEASURE RED", "CAMERA 0x00 41"},
        {"CAMERA GET GAIN PURPLE", "CAMERA 0x00"},
        {"CAMERA GET PIXELSPERMM", "CAMERA 0x00 11.5000"},
        {"CAMERA GET FOO", "CAMERA 0x01"},
        {"CAMERA GET", "CAMERA 0x03"},
        {"CAMERA GET BINSKIP 4", "CAMERA 0x03"},
        {"CAMERA SET FOO 1", "CAMERA 0x02"},
        {"CAMERA SET BINSKIP 1", "CAMERA 0x02"},
        {"CAMERA SET BINSKIP 5", "CAMERA 0x02"},
        {"CAMERA SET GAIN PURPLE 12", "CAMERA 0x02"},
        {"CAMERA SET GAINPREVIEW GREEN2 12", "CAMERA 0x00"},
        {"CAMERA GET GAINPREVIEW GREEN2", "CAMERA 0x00 12"},
        {"CAMERA SET BORDERS FOVSSLEFT 5 75 35 98 2", "CAMERA 0x00"},
        {"CAMERA GET BORDERS FOVSSLEFT", "CAMERA 0x00 5 75 35 98"},
        {"CAMERA SET BORDERS 12 5 75 35 98", "CAMERA 0x02"},
        {"CAMERA SET EXPOSURE 0.00625", "CAMERA 0x00 0.0062"},
        {"CAMERA SET TRIGGER 800", "CAMERA 0x00"},
        {"CAMERA GET TRIGGER", "CAMERA 0x00 800"},
        {"CAMERA CALIBRATE FOO", "CAMERA 0x02"},
        {"CAMERA CALIBRATE GAINS FACTORY SURPLUS", "CAMERA 0x03"},
        {"CAMERA CALIBRATE ROI DEV frame.bin", "CAMERA 0x02"},
        {"CAMERA DONE?", "CAMERA 0x07"},
        {"CAMERA MEASURE FOO", "CAMERA 0x02"},
        {"CAMERA MEASURE FOCUSMETRIC DEV", "CAMERA 0x03"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Command(row.command), row.answer) << row.command;
    // A register write the sensor does not acknowledge is reported.
    ASSERT_TRUE(
        Control(R"({"op": "camera.set", "nack": {"register": 48, "write": 1}})").value("ok").toBool());
    EXPECT_EQ(Command("CAMERA SET REGISTER 48 0"), "CAMERA 0x4E");
    EXPECT_EQ(Command("CAMERA SET REGISTER 48 0"), "CAMERA 0x00");
}

TEST_F(CameraCalibrationBlackBoxTest, FramesAndTheRawWindow)
{
    ASSERT_NO_FATAL_FAILURE(BootProvisioned());
    SCP raw = AskPacket(*m_Host, "CAMERA GET RAWIMAGE");
    ASSERT_EQ(raw.GetStatus(), STATUS_OK);
    const QByteArray rawBytes = raw.GetBinary();
    ASSERT_EQ(rawBytes.size(), 636360);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(rawBytes.constData()), 488u);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(rawBytes.constData() + 4), 652u);
    uint16_t highest = 0;
    for (int i = 8; i < rawBytes.size(); i += 2)
        highest = std::max(highest, qFromLittleEndian<uint16_t>(rawBytes.constData() + i));
    EXPECT_LE(highest, 4095);
    EXPECT_GT(highest, 0);

    EXPECT_EQ(AskPacket(*m_Host, "CAMERA GET COLORIMAGE").GetBinary().size(), 238640);
    const QByteArray bmp = AskPacket(*m_Host, "CAMERA GET BMP").GetBinary();
    ASSERT_GT(bmp.size(), 26);
    EXPECT_EQ(qFromLittleEndian<int32_t>(bmp.constData() + 18), 326);
    EXPECT_EQ(std::abs(qFromLittleEndian<int32_t>(bmp.constData() + 22)), 244);

    EXPECT_EQ(Command("CAMERA SET BORDERS 1 3 2607 1951 4"), "CAMERA 0x00");
    EXPECT_EQ(Command("CAMERA GET BORDERS 0"), "CAMERA 0x00 0 2 2606 1950");
    EXPECT_EQ(Command("CAMERA SET BORDERS 1000 0 2608 1952 2"), "CAMERA 0x00");
    EXPECT_EQ(AskPacket(*m_Host, "CAMERA GET RAWIMAGE").GetBinary().size(), 976 * 1304 * 2 + 8);
}

TEST_F(CameraCalibrationBlackBoxTest, GainCalibrationFindsTheSensorsOffsetsAndKeepsTheFileOnAFailure)
{
    ASSERT_NO_FATAL_FAILURE(BootProvisioned());
    Scene(R"({"type": "head", "slider": "CAL"})");
    BrightLamps();
    EXPECT_EQ(Command("CAMERA CALIBRATE GAINS"), "CAMERA 0x05 100 30000");
    EXPECT_EQ(Command("CAMERA DONE?"), "CAMERA 0x05");
    EXPECT_EQ(Command("CAMERA GET RAWIMAGE"), "CAMERA 0x11") << "no frames while the calibration runs";
    EXPECT_EQ(Finish("CAMERA"), "CAMERA 0x00");
    EXPECT_EQ(Command("CAMERA DONE?"), "CAMERA 0x07");

    // The sensor's black level is 128 at offsets 41, 39, 39, 46 (green 1, green 2, red, blue).
    for (const char* set : {"OFFSETMEASURE", "OFFSETPREVIEW"})
    {
        EXPECT_EQ(Numbers(QString("CAMERA GET %1 GREEN1").arg(set)), QList<int>{41}) << set;
        EXPECT_EQ(Numbers(QString("CAMERA GET %1 GREEN2").arg(set)), QList<int>{39}) << set;
        EXPECT_EQ(Numbers(QString("CAMERA GET %1 RED").arg(set)), QList<int>{39}) << set;
        EXPECT_EQ(Numbers(QString("CAMERA GET %1 BLUE").arg(set)), QList<int>{46}) << set;
    }
    // The measurement keeps only its blue gain.
    for (const char* colour : {"RED", "GREEN1", "GREEN2"})
        EXPECT_EQ(Command(QString("CAMERA GET GAINMEASURE %1").arg(colour)), "CAMERA 0x00 10") << colour;
    const double exposure = Number("CAMERA GET PREVIEWEXPOSURE");
    EXPECT_GE(exposure, 0.030);
    EXPECT_LE(exposure, 0.060);
    for (const char* colour : {"RED", "GREEN1", "GREEN2", "BLUE"})
    {
        const double gain = Number(QString("CAMERA GET GAINPREVIEW %1").arg(colour));
        EXPECT_GE(gain, 10) << colour;
        EXPECT_LE(gain, 63) << colour;
    }

    // Nothing to see: no exposure reaches the range and camera.ini stays as it was.
    const QByteArray before = FactoryFile("camera.ini");
    ASSERT_FALSE(before.isEmpty());
    const QString home = Command("MOTOR GET POSITION");
    Scene(R"({"type": "blank"})");
    EXPECT_EQ(Command("CAMERA CALIBRATE GAINS FACTORY"), "CAMERA 0x05 100 30000");
    EXPECT_EQ(Finish("CAMERA"), "CAMERA 0x5D");
    EXPECT_EQ(FactoryFile("camera.ini"), before);
    EXPECT_EQ(Command("MOTOR GET POSITION"), home) << "the failed calibration homes the wheel";
}

TEST_F(CameraCalibrationBlackBoxTest, RegionCalibrationMeasuresTheHead)
{
    ASSERT_NO_FATAL_FAILURE(BootProvisioned());
    Scene(R"({"type": "head", "slider": "MEAS", "sample": "trap"})");
    BrightLamps();
    ASSERT_EQ(Command("CAMERA SET PREVIEWEXPOSURE 0.04"), "CAMERA 0x00 0.0400");
    EXPECT_EQ(Command("CAMERA CALIBRATE ROI"), "CAMERA 0x05 100 30000");
    EXPECT_EQ(Finish("CAMERA"), "CAMERA 0x00");
    EXPECT_NEAR(Number("CAMERA GET PIXELSPERMM"), 11.5, 0.05);

    // left, top, width, height of each region as the head's geometry places it.
    auto box = [](double x1, double y1, double x2, double y2)
    {
        return QList<int>{Gray(x1, CX), Gray(y1, CY), Gray(x2, CX) - Gray(x1, CX) + 1,
                          Gray(y2, CY) - Gray(y1, CY) + 1};
    };
    const double h = 21.844 / 2;
    const struct
    {
        const char* region;
        QList<int> expected;
    } regions[] = {
        {"VIEWINGWINDOW", {Gray(-10.4902, CX), Gray(-h, CY), Gray(10.4902, CX) - Gray(-10.4902, CX), 251}},
        {"FOVSSLEFT",
         {Gray(-13.5, CX), Gray(-4.25 + 1, CY_AXIS), Gray(-10.4902 - 0.5, CX) - Gray(-13.5, CX) + 1,
          Gray(4.25 - 1, CY_AXIS) - Gray(-4.25 + 1, CY_AXIS) + 1}},
        {"FOVSSRIGHT",
         {Gray(10.4902 + 0.5, CX), Gray(RIGHT_TOP_MM, CY_AXIS), Gray(13.0, CX) - Gray(10.4902 + 0.5, CX) + 1,
          Gray(RIGHT_BOTTOM_MM, CY_AXIS) - Gray(RIGHT_TOP_MM, CY_AXIS) + 1}},
        {"MEASPOSWINDOW", box(11.557 - 1.778, 7.62 - 1.778, 11.557 + 1.778, 7.62 + 1.778)},
        {"CALPOSWINDOW", box(-10.033 - 1.778, 8.2042 - 1.778, -10.033 + 1.778, 8.2042 + 1.778)},
        {"CALPOSHOLE", box(-10.033 - 0.889, 8.2042 - 0.889, -10.033 + 0.889, 8.2042 + 0.889)},
    };
    for (const auto& region : regions)
    {
        const QList<int> got = Numbers(QString("CAMERA GET BORDERS %1").arg(region.region));
        ASSERT_EQ(got.size(), 4) << region.region;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], region.expected[i], 2) << region.region << " " << i;
    }
    const QByteArray file = FactoryFile("cameracalroi.bin");
    EXPECT_EQ(file.size(), 636420);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(file.constData()), 1u);

    // The file form at developer level: the stored frame gives the same regions again.
    const QString window = Command("CAMERA GET BORDERS VIEWINGWINDOW");
    QDir().mkpath(TempRoot::Path() + "/dev");
    ASSERT_TRUE(
        QFile::copy(TempRoot::Path() + "/factory/cameracalroi.bin", TempRoot::Path() + "/dev/frame.bin"));
    ASSERT_EQ(Command("CAMERA SET BORDERS VIEWINGWINDOW 63 22 200 200"), "CAMERA 0x00");
    ASSERT_EQ(Command("ACCESS SET level developer test-dev-pw"), "ACCESS 0x00");
    EXPECT_EQ(Command("CAMERA CALIBRATE ROI DEV Frame.bin"), "CAMERA 0xB7");
    EXPECT_EQ(Command("CAMERA CALIBRATE ROI DEV none.bin").section(' ', 1),
              Command("FILE GET DEV none.bin").section(' ', 1))
        << "the file manager's status passes through";
    EXPECT_EQ(Command("CAMERA CALIBRATE ROI DEV frame.bin"), "CAMERA 0x00");
    EXPECT_EQ(Command("CAMERA GET BORDERS VIEWINGWINDOW"), window);
    EXPECT_EQ(Command("CAMERA MEASURE FOCUSMETRIC DEV frame.bin").section(' ', 1, 1), "0x00");
    ASSERT_EQ(Command("ACCESS SET level factory test-fac-pw"), "ACCESS 0x00");

    // The head's centre 6 mm low: the largest aperture leaves the image, nothing is stored.
    const QByteArray before = FactoryFile("camera.ini");
    Scene(R"({"type": "head", "slider": "MEAS", "sample": "trap", "centre_mm": [0, 6]})");
    EXPECT_EQ(Command("CAMERA CALIBRATE ROI"), "CAMERA 0x05 100 30000");
    EXPECT_EQ(Finish("CAMERA"), "CAMERA 0x56");
    EXPECT_EQ(FactoryFile("camera.ini"), before);
}

TEST_F(CameraCalibrationBlackBoxTest, LearningFindsTheTrueHomeOffset)
{
    {
        // The open position's lamps bright enough that the open slot passes "LEARNWHEELINTENSITYOPEN".
        QSettings factory(TempRoot::Path() + "/factory/factorymanager.ini", QSettings::IniFormat);
        for (const char* channel : {"WHITE", "BLUE"})
            for (const char* lamp : {"ILLUM1", "ILLUM2", "ILLUM3"})
                factory.setValue(QString("MEAS_ILLUM_INTENSITY_%1_%2_OPEN").arg(lamp, channel), 100);
    }
    ASSERT_NO_FATAL_FAILURE(BootProvisioned());
    ASSERT_TRUE(Control(R"({"op": "wheel.set", "home_offset": 80})").value("ok").toBool());
    EXPECT_EQ(Command("MOTOR LEARNWHEEL 1"), "MOTOR 0x03") << "surplus refused before anything starts";
    EXPECT_EQ(Command("MOTOR DONE?"), "MOTOR 0x07");
    EXPECT_EQ(Command("MOTOR LEARNWHEEL"), "MOTOR 0x05 100 60000");
    EXPECT_EQ(Command("MOTOR LEARNWHEEL"), "MOTOR 0x4A");
    EXPECT_EQ(Finish("MOTOR"), "MOTOR 0x00");
    EXPECT_NEAR(Number("MOTOR GET HOMEOFFSET"), 80, 1);
    EXPECT_EQ(Command("MOTOR HOME CHECK"), "MOTOR 0x00 PASSED");
    EXPECT_EQ(Command("MOTOR HOME TEST"), "MOTOR 0x00 PASSED 4 4");
    EXPECT_GT(Number("MOTOR GET IMAGEINTENSITY"), 3000);
}

TEST_F(CameraCalibrationBlackBoxTest, FocusMetricFallsWithBlur)
{
    ASSERT_NO_FATAL_FAILURE(BootProvisioned());
    Scene(R"({"type": "head", "slider": "MEAS", "sample": "plaque", "focus_bar": true, "blur_mm": 0.02})");
    BrightLamps();
    ASSERT_EQ(Command("CAMERA SET PREVIEWEXPOSURE 0.02"), "CAMERA 0x00 0.0200");
    EXPECT_EQ(Command("CAMERA CALIBRATE FOCUSMETRIC"), "CAMERA 0x05 100 30000");
    EXPECT_EQ(Finish("CAMERA"), "CAMERA 0x00");
    const double stored = Number("CAMERA GET FOCUSMETRIC");
    EXPECT_GT(stored, 0.0);
    EXPECT_LT(Number("CAMERA MEASURE FOCUSDELTA"), 0.05 * stored);

    Scene(R"({"type": "head", "slider": "MEAS", "sample": "plaque", "focus_bar": true, "blur_mm": 0.3})");
    const double blurred = Number("CAMERA MEASURE FOCUSMETRIC");
    EXPECT_LT(blurred, 0.8 * stored);
    EXPECT_NEAR(Number("CAMERA MEASURE FOCUSDELTA"), stored - blurred, 0.05 * stored);
}

// The slider's references come from the region calibration (measuring
// position) and the calibration-position reference; the decision then follows
// the scene's slider.
TEST_F(CameraCalibrationBlackBoxTest, SliderPositionFollowsTheSceneAfterTheCalibrations)
{
    QFile::remove(TempRoot::Path() + "/factory/slider.ini");
    QFile::remove(TempRoot::Path() + "/factory/calwhiteopenrawframe.bin");
    ASSERT_NO_FATAL_FAILURE(BootProvisioned());
    EXPECT_EQ(Command("SLIDER GET CALTHRESHOLD"), "SLIDER 0x00 45.0000");
    EXPECT_EQ(Command("SLIDER GET MEASTHRESHOLD"), "SLIDER 0x00 35.0000");
    // The boot's factory learn is an operation: the live forms wait for its end.
    EXPECT_TRUE(WaitFor([&] { return Command("SLIDER GET CALPSNR") != "SLIDER 0x11"; }, 10000));
    EXPECT_EQ(Command("SLIDER GET CALPSNR"), "SLIDER 0xBA") << "no reference yet";

    BrightLamps();
    ASSERT_EQ(Command("CAMERA SET PREVIEWEXPOSURE 0.04"), "CAMERA 0x00 0.0400");
    Scene(R"({"type": "head", "slider": "MEAS", "sample": "trap"})");
    ASSERT_EQ(Command("CAMERA CALIBRATE ROI"), "CAMERA 0x05 100 30000");
    ASSERT_EQ(Finish("CAMERA"), "CAMERA 0x00");
    Scene(R"({"type": "head", "slider": "CAL", "sample": "trap"})");
    ASSERT_EQ(Command("CAMERA CALIBRATE SLIDERCAL"), "CAMERA 0x05 100 30000");
    ASSERT_EQ(Finish("CAMERA"), "CAMERA 0x00");
    ASSERT_EQ(Command("CAMERA CALIBRATE SLIDERMEAS"), "CAMERA 0x05 100 30000");
    ASSERT_EQ(Finish("CAMERA"), "CAMERA 0x00");
    // Both side-sensor areas seen: the measuring position is decided by their edges.
    EXPECT_TRUE(FactoryFile("camera.ini").contains("DETECTION_METHOD_MEAS=1"));

    const struct
    {
        const char* slider;
        const char* position;
    } scenes[] = {{"\"CAL\"", "CAL"},
                  {"\"MEAS\"", "MEAS"},
                  {"0.5", "OTHER"},
                  {"0.1", "OTHER"},
                  // The empty holder is not the plaque the reference shows.
                  {"\"CAL\", \"plaque_holder\": true", "OTHER"}};
    for (const auto& scene : scenes)
    {
        Scene(QByteArray(R"({"type": "head", "sample": "trap", "slider": )") + scene.slider + "}");
        EXPECT_EQ(Command("SLIDER GET POSITION"), QString("SLIDER 0x00 ") + scene.position) << scene.slider;
        EXPECT_EQ(Command("SLIDER GET"), QString("SLIDER 0x00 ") + scene.position) << scene.slider;
        const double cal = Number("SLIDER GET CALPSNR");
        const double meas = Number("SLIDER GET MEASPSNR");
        if (QByteArray(scene.position) == "CAL")
        {
            EXPECT_GE(cal, 30.0);
        }
        else if (QByteArray(scene.position) == "MEAS")
        {
            EXPECT_LT(cal, 30.0);
            EXPECT_GE(meas, 35.0);
        }
    }

    // Every sample of the world is decided at the measuring position, the ones
    // as bright as the strips too: the opening's dark frame shows their edges.
    for (const SimSamples::Entry& sample : SimSamples::Catalogue())
    {
        Scene(QByteArray(R"({"type": "head", "slider": "MEAS", "sample": ")") + sample.name.toUtf8() + "\"}");
        EXPECT_EQ(Command("SLIDER GET POSITION"), "SLIDER 0x00 MEAS") << sample.name.toStdString();
    }

    // The wheel slips out of place: without a home the open position is missed,
    // after a shake the decision homes it first.
    Scene(R"({"type": "head", "sample": "trap", "slider": "CAL"})");
    ASSERT_EQ(Command("SLIDER GET POSITION"), "SLIDER 0x00 CAL");
    ASSERT_TRUE(Control(R"({"op": "wheel.set", "angle": 120})").value("ok").toBool());
    EXPECT_EQ(Command("SLIDER GET POSITION"), "SLIDER 0x00 OTHER") << "a filter, not the open position";
    ASSERT_TRUE(Control(R"({"op": "wheel.set", "angle": 120})").value("ok").toBool());
    // The shake goes on until it is on record: on a loaded host the polls
    // fall anywhere on the simulated shake, and a short one can pass unseen.
    ASSERT_TRUE(Control(R"({"op": "accel.set", "shake_ms": 600000})").value("ok").toBool());
    ASSERT_TRUE(WaitFor([&] { return Command("ACCELEROMETER GET SHAKE") == "ACCELEROMETER 0x00 1"; }, 10000));
    EXPECT_EQ(Command("SLIDER GET POSITION"), "SLIDER 0x00 CAL");
    ASSERT_TRUE(Control(R"({"op": "accel.set", "shake_ms": 0})").value("ok").toBool());

    // A stored frame at developer level decides as the live one did.
    QDir().mkpath(TempRoot::Path() + "/dev");
    QFile::remove(TempRoot::Path() + "/dev/slider.bin");
    ASSERT_TRUE(
        QFile::copy(TempRoot::Path() + "/factory/cameracalroi.bin", TempRoot::Path() + "/dev/slider.bin"));
    ASSERT_EQ(Command("ACCESS SET level developer test-dev-pw"), "ACCESS 0x00");
    EXPECT_EQ(Command("SLIDER GET POSITION DEV slider.bin"), "SLIDER 0x00 MEAS");
    EXPECT_EQ(Command("SLIDER GET POSITION DEV Slider.bin"), "SLIDER 0xB7");
    EXPECT_EQ(Command("SLIDER GET POSITION DEV slider.bin 1"), "SLIDER 0x03");
    ASSERT_EQ(Command("ACCESS SET level user"), "ACCESS 0x00");
    EXPECT_EQ(Command("SLIDER GET POSITION USER f"), "SLIDER 0x02") << "refused before the file is looked at";
    EXPECT_EQ(Command("SLIDER SET CALTHRESHOLD 40"), "SLIDER 0x01") << "factory level";
    ASSERT_EQ(Command("ACCESS SET level factory test-fac-pw"), "ACCESS 0x00");

    // Thresholds: leftovers and bad numbers store nothing; a value survives a restart.
    const struct
    {
        const char* command;
        const char* answer;
    } rows[] = {
        {"SLIDER SET CALTHRESHOLD 41 1", "SLIDER 0x03"},
        {"SLIDER SET CALTHRESHOLD", "SLIDER 0x03"},
        {"SLIDER SET CALTHRESHOLD x", "SLIDER 0x03"},
        {"SLIDER SET FOO 1", "SLIDER 0x02"},
        {"SLIDER GET FOO", "SLIDER 0x02"},
        {"SLIDER GET CALTHRESHOLD 1", "SLIDER 0x03"},
        {"SLIDER GET CALTHRESHOLD", "SLIDER 0x00 45.0000"},
        {"SLIDER SET CALTHRESHOLD 40", "SLIDER 0x00"},
        {"SLIDER SET measthreshold 36.5", "SLIDER 0x00"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Command(row.command), row.answer) << row.command;
    ASSERT_NO_FATAL_FAILURE(Restart());
    // The slider's frames and the homing below wait for the boot's operation.
    WaitForBootOperations();
    EXPECT_EQ(Command("SLIDER GET CALTHRESHOLD"), "SLIDER 0x00 40.0000");
    EXPECT_EQ(Command("SLIDER GET MEASTHRESHOLD"), "SLIDER 0x00 36.5000");
    Scene(R"({"type": "head", "sample": "trap", "slider": "CAL"})");
    BrightLamps();
    ASSERT_EQ(Command("CAMERA SET PREVIEWEXPOSURE 0.04"), "CAMERA 0x00 0.0400");
    EXPECT_EQ(Command("SLIDER GET POSITION"), "SLIDER 0x00 CAL") << "the references are loaded at start-up";

    // While an operation runs the camera and the wheel are its own.
    ASSERT_EQ(Command("MOTOR HOME").section(' ', 1, 1), "0x05");
    EXPECT_EQ(Command("SLIDER GET POSITION"), "SLIDER 0x11");
    EXPECT_EQ(Command("SLIDER GET CALPSNR"), "SLIDER 0x11");
    EXPECT_EQ(Command("SLIDER GET MEASPSNR"), "SLIDER 0x11");
    EXPECT_EQ(Finish("MOTOR"), "MOTOR 0x00");

    // Frames of another size than the references: refused, not compared.
    ASSERT_EQ(Command("CAMERA SET BORDERS 1 3 2607 1951 4"), "CAMERA 0x00");
    EXPECT_EQ(Command("SLIDER GET CALPSNR"), "SLIDER 0xF1");
    EXPECT_EQ(Command("SLIDER GET POSITION"), "SLIDER 0xF1");
}
