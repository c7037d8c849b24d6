// The PREVIEW commands over TCP against the firmware on the simulated board:
// the default window, scale and exposure, the three image payloads checked
// against the camera's noiseless truth, rows reversed on the instrument's
// back, streaming with the preview lamps and its watchdog, the pause
// around an operation, and a capture device whose dequeues all fail.
#include "blackbox/InstrumentHost.h"
#include "protocol/BCP.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QPoint>
#include <QThread>

#include <cmath>
#include <cstring>
#include <unistd.h>

namespace
{
constexpr int SIDE = 328;

class PreviewBlackBoxTest : public InstrumentHost
{
protected:
    // Every case takes frames or starts an operation at once: not while the
    // boot's own operation pauses the preview.
    void Boot()
    {
        ASSERT_NO_FATAL_FAILURE(InstrumentHost::Boot());
        WaitForBootOperations();
    }
    QByteArray Image(const char* word)
    {
        const SCP answer = AskPacket(*m_Host, QStringLiteral("PREVIEW GET %1").arg(word));
        EXPECT_EQ(answer.GetStatus(), STATUS_OK) << word;
        return answer.GetBinary();
    }
    // The RAWIMAGE payload's pixel (x, y): after height and width, 16 bits each.
    static uint16_t Pixel(const QByteArray& raw, int x, int y)
    {
        uint16_t value = 0;
        std::memcpy(&value, raw.constData() + 8 + 2 * (y * SIDE + x), 2);
        return value;
    }
    static double Mean(const QByteArray& raw, int left, int top, int side)
    {
        double sum = 0.0;
        for (int y = top; y < top + side; ++y)
            for (int x = left; x < left + side; ++x)
                sum += Pixel(raw, x, y);
        return sum / (side * side);
    }
    // The noiseless mean of the four Bayer colours over a square of the raw frame.
    static double TrueMean(int left, int top, int side)
    {
        double sum = 0.0;
        for (int channel = 0; channel < 4; ++channel)
            sum +=
                Control(
                    QStringLiteral(
                        R"({"op": "camera.oracle", "left": %1, "top": %2, "width": %3, "height": %3, "channel": %4})")
                        .arg(left)
                        .arg(top)
                        .arg(side)
                        .arg(channel)
                        .toUtf8())
                    .value("mean")
                    .toDouble();
        return sum / 4;
    }
    // Lamp 1 to 3 as (enabled, white output, blue output).
    static std::vector<std::tuple<bool, double, double>> Lamps()
    {
        std::vector<std::tuple<bool, double, double>> lamps;
        for (const QJsonValue& value : Control(R"({"op": "lamps.get"})").value("lamps").toArray())
        {
            const QJsonObject lamp = value.toObject();
            lamps.emplace_back(lamp.value("enable").toBool(), lamp.value("white").toDouble(),
                               lamp.value("blue").toDouble());
        }
        return lamps;
    }
    static void ExpectPreviewLamps()
    {
        for (const auto& [enabled, white, blue] : Lamps())
        {
            EXPECT_TRUE(enabled);
            EXPECT_NEAR(white, 0.05, 0.001);
            EXPECT_EQ(blue, 0.0);
        }
    }
    // The firmware process's user and system time in seconds.
    double CpuSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_Fw.ProcessId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1.0;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
    }
    static void ExpectDark()
    {
        for (const auto& [enabled, white, blue] : Lamps())
        {
            EXPECT_FALSE(enabled);
            EXPECT_EQ(white, 0.0);
            EXPECT_EQ(blue, 0.0);
        }
    }
};
} // namespace

