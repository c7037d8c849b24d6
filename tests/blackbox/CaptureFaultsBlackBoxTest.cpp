// A calibrated unit over TCP after capture faults and after changes of the
// raw window and bin/skip: the operation a fault hits fails with its status,
// the next frame and the next measurement work and read the simulated
// world's truth; region lists follow the grey image they cut.

#include "blackbox/CalibratedHost.h"

#include <QStringList>

#include <string>

namespace
{
class CaptureFaultsBlackBoxTest : public CalibratedHost
{
protected:
    void SetUp() override
    {
        CalibratedHost::SetUp();
        BootProvisioned(true);
        Calibrate();
        ASSERT_FALSE(HasFatalFailure());
        Scene("MEAS", "TCS09");
        m_Truth = Truth();
    }
    // The status word of a fresh full frame.
    QString RawImage() { return Command("CAMERA GET RAWIMAGE").section(' ', 0, 1); }
    static void ControlOk(const char* line)
    {
        const QJsonObject answer = Control(line);
        ASSERT_TRUE(answer.value("ok").toBool())
            << line << " " << QJsonDocument(answer).toJson().toStdString();
    }
    static int FramesMade() { return Control(R"({"op": "camera.get"})").value("frames").toInt(); }
    // Low power, long enough for the lamps to cool to the ambient, and full
    // power again. Low power takes no vitals; back in full power the hardware
    // monitor checks the heaters' tolerance once a second while the heat-up
    // lasts, seconds of the instrument's time: the switch runs on the
    // instrument's own clock, so that the checks meet it as on the instrument
    // (at the world's usual speed the heat-up may fall between two of them).
    void PowerCycleWithColdLamps()
    {
        ASSERT_EQ(Command("POWER SET LOWPOWER"), QString("POWER 0x00 100 60000"));
        ASSERT_EQ(Finish("POWER"), QString("POWER 0x00"));
        ControlOk(R"({"op": "thermal.set", "cold_start": true})");
        const double scale = Control(R"({"op": "time.get"})").value("scale").toDouble();
        ControlOk(R"({"op": "time.set", "scale": 1})");
        ASSERT_EQ(Command("POWER SET FULLPOWER"), QString("POWER 0x00 100 60000"));
        EXPECT_EQ(Finish("POWER"), QString("POWER 0x00"));
        ControlOk(QStringLiteral(R"({"op": "time.set", "scale": %1})").arg(scale).toUtf8().constData());
    }
    // One simple measurement, ended OK and near the truth.
    void MeasuresTheTruth(const std::string& what)
    {
        if (Measure())
            ExpectNearTruth(Refls(), m_Truth, 0.5, 0.2, what);
    }

