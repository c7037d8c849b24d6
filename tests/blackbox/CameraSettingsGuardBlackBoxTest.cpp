// Another host's camera settings while a host calibrates and measures on a
// calibrated unit, one row per setting that frames are taken with or results
// made from: a change that would land under a running calibration or
// measurement is refused with STATUS_OP_IN_PROGRESS and changes nothing, one
// between them is taken and followed, and every calibration and measurement
// ends OK and reads the world's truth.

#include "blackbox/CalibratedHost.h"

#include <QRegularExpression>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A host at developer level (the region calibration's file form wants it);
// null, with the failure recorded, when there is none.
std::unique_ptr<CommandClient> DeveloperHost(quint16 port)
{
    auto client = std::make_unique<CommandClient>();
    if (!client->Connect("127.0.0.1", port))
    {
        ADD_FAILURE() << client->ErrorString().toStdString();
        return nullptr;
    }
    const QString access = Ask(*client, "ACCESS SET level developer test-dev-pw");
    if (access != QLatin1String("ACCESS 0x00"))
    {
        ADD_FAILURE() << access.toStdString();
        return nullptr;
    }
    return client;
}

class CameraSettingsGuardBlackBoxTest : public CalibratedHost
{
protected:
    void SetUp() override
    {
        CalibratedHost::SetUp();
        BootProvisioned(true);
        Calibrate();
        ASSERT_FALSE(HasFatalFailure());
        m_Other = DeveloperHost(m_Fw.TcpPort());
        ASSERT_TRUE(m_Other);
    }
    // The frames the world's sensor has made.
    static int Frames() { return Control(R"({"op": "camera.get"})").value("frames").toInt(); }

    std::unique_ptr<CommandClient> m_Other;
};

// One camera setting that frames are taken with, or results made from.
struct Setting
{
    const char* command; // %1: the value
    // The changing host's two values in turn; the second is what the
    // operations start with.
    const char* values[2];
    // What would land under an operation (the first value when none is given).
    const char* under = nullptr;
    // The unit's own value, which the row leaves (the second when none is given).
    const char* unit = nullptr;
    // Taken, it answers the missing file's status (the region calibration's file form).
    bool missingFile = false;
};

// Sends a setting's change on its own connection, the two values in turn,
// every period until stopped, and keeps each answer.
class Changer
{
public:
    Changer(quint16 port, const Setting& setting) : m_Port(port), m_Setting(setting) {}
    ~Changer() { Stop(); }
    void Start()
    {
        m_Thread = std::thread(
            [this]
            {
                const std::unique_ptr<CommandClient> client = DeveloperHost(m_Port);
                for (int i = 0; client && !m_Stop.load(); ++i)
                {
                    Keep(Ask(*client, QString(m_Setting.command).arg(m_Setting.values[i % 2])));
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_PeriodMs.load()));
                }
            });
    }
    void SetPeriod(int ms) { m_PeriodMs.store(ms); }
    void Stop()
    {
        m_Stop.store(true);
        if (m_Thread.joinable())
            m_Thread.join();
    }
    std::vector<QString> Answers()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Answers;
    }

private:
    void Keep(const QString& answer)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Answers.push_back(answer);
    }

    const quint16 m_Port;
    const Setting m_Setting;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_PeriodMs{200};
    std::thread m_Thread;
    std::mutex m_Lock;
    std::vector<QString> m_Answers;
};