TEST_F(PreviewBlackBoxTest, WindowScaleExposureAndWords)
{
    Boot();
    const struct
    {
        const char* command;
        const char* answer;
    } forms[] = {
        {"PREVIEW GET BORDERS", "PREVIEW 0x00 160 78 328 328"},
        {"PREVIEW GET PIXELSPERMM", "PREVIEW 0x00 23.0000"},
        {"PREVIEW GET EXPOSURE", "PREVIEW 0x00 0.0125"},
        {"PREVIEW GET STREAMING", "PREVIEW 0x00 OFF"},
        {"preview get borders", "PREVIEW 0x00 160 78 328 328"},
        {"PREVIEW GET SIZE", "PREVIEW 0x01"},
        {"PREVIEW GET", "PREVIEW 0x03"},
        {"PREVIEW GET BORDERS 1", "PREVIEW 0x03"},
        {"PREVIEW SET STREAMING MAYBE", "PREVIEW 0x02"},
        {"PREVIEW SET EXPOSURE 0.1", "PREVIEW 0x02"},
        {"PREVIEW SET STREAMING", "PREVIEW 0x03"},
        // Refused before anything switches: streaming stays off.
        {"PREVIEW SET STREAMING ON 1", "PREVIEW 0x03"},
        {"PREVIEW GET STREAMING", "PREVIEW 0x00 OFF"},
    };
    for (const auto& form : forms)
        EXPECT_EQ(Command(form.command), form.answer) << form.command;
    ExpectDark();
    // Not streaming: lit for the grab only.
    EXPECT_EQ(Image("RAWIMAGE").size(), 215176);
    ExpectDark();

    // User level suffices; low power refuses both verbs.
    CommandClient user;
    ASSERT_TRUE(user.Connect("127.0.0.1", m_Fw.TcpPort()));
    EXPECT_EQ(Ask(user, "PREVIEW SET STREAMING OFF"), "PREVIEW 0x00");
    ASSERT_EQ(Command("POWER SET LOWPOWER"), "POWER 0x00 100 60000");
    ASSERT_TRUE(WaitFor([&] { return Command("POWER GET") == "POWER 0x00 LOWPOWER"; }, 20000));
    EXPECT_EQ(Command("PREVIEW GET BORDERS"), "PREVIEW 0x5F");
    EXPECT_EQ(Command("PREVIEW SET STREAMING ON"), "PREVIEW 0x5F");
}

TEST_F(PreviewBlackBoxTest, ImagesShowTheWindowAndAreUpsideDownOnTheBack)
{
    Boot();
    // Dark frames without noise hold still: each Bayer colour at its own
    // preview offset, the same in every frame, so frames compare exactly.
    ASSERT_TRUE(Control(R"({"op": "camera.set", "noise": 0})").value("ok").toBool());
    for (int lamp = 1; lamp <= 3; ++lamp)
        ASSERT_EQ(Command(QStringLiteral("PARAM SET PREVIEWILLUMINTENSITYWHITE%1 0").arg(lamp)),
                  "PARAM 0x00");
    const QByteArray normal = Image("RAWIMAGE");
    ASSERT_EQ(normal.size(), 215176);
    uint32_t height = 0, width = 0;
    std::memcpy(&height, normal.constData(), 4);
    std::memcpy(&width, normal.constData() + 4, 4);
    EXPECT_EQ(height, uint32_t(SIDE));
    EXPECT_EQ(width, uint32_t(SIDE));
    // The window's own pixels of the raw frame, at (160, 78); rounding keeps
    // each square within half a count of the truth.
    for (const QPoint& at : {QPoint(0, 0), QPoint(300, 300), QPoint(154, 40)})
        EXPECT_NEAR(Mean(normal, at.x(), at.y(), 20), TrueMean(160 + at.x(), 78 + at.y(), 20), 0.5) << at.x();

    // The colour forms: one triple per Bayer cell (after height and width),
    // and a bitmap of the same cells.
    EXPECT_EQ(Image("COLORIMAGE").size(), 8 + 3 * (SIDE / 2) * (SIDE / 2));
    const QByteArray bmp = Image("BMP");
    EXPECT_TRUE(bmp.startsWith("BM"));
    EXPECT_GE(bmp.size(), 54 + 3 * (SIDE / 2) * (SIDE / 2));

    Pose("BACK");
    const QByteArray back = Image("RAWIMAGE");
    ASSERT_EQ(back.size(), normal.size());
    // Reversed rows bring the other colour row to the top.
    int differing = 0;
    for (int y = 0; y < SIDE; ++y)
    {
        differing += Pixel(normal, 0, y) != Pixel(normal, 0, SIDE - 1 - y);
        for (int x = 0; x < SIDE; x += 7)
            ASSERT_EQ(Pixel(back, x, y), Pixel(normal, x, SIDE - 1 - y)) << x << " " << y;
    }
    EXPECT_GT(differing, 0) << "the frame must not be symmetric for this check";
}