    Curve m_Truth{};
};

TEST_F(CaptureFaultsBlackBoxTest, AFaultFailsItsOperationAndTheNextOnesWork)
{
    struct Case
    {
        const char* name;
        const char* inject;
        // Injected once the measurement takes frames; otherwise before a raw image.
        bool duringMeasurement;
        const char* fails;
        // A fault that lasts until this clears it; meanwhile every frame fails.
        const char* clear;
        // Low power and back before the next frame: the set-up must work again.
        bool powerCycle;
    };
    const Case cases[] = {
        {"one frame dropped", R"({"op": "camera.set", "drop_frames": 1})", false, "CAMERA 0x4F", nullptr,
         false},
        {"one frame dropped in a measurement", R"({"op": "camera.set", "drop_frames": 1})", true, "MEAS 0x4F",
         nullptr, false},
        {"one frame dropped, then a power cycle", R"({"op": "camera.set", "drop_frames": 1})", false,
         "CAMERA 0x4F", nullptr, true},
        {"one failed dequeue", R"({"op": "camera.set", "dequeue_errors": 1})", false, "CAMERA 0x4F", nullptr,
         false},
        {"three failed dequeues in a measurement", R"({"op": "camera.set", "dequeue_errors": 3})", true,
         "MEAS 0x4F", nullptr, false},
        {"video0 failing until cleared", R"({"op": "fault.set", "device": "video0", "errno": "EIO"})", false,
         "CAMERA 0x4F", R"({"op": "fault.clear", "device": "video0"})", false},
    };
    ASSERT_EQ(Command("SYSTEM STATUS?"), QString("SYSTEM 0x00"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.duringMeasurement)
        {
            const int before = FramesMade();
            ASSERT_EQ(RunOnceWarm("MEAS RUN FORCE SIMPLE").section(' ', 0, 1), QString("MEAS 0x05"));
            ASSERT_TRUE(WaitFor([&] { return FramesMade() >= before + 3; }, 30000));
            ControlOk(c.inject);
            EXPECT_EQ(Finish("MEAS"), QString(c.fails));
        }
        else
        {
            ControlOk(c.inject);
            EXPECT_EQ(RawImage(), QString(c.fails));
        }
        if (c.clear)
        {
            // The grabber cannot be set up again while the device fails.
            EXPECT_EQ(RawImage(), QString("CAMERA 0x4E"));
            EXPECT_EQ(Command("SYSTEM STATUS?"), QString("SYSTEM 0x4E"));
            ControlOk(c.clear);
        }
        if (c.powerCycle)
        {
            ASSERT_NO_FATAL_FAILURE(PowerCycleWithColdLamps());
            // The monitor found the heaters out of their tolerance: the three
            // calibrations have expired, and a measurement asks for the white one.
            EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 WHITE SIDESENSOR"));
            EXPECT_EQ(Command("CALSTATUS GET BLACKCALTIME"), QString("CALSTATUS 0x00 Not calibrated"));
            EXPECT_EQ(RunOnceWarm("MEAS RUN FORCE SIMPLE"), QString("MEAS 0x85"));
            ASSERT_NO_FATAL_FAILURE(Calibrate());
            Scene("MEAS", "TCS09");
        }
        EXPECT_EQ(RawImage(), QString("CAMERA 0x00"));
        EXPECT_EQ(Command("PREVIEW GET RAWIMAGE").section(' ', 0, 1), QString("PREVIEW 0x00"));
        MeasuresTheTruth(c.name);
        EXPECT_EQ(Command("SYSTEM STATUS?"), QString("SYSTEM 0x00"));
    }
    // Nothing left of the faults: the device's queue holds its five buffers.
    const QJsonObject camera = Control(R"({"op": "camera.get"})");
    EXPECT_EQ(camera.value("queued").toInt(), 5) << QJsonDocument(camera).toJson().toStdString();
}

TEST_F(CaptureFaultsBlackBoxTest, RegionListsFollowTheRawWindowAndTheBinSkip)
{
    const QString window = Command("CAMERA GET BORDERS VIEWINGWINDOW").section(' ', 2);
    ASSERT_EQ(window.split(' ').size(), 4) << window.toStdString();

    // The window written while the grey image is 1 x 1, then the full window again.
    for (const QString& command :
         {QString("CAMERA SET BORDERS 0 0 8 8 4"), "CAMERA SET BORDERS VIEWINGWINDOW " + window,
          QString("CAMERA SET BORDERS 0 0 2608 1952 4")})
        ASSERT_EQ(Command(command), QString("CAMERA 0x00")) << command.toStdString();
    EXPECT_EQ(Command("CAMERA GET BORDERS VIEWINGWINDOW"), "CAMERA 0x00 " + window);
    MeasuresTheTruth("window set on a 1 x 1 image");
    Calibrate();
    ASSERT_FALSE(HasFatalFailure());
    Scene("MEAS", "TCS09");
    MeasuresTheTruth("window set on a 1 x 1 image, calibrated again");

    // A window written at full resolution, larger than the grey image at bin/skip 4:
    // kept as written, its list cut to the image.
    for (const char* command :
         {"CAMERA SET BINSKIP 0", "CAMERA SET BORDERS VIEWINGWINDOW 42 3 241 251", "CAMERA SET BINSKIP 4"})
        ASSERT_EQ(Command(command), QString("CAMERA 0x00")) << command;
    EXPECT_EQ(Command("CAMERA GET BORDERS VIEWINGWINDOW"), QString("CAMERA 0x00 42 3 241 251"));
    Calibrate();
    ASSERT_FALSE(HasFatalFailure());
    Scene("MEAS", "TCS09");
    MeasuresTheTruth("window set at bin/skip 0");
}
} // namespace