TEST_F(CameraSettingsGuardBlackBoxTest, NoCameraSettingChangesUnderACalibrationOrMeasurement)
{
    const Setting settings[] = {
        // Between operations the measurement's gain and offset and the sensor's blue gain
        // register (at the measurement's blue gain) keep one value: a measurement with 2.7 times
        // the blue gain of its white calibration, whose exposures were found for the lower gain,
        // is off the truth, and so is one under a sensor gain the firmware does not know of.
        {"CAMERA SET GAINMEASURE BLUE %1", {"11", "11"}, "30", "18"},
        {"CAMERA SET OFFSETMEASURE BLUE %1", {"52", "52"}, "40", "46"},
        {"CAMERA SET REGISTER 44 %1", {"18", "18"}, "30"},
        {"CAMERA SET GAIN BLUE %1", {"30", "18"}},
        {"CAMERA SET OFFSET BLUE %1", {"52", "46"}},
        {"CAMERA SET GAINPREVIEW BLUE %1", {"30", "18"}},
        {"CAMERA SET OFFSETPREVIEW BLUE %1", {"52", "46"}},
        {"CAMERA SET PREVIEWEXPOSURE %1", {"0.0150", "0.0125"}},
        {"CAMERA SET EXPOSURE %1", {"0.1000", "0.1437"}},
        {"CAMERA SET PIXELSPERMM %1", {"11.6", "11.5"}},
        {"CAMERA SET BORDERS VIEWINGWINDOW %1", {"64 23 198 198", "63 22 200 200"}},
        // The side sensors' areas, the raw window and bin/skip are set to what they hold between
        // operations (the lists, the sensor and the capture are made anew all the same): a
        // calibration made with other side-sensor areas does not fit a measurement.
        {"CAMERA SET BORDERS FOVSSLEFT %1", {"5 75 35 98", "5 75 35 98"}, "6 76 34 96"},
        {"CAMERA SET BORDERS FOVSSRIGHT %1", {"288 75 25 98", "288 75 25 98"}, "289 76 24 96"},
        {"CAMERA SET BORDERS %1", {"0 0 2608 1952 4", "0 0 2608 1952 4"}},
        {"CAMERA SET BINSKIP %1", {"4", "4"}},
        {"FILTER SET MEASEXPOSURE 550 %1", {"0.1300", "0.1439"}},
        {"FILTER SET LAMPOFFEXPOSURE 550 %1", {"0.1300", "0.1439"}},
        // Refused before the file is read; taken, it reads a file that is not there.
        {"CAMERA CALIBRATE ROI DEV %1", {"none.bin", "none.bin"}, nullptr, nullptr, true},
    };
    int row = 0;
    for (const Setting& s : settings)
    {
        SCOPED_TRACE(s.command);
        const QString noun = QString(s.command).section(' ', 0, 0);
        const QString refused = noun + " 0x11";
        const QString taken =
            noun + " " + (s.missingFile ? Ask(*m_Other, "FILE GET DEV none.bin").section(' ', 1, 1) : "0x00");
        Changer changer(m_Fw.TcpPort(), s);
        changer.Start();
        // Every 0.2 s during the white calibration and the measurement and every 50 ms during
        // the side sensor's, or the other way round on every other row.
        const int periods[2] = {row % 2 ? 50 : 200, row % 2 ? 200 : 50};
        ++row;
        struct Step
        {
            const char* run;
            const char* slider;
            const char* sample;
            int walk; // frames after its start that put it in its wheel walk
        };
        const Step steps[] = {
            {"CALWHITE RUN FORCE", "CAL", "", 60},
            {"CALSIDESENSOR RUN FORCE", "MEAS", "TCS09", 30},
            {"MEAS RUN FORCE SIMPLE", "MEAS", "TCS09", 30},
        };
        // The value each operation starts with, taken between operations; the other one is what
        // would land under it.
        const QString before = QString(s.command).arg(s.values[1]);
        const QString under = QString(s.command).arg(s.under ? s.under : s.values[0]);
        ASSERT_EQ(Ask(*m_Other, before).section(' ', 0, 1), taken);
        for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
        {
            const Step& step = steps[i];
            const QString opNoun = QString(step.run).section(' ', 0, 0);
            changer.SetPeriod(periods[i % 2]);
            Scene(step.slider, step.sample);
            const int frames = Frames();
            const QString started = RunOnceWarm(step.run);
            ASSERT_EQ(started.section(' ', 0, 1), opNoun + " 0x05");
            ASSERT_TRUE(WaitFor([&] { return Frames() >= frames + step.walk; }, 30000));
            const QString during = Ask(*m_Other, under);
            // Only an answer given while the operation still runs says anything.
            ASSERT_EQ(Command(opNoun + " DONE?"), opNoun + " 0x05") << "answered " << during.toStdString();
            EXPECT_EQ(during, refused);
            ASSERT_EQ(Finish(opNoun), opNoun + " 0x00");
            // Between the operations the change is taken.
            EXPECT_EQ(Ask(*m_Other, before).section(' ', 0, 1), taken);
        }
        ExpectNearTruth(Refls(), Truth(), 0.5, 0.2, s.command);
        changer.Stop();
        // The next row starts from the unit's own value.
        EXPECT_EQ(Ask(*m_Other, QString(s.command).arg(s.unit ? s.unit : s.values[1])).section(' ', 0, 1),
                  taken);
        int refusals = 0;
        for (const QString& answer : changer.Answers())
        {
            if (answer == refused)
                ++refusals;
            else
                EXPECT_EQ(answer.section(' ', 0, 1), taken) << answer.toStdString();
        }
        EXPECT_GE(refusals, 1);
    }
}