TEST_F(PreviewBlackBoxTest, StreamingLightsThePreviewLampsUntilTheWatchdogEndsIt)
{
    Boot();
    // The shortest watchdog: the host's silence is timed on the host's clock.
    ASSERT_EQ(Command("PARAM SET PREVIEWWATCHDOGTIMEOUT 10"), "PARAM 0x00");
    QElapsedTimer since;
    EXPECT_EQ(Command("PREVIEW SET STREAMING on"), "PREVIEW 0x00");
    since.start();
    EXPECT_EQ(Command("PREVIEW GET STREAMING"), "PREVIEW 0x00 ON");
    ExpectPreviewLamps();
    // A frame from the stream, and a second one later.
    EXPECT_EQ(Image("RAWIMAGE").size(), 215176);
    EXPECT_EQ(Control(R"({"op": "camera.get"})").value("noise").toInt(), 1);
    const int before = Control(R"({"op": "camera.get"})").value("frames").toInt();
    ASSERT_TRUE(WaitFor(
        [&] { return Control(R"({"op": "camera.get"})").value("frames").toInt() > before + 5; }, 5000));

    // An image request 6 s in keeps the stream alive past the first 10 s.
    ASSERT_TRUE(WaitFor([&] { return since.elapsed() >= 6000; }, 7000));
    // Taken before the request: the watchdog starts again when it comes, and
    // the answer, a frame made on a busy host, may follow long after.
    const qint64 stroked = since.elapsed();
    EXPECT_EQ(Image("BMP").isEmpty(), false);
    ASSERT_TRUE(WaitFor([&] { return since.elapsed() >= 11000; }, 6000));
    EXPECT_EQ(Command("PREVIEW GET STREAMING"), "PREVIEW 0x00 ON");
    // GET STREAMING is no request for an image: the watchdog ends it 10 s after the last one.
    ASSERT_TRUE(WaitFor([&] { return Command("PREVIEW GET STREAMING") == "PREVIEW 0x00 OFF"; }, 8000, 100));
    EXPECT_GE(since.elapsed() - stroked, 9500);
    ExpectDark();
}

TEST_F(PreviewBlackBoxTest, AnOperationPausesStreamingAndItResumesAfter)
{
    Boot();
    EXPECT_EQ(Command("PREVIEW SET STREAMING ON"), "PREVIEW 0x00");
    EXPECT_TRUE(Command("MOTOR HOME").startsWith("MOTOR 0x05"));
    EXPECT_EQ(Command("PREVIEW GET STREAMING"), "PREVIEW 0x00 OFF");
    EXPECT_EQ(Command("PREVIEW GET RAWIMAGE"), "PREVIEW 0x11");
    // Marked only: the lamps and the stream wait for the operation's end.
    EXPECT_EQ(Command("PREVIEW SET STREAMING ON"), "PREVIEW 0x00");
    EXPECT_EQ(Command("PREVIEW GET STREAMING"), "PREVIEW 0x00 OFF");
    ASSERT_TRUE(WaitFor([&] { return !Command("MOTOR DONE?").startsWith("MOTOR 0x05"); }, 30000));
    ASSERT_TRUE(WaitFor([&] { return Command("PREVIEW GET STREAMING") == "PREVIEW 0x00 ON"; }, 3000));
    ExpectPreviewLamps();
    EXPECT_EQ(Image("RAWIMAGE").size(), 215176);

    // Switched off during an operation, it stays off after it.
    EXPECT_TRUE(Command("MOTOR HOME").startsWith("MOTOR 0x05"));
    EXPECT_EQ(Command("PREVIEW SET STREAMING OFF"), "PREVIEW 0x00");
    ASSERT_TRUE(WaitFor([&] { return !Command("MOTOR DONE?").startsWith("MOTOR 0x05"); }, 30000));
    EXPECT_EQ(Command("PREVIEW GET STREAMING"), "PREVIEW 0x00 OFF");
    ExpectDark();
}