// What a host may do between operations stays: the measurement's gain and a
// filter's exposure changed after the calibrations are what the next
// measurement's frames are taken with, and it still reads the truth.
TEST_F(CameraSettingsGuardBlackBoxTest, AChangeBetweenOperationsIsTakenAndFollowed)
{
    Scene("MEAS", "TCS09");
    EXPECT_EQ(Ask(*m_Other, "CAMERA SET GAINMEASURE BLUE 26"), QString("CAMERA 0x00"));
    EXPECT_EQ(Ask(*m_Other, "FILTER SET MEASEXPOSURE 550 0.1300"), QString("FILTER 0x00"));
    ASSERT_TRUE(Measure());
    // The sensor's blue gain register as the world holds it, and the frames' exposure at 550 nm.
    EXPECT_EQ(Control(R"({"op": "camera.get"})").value("registers").toObject().value("0x2c").toInt(), 26);
    EXPECT_EQ(Command("MEAS GET EXPOSURE 550"), QString("MEAS 0x00 0.1300"));
    ExpectNearTruth(Refls(), Truth(), 0.5, 0.2, "after the changes");
}

// A measurement gain raised between the calibrations and a measurement (or a
// side-sensor calibration) past the headroom of the side sensors' strips or
// of a bright sample: the pixels clip at the converter's full scale, so the
// frames no longer say how much light there was. The run answers
// STATUS_CAM_EXPOSURE_ERROR, the error log names the clipped frame and region,
// and nothing of it is offered as good: no curve, no side-sensor scale, no
// valid side-sensor calibration. A modest raise, one just inside the
// headroom and the gain set back are measured within 0.5 % of the truth.
TEST_F(CameraSettingsGuardBlackBoxTest, AGainThatClipsTheFramesFailsTheRunAndKeepsNothing)
{
    struct Row
    {
        const char* run;
        const char* sample;
        const char* colour;
        const char* clips;     // far enough up that the region clips
        const char* region;    // the first region of a frame that clips at that gain
        const char* inside[2]; // up, but inside the headroom: a modest raise and one near its edge
        const char* unit;      // the unit's own measurement gain, which the calibrations were made at
        const char* bands;     // the wavelengths whose gray value holds that colour
    };
    const char* blueBands = "(4[0-9]0|5[0-2]0)";
    const char* redBands = "(5[89]0|6[0-9]0|700)";
    const Row rows[] = {
        // The side sensors' strips clip before a dark sample does.
        {"MEAS RUN FORCE SIMPLE", "TCS09", "BLUE", "40", "the side sensor", {"24", "29"}, "18", blueBands},
        {"MEAS RUN FORCE SIMPLE", "TCS09", "RED", "25", "the side sensor", {"14", "17"}, "10", redBands},
        // A white sample clips before the strips.
        {"MEAS RUN FORCE SIMPLE",
         "flat95",
         "BLUE",
         "30",
         "the measurement window",
         {"24", "29"},
         "18",
         blueBands},
        {"MEAS RUN FORCE SIMPLE",
         "flat95",
         "RED",
         "17",
         "the measurement window",
         {"14", "16"},
         "10",
         redBands},
        {"CALSIDESENSOR RUN FORCE", "TCS09", "BLUE", "40", "the side sensor", {"24", "29"}, "18", blueBands},
    };
    for (const Row& row : rows)
    {
        const QString gain = QStringLiteral("CAMERA SET GAINMEASURE %1 %2").arg(row.colour);
        const QString opNoun = QString(row.run).section(' ', 0, 0);
        const bool sideSensor = opNoun == QLatin1String("CALSIDESENSOR");
        SCOPED_TRACE(std::string(row.run) + " of " + row.sample + " at " + row.colour + " " + row.clips);
        Scene("MEAS", row.sample);
        const QString scales = Ask(*m_Other, "FILTER GET FOVSSCALSCALEMEAS ALL");
        ASSERT_TRUE(scales.startsWith("FILTER 0x00 ")) << scales.toStdString();
        ASSERT_EQ(Command("ERROR CLEAR"), QString("ERROR 0x00"));
        ASSERT_EQ(Ask(*m_Other, gain.arg(row.clips)), QString("CAMERA 0x00"));

        const QString started = RunOnceWarm(row.run);
        ASSERT_EQ(started.section(' ', 0, 1), opNoun + " 0x05") << started.toStdString();
        EXPECT_EQ(Finish(opNoun), opNoun + " 0x5D");
        const QString errors = Command("ERROR GET");
        const QRegularExpressionMatch line =
            QRegularExpression(
                QStringLiteral("Frame at %1 nm clipped: ([0-9]+) of ([0-9]+) pixels of %2 at full scale")
                    .arg(row.bands, QRegularExpression::escape(row.region)))
                .match(errors);
        ASSERT_TRUE(line.hasMatch()) << errors.toStdString();
        // A clipped region: far more than a hot pixel or two of its pixels.
        EXPECT_GT(line.captured(2).toLongLong() * 100, line.captured(3).toLongLong()) << errors.toStdString();
        EXPECT_LE(line.captured(2).toLongLong(), line.captured(3).toLongLong());
        if (sideSensor)
        {
            // Neither its scales nor its validity are kept.
            EXPECT_EQ(Ask(*m_Other, "FILTER GET FOVSSCALSCALEMEAS ALL"), scales);
            const QString state = Command("CALSTATUS GET");
            EXPECT_TRUE(state.contains(" SIDESENSOR")) << state.toStdString();
            EXPECT_EQ(RunOnceWarm("MEAS RUN FORCE SIMPLE").section(' ', 0, 1), QString("MEAS 0x88"));
        }
        else
        {
            for (const char* read : {"MEAS GET REFLS", "MEAS GET SIMPLE"})
                EXPECT_EQ(Command(read), QString("MEAS 0x5D")) << read;
        }

        // Inside the headroom, and back at the unit's own gain, the runs read the truth.
        for (const char* value : {row.inside[0], row.inside[1], row.unit})
        {
            ASSERT_EQ(Ask(*m_Other, gain.arg(value)), QString("CAMERA 0x00"));
            if (sideSensor)
            {
                ASSERT_EQ(RunOnceWarm(row.run).section(' ', 0, 1), opNoun + " 0x05");
                ASSERT_EQ(Finish(opNoun), opNoun + " 0x00") << value;
                EXPECT_EQ(Command("CALSTATUS GET").section(' ', 0, 1), QString("CALSTATUS 0x00"));
            }
            ASSERT_TRUE(Measure()) << value;
            ExpectNearTruth(Refls(), Truth(), 0.5, 0.2, std::string(row.colour) + " " + value);
        }
    }
}
} // namespace