TEST_F(PreviewBlackBoxTest, AFailingDeviceCostsLittleWhileItStreamsAndOtherHostsAreAnswered)
{
    Boot();
    CommandClient other;
    ASSERT_TRUE(other.Connect("127.0.0.1", m_Fw.TcpPort())) << other.ErrorString().toStdString();
    EXPECT_EQ(Command("PREVIEW SET STREAMING ON"), "PREVIEW 0x00");
    // The stream's frames come once the boot's own operations are over.
    QByteArray streamed;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            const SCP answer = AskPacket(*m_Host, "PREVIEW GET RAWIMAGE");
            streamed = answer.GetBinary();
            return answer.GetStatus() == STATUS_OK;
        },
        30000));
    ASSERT_EQ(streamed.size(), 215176);
    ASSERT_TRUE(Control(R"({"op": "camera.set", "dequeue_errors": 1000000000})").value("ok").toBool());

    // A grab that spun on the failing dequeues would take a whole core for
    // as long as the stream runs: the bound is far from both.
    const double cpuBefore = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(3000);
    const double streamingShare = (CpuSeconds() - cpuBefore) / (wall.nsecsElapsed() / 1e9);
    EXPECT_LT(streamingShare, 0.5);
    EXPECT_EQ(Command("PREVIEW GET STREAMING"), "PREVIEW 0x00 ON");

    // Each frame request fails with its status, and the other host is
    // answered beside it; the failing grab gives up, it does not spin for
    // the whole wait of a frame (a second of a core each).
    const int requests = 10;
    const double cpuFirst = CpuSeconds();
    for (int i = 0; i < requests; ++i)
    {
        ASSERT_TRUE(
            m_Host->SendRaw(WrapBCP(CommandClient::ComposeCommand("CAMERA GET RAWIMAGE", QByteArray()))));
        EXPECT_EQ(Ask(other, "ACCESS GET level"), "ACCESS 0x00 user");
        SCP answer;
        ASSERT_TRUE(m_Host->ReadAnswer(&answer));
        EXPECT_EQ(answer.GetStatus(), STATUS_CAMERA_BAD_CAPTURE_ERROR);
    }
    EXPECT_LT((CpuSeconds() - cpuFirst) / requests, 0.25);

    // The device works again: the next frame request works, and the stream
    // goes on with new frames.
    ASSERT_TRUE(Control(R"({"op": "camera.set", "dequeue_errors": 0})").value("ok").toBool());
    EXPECT_EQ(Command("CAMERA GET RAWIMAGE").section(' ', 0, 1), "CAMERA 0x00");
    EXPECT_TRUE(WaitFor([&] { return Image("RAWIMAGE") != streamed; }, 5000));
    const QByteArray next = Image("RAWIMAGE");
    EXPECT_TRUE(WaitFor([&] { return Image("RAWIMAGE") != next; }, 5000));
    EXPECT_EQ(Command("PREVIEW GET STREAMING"), "PREVIEW 0x00 ON");
    EXPECT_EQ(Command("SYSTEM STATUS?").section(' ', 0, 1), "SYSTEM 0x00");
}
