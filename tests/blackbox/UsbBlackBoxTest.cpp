// The firmware process over the simulated USB host socket: the same answers
// as over TCP, the pad byte, plugging in and out while TCP keeps answering,
// a prompt shutdown, and hosts that follow each other at once.

#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "protocol/BCP.h"
#include "protocol/FrameScanner.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSettings>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{
class UsbBlackBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString();
        ASSERT_TRUE(m_Fw.LogText().contains(QLatin1String("Connecting USB"))) << m_Fw.LogText().toStdString();
    }

    static QString HostSocket() { return TempRoot::Path() + QStringLiteral("/sim/usb-host.sock"); }

    static QJsonObject Control(const QByteArray& line)
    {
        return ControlClient::AskOnce(ControlClient::SocketPath(TempRoot::Path()), line);
    }

    static bool WaitForUsb(const char* key, const QJsonValue& value)
    {
        return WaitFor([&] { return Control(R"({"op":"usb.state"})").value(QLatin1String(key)) == value; },
                       10000, 5);
    }

    static SCP Ask(CommandClient& client, const QString& text, const QByteArray& binary = QByteArray())
    {
        return AskPacket(client, text, binary);
    }

    FirmwareProcess m_Fw{TempRoot::Path()};
};
} // namespace

TEST_F(UsbBlackBoxTest, AnswersMatchTcpAndTheLinkComesAndGoes)
{
    CommandClient tcp;
    ASSERT_TRUE(tcp.Connect("127.0.0.1", m_Fw.TcpPort())) << tcp.ErrorString().toStdString();
    CommandClient usb;
    ASSERT_TRUE(usb.ConnectLocal(HostSocket())) << usb.ErrorString().toStdString();
    ASSERT_TRUE(m_Fw.WaitForLog(QStringLiteral("ENABLE - Device connected to host")));

    QSettings secrets(TempRoot::Path() + QStringLiteral("/secrets.ini"), QSettings::IniFormat);
    const QString factory = QStringLiteral("ACCESS SET level factory ") +
                            secrets.value(QStringLiteral("FACTORY_PASSWORD")).toString();
    const QString commands[] = {
        "PARAM GET CALWHITETIMEOUT",
        "ACCESS GET level",
        "MOTOR FOO",
        "ERROR GET",
        "TCP GET MASK",
        factory,
        "EEPROM READ 0 64",
        "EEPROM READ 0 256",
        "ACCESS GET level",
    };
    for (const QString& command : commands)
    {
        const SCP overTcp = Ask(tcp, command);
        const SCP overUsb = Ask(usb, command);
        EXPECT_EQ(CommandClient::AnswerText(overUsb), CommandClient::AnswerText(overTcp))
            << command.toStdString();
        EXPECT_EQ(overUsb.GetBinary(), overTcp.GetBinary()) << command.toStdString();
    }
    EXPECT_EQ(Ask(usb, "EEPROM READ 0 256").GetBinary().size(), 256);
    usb.Disconnect();

    // A frame of 64 bytes, then one pad byte: "<53 letters> 0x01" is 58 bytes of payload.
    QLocalSocket raw;
    raw.connectToServer(HostSocket());
    ASSERT_TRUE(raw.waitForConnected(5000));
    const QByteArray noun(53, 'Q');
    raw.write(WrapBCP(noun + " FOO"));
    raw.write(WrapBCP("MOTOR FOO"));
    raw.flush();
    const QByteArray expected = WrapBCP(noun + " 0x01") + QByteArray(1, '\0') + WrapBCP("MOTOR 0x01");
    ASSERT_EQ(WrapBCP(noun + " 0x01").size(), 64);
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < expected.size() && timer.elapsed() < 10000)
    {
        if (raw.bytesAvailable() == 0)
            raw.waitForReadyRead(100);
        got += raw.readAll();
    }
    EXPECT_EQ(got.toHex().toStdString(), expected.toHex().toStdString());
    raw.disconnectFromServer();

    // Plugging in and out while commands flow on both transports.
    for (int i = 0; i < 25; ++i)
    {
        CommandClient host;
        ASSERT_TRUE(host.ConnectLocal(HostSocket())) << i;
        EXPECT_EQ(CommandClient::AnswerText(Ask(host, "MOTOR FOO")), QString("MOTOR 0x01")) << i;
        if (i % 4 == 0)
        {
            EXPECT_TRUE(host.SendRaw(WrapBCP("EEPROM READ 0 256"))); // left before its answer
        }
        EXPECT_EQ(CommandClient::AnswerText(Ask(tcp, "ERROR GET")).left(9), QString("ERROR 0x0")) << i;
        host.Disconnect();
        EXPECT_TRUE(WaitForUsb("host", false)) << i;
    }
    EXPECT_TRUE(WaitForUsb("enabled", false));
    const QJsonObject state = Control(R"({"op":"usb.state"})");
    EXPECT_EQ(state.value("ep0_open").toInt(), 1);
    EXPECT_EQ(state.value("ep1_open").toInt(), 1);
    EXPECT_EQ(state.value("ep2_open").toInt(), 1);

    CommandClient last;
    ASSERT_TRUE(last.ConnectLocal(HostSocket()));
    EXPECT_EQ(CommandClient::AnswerText(Ask(last, "ACCESS GET level")), QString("ACCESS 0x00 user"));
    // A host still plugged in does not hold the shutdown up.
    EXPECT_EQ(m_Fw.Terminate(), 0);
}

namespace
{
struct Replug
{
    const char* name;
    // From the old host's close to the next host's connect, host time; -1:
    // twice the next host's enumeration in host time.
    int gapUs;
    // The function takes no ep0 event from just before the unplug until twice
    // the enumeration time after the next plug: that host is configured meanwhile.
    bool starved;
};

void PrintTo(const Replug& replug, std::ostream* os)
{
    *os << replug.name;
}

class UsbReplugTest : public UsbBlackBoxTest, public ::testing::WithParamInterface<Replug>
{
protected:
    // Simulated milliseconds of a host's enumeration, and host microseconds of it.
    static int EnumerationMs() { return Control(R"({"op":"usb.state"})").value("enumeration_ms").toInt(); }
    static int EnumerationHostUs()
    {
        return int(EnumerationMs() * 1000.0 / Control(R"({"op":"time.get"})").value("scale").toDouble());
    }

    // The next host's ENABLE was queued while the function had taken no
    // event since the unplug (the kernel configures it however late the
    // function is).
    static bool ConfiguredBeforeAnEventWasTaken(double since)
    {
        bool unplugged = false;
        for (const QJsonValue& value : CableEvents(since))
        {
            const QJsonObject event = value.toObject();
            const QString what = event.value("what").toString();
            if (what == QLatin1String("unplug"))
                unplugged = true;
            else if (unplugged && what == QLatin1String("taken"))
                return false;
            else if (unplugged && what == QLatin1String("event") &&
                     event.value("event") == QLatin1String("ENABLE"))
                return true;
        }
        return false;
    }

    // The simulated instant the next host plugged in, after the old one's unplug.
    static double NextPlugSimUs(double since)
    {
        bool unplugged = false;
        for (const QJsonValue& value : CableEvents(since))
        {
            const QJsonObject event = value.toObject();
            const QString what = event.value("what").toString();
            unplugged = unplugged || what == QLatin1String("unplug");
            if (unplugged && what == QLatin1String("plug"))
                return event.value("sim_us").toDouble();
        }
        return 0;
    }

    static double TraceLast()
    {
        return Control(R"({"op":"trace.get","kind":"usb"})").value("last").toDouble();
    }

    static QJsonArray CableEvents(double since)
    {
        return Control(QStringLiteral(R"({"op":"trace.get","kind":"usb","since":%1})")
                           .arg(since, 0, 'f', 0)
                           .toUtf8())
            .value(QLatin1String("events"))
            .toArray();
    }

    // The old host's unplug and the new host's ENABLE are in the trace.
    static bool NextHostEnabled(double since)
    {
        bool unplugged = false;
        for (const QJsonValue& value : CableEvents(since))
        {
            const QJsonObject event = value.toObject();
            unplugged = unplugged || event.value("what") == QLatin1String("unplug");
            if (unplugged && event.value("event") == QLatin1String("ENABLE"))
                return true;
        }
        return false;
    }

    // The cable's events since `since` as the world saw them, one a line.
    static std::string CableTrace(double since)
    {
        std::string lines = "the cable's events (host time in us, the world's trace):\n";
        for (const QJsonValue& value : CableEvents(since))
        {
            const QJsonObject event = value.toObject();
            lines += "  " + QString::number(event.value("t_us").toDouble(), 'f', 0).toStdString() + " " +
                     event.value("what").toString().toStdString();
            if (event.contains("event"))
                lines += " " + event.value("event").toString().toStdString();
            lines += "\n";
        }
        return lines;
    }
};

// A TCP host at factory level asking over and over on its own thread: its
// answers never change with the USB hosts that come and go.
class TcpPoller
{
public:
    TcpPoller(quint16 port, const QString& login) : m_Thread([this, port, login] { Run(port, login); }) {}
    ~TcpPoller() { Stop(); }
    void Stop()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    int Asked() const { return m_Asked.load(); }
    std::string Wrong()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Wrong;
    }

private:
    void Run(quint16 port, const QString& login)
    {
        CommandClient tcp;
        if (!tcp.Connect("127.0.0.1", port) || ::Ask(tcp, login) != QLatin1String("ACCESS 0x00"))
        {
            Note("the TCP host could not log in");
            return;
        }
        const struct
        {
            const char* command;
            const char* answer;
        } asks[] = {{"ACCESS GET level", "ACCESS 0x00 factory"}, {"MOTOR GET POWER", "MOTOR 0x00 ON"}};
        while (!m_Stop)
        {
            for (const auto& ask : asks)
            {
                const QString got = ::Ask(tcp, QLatin1String(ask.command));
                ++m_Asked;
                if (got != QLatin1String(ask.answer))
                    Note(std::string(ask.command) + " over TCP: " + got.toStdString());
            }
        }
    }
    void Note(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Wrong.size() < 2000)
            m_Wrong += what + "\n";
    }

    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Asked{0};
    std::mutex m_Mutex;
    std::string m_Wrong;
    std::thread m_Thread;
};
} // namespace

// A host at factory level leaves with slow and pending commands unanswered
// and the next host plugs in at once: every answer it reads is its own, at
// user level, and none is lost.
TEST_P(UsbReplugTest, TheNextHostGetsOnlyItsOwnAnswersAtUserLevel)
{
    const Replug& replug = GetParam();
    QSettings secrets(TempRoot::Path() + QStringLiteral("/secrets.ini"), QSettings::IniFormat);
    const QString factory = QStringLiteral("ACCESS SET level factory ") +
                            secrets.value(QStringLiteral("FACTORY_PASSWORD")).toString();
    CommandClient tcp;
    ASSERT_TRUE(tcp.Connect("127.0.0.1", m_Fw.TcpPort())) << tcp.ErrorString().toStdString();
    ASSERT_EQ(::Ask(tcp, factory), QString("ACCESS 0x00"));
    const QString timeout = ::Ask(tcp, "PARAM GET CALWHITETIMEOUT");
    ASSERT_TRUE(timeout.startsWith("PARAM 0x00 ")) << timeout.toStdString();
    const QString gain = ::Ask(tcp, "CAMERA GET GAINMEASURE RED");
    ASSERT_TRUE(gain.startsWith("CAMERA 0x00 ")) << gain.toStdString();
    TcpPoller poller(m_Fw.TcpPort(), factory);

    // What the old host sends and leaves unread: a frame, an operation, a
    // factory setting, its level and the error log among them.
    const char* const burst[] = {
        "CAMERA GET RAWIMAGE",
        "MOTOR LIST",
        "ACCESS GET level",
        "EEPROM READ 0 256",
        "ERROR GET",
        "MOTOR HOME",
        "CAMERA SET GAINMEASURE RED 23",
        "CAMERA GET RAWIMAGE",
        "ACCESS GET level",
        "MOTOR LIST",
    };
    QByteArray burstBytes;
    for (const char* command : burst)
        burstBytes += WrapBCP(QByteArray(command));
    // What the new host sends at once, and what it must read back.
    const struct
    {
        const char* command;
        QString answer;
    } fresh[] = {
        {"ACCESS GET level", "ACCESS 0x00 user"},
        {"CAMERA SET GAINMEASURE RED 61", "CAMERA 0x01"},
        {"MOTOR LIST", "MOTOR 0x01"},
        {"PARAM GET CALWHITETIMEOUT", timeout},
        {"ACCESS GET level", "ACCESS 0x00 user"},
    };
    QByteArray freshBytes;
    for (const auto& ask : fresh)
        freshBytes += WrapBCP(QByteArray(ask.command));

    // An emulated board answers many times slower: fewer cycles in its time.
    const int cycles = FirmwareProcess::Emulated() ? 5 : 20;
    const int gapUs = replug.gapUs >= 0 ? replug.gapUs : 2 * EnumerationHostUs();
    const int enumerationMs = EnumerationMs();
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const double since = TraceLast();
        CommandClient old;
        ASSERT_TRUE(old.ConnectLocal(HostSocket())) << old.ErrorString().toStdString();
        // Configured, so that what it sends reaches the function.
        ASSERT_TRUE(WaitForUsb("enabled", true)) << cycle;
        // Every other old host leaves even its login's answer unread.
        if (cycle % 2 == 0)
        {
            ASSERT_EQ(::Ask(old, factory), QString("ACCESS 0x00")) << cycle;
            ASSERT_TRUE(old.SendRaw(burstBytes)) << old.ErrorString().toStdString();
        }
        else
        {
            ASSERT_TRUE(old.SendRaw(WrapBCP(factory.toUtf8()) + burstBytes))
                << old.ErrorString().toStdString();
        }
        // Starved from just before the unplug until twice the enumeration
        // after the next plug (let go below, once that has passed).
        if (replug.starved)
        {
            ASSERT_TRUE(Control(R"({"op":"usb.set","hold_ep0_ms":600000})").value("ok").toBool());
        }
        old.Disconnect();
        if (gapUs > 0)
            QThread::usleep(gapUs);
        CommandClient host;
        ASSERT_TRUE(host.ConnectLocal(HostSocket())) << host.ErrorString().toStdString();
        ASSERT_TRUE(host.SendRaw(freshBytes)) << host.ErrorString().toStdString();
        // The cable's events of this cycle, read once the new host is on: the
        // trace keeps only the latest of all the board's events.
        EXPECT_TRUE(WaitFor([&] { return NextHostEnabled(since); }, 10000, 5)) << cycle;
        const std::string cable = CableTrace(since);
        if (replug.starved)
        {
            EXPECT_TRUE(ConfiguredBeforeAnEventWasTaken(since)) << cycle << "\n" << cable;
            const double until = NextPlugSimUs(since) + 2000.0 * enumerationMs;
            EXPECT_TRUE(
                WaitFor([&] { return Control(R"({"op":"time.get"})").value("sim_us").toDouble() >= until; },
                        30000, 5));
            ASSERT_TRUE(Control(R"({"op":"usb.set","hold_ep0_ms":0})").value("ok").toBool());
        }
        for (const auto& ask : fresh)
        {
            SCP answer;
            const bool read = host.ReadAnswer(&answer, 30000);
            const QString got = read ? CommandClient::AnswerText(answer)
                                     : QStringLiteral("<none: %1>").arg(host.ErrorString());
            ASSERT_EQ(got, ask.answer) << "cycle " << cycle << ", the new host's " << ask.command << "\n"
                                       << cable;
        }
        host.Disconnect();
        ASSERT_TRUE(WaitForUsb("host", false)) << cycle;
    }
    poller.Stop();
    EXPECT_GT(poller.Asked(), 0);
    EXPECT_EQ(poller.Wrong(), "");
    // The new host's setting, refused, never took effect (whether an old host's
    // did depends on whether the firmware had its bytes before it left).
    EXPECT_THAT(::Ask(tcp, "CAMERA GET GAINMEASURE RED").toStdString(),
                ::testing::AnyOf(gain.toStdString(), "CAMERA 0x00 23"));
}

const auto ReplugName = [](const ::testing::TestParamInfo<Replug>& info)
{ return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Gaps, UsbReplugTest,
                         ::testing::Values(Replug{"AtOnce", 0, false}, Replug{"HalfAMillisecond", 500, false},
                                           Replug{"OneMillisecond", 1000, false},
                                           Replug{"FiveMilliseconds", 5000, false},
                                           Replug{"BeyondTheEnumeration", -1, false}),
                         ReplugName);

// The control task starved for twice the enumeration after the next host's
// plug: the next host is
// configured while the old host's DISABLE is unread (and dropped by the ENABLE).
INSTANTIATE_TEST_SUITE_P(Starved, UsbReplugTest,
                         ::testing::Values(Replug{"AtOnce", 0, true}, Replug{"HalfAMillisecond", 500, true},
                                           Replug{"OneMillisecond", 1000, true},
                                           Replug{"FiveMilliseconds", 5000, true},
                                           Replug{"BeyondTheEnumeration", -1, true}),
                         ReplugName);

namespace
{
// A host whose writes complete only as the function reads them, as a USB
// host's OUT transfers do: a blocking socket with the smallest send buffer,
// written frame by frame, answers scanned from what it reads.
class BlockingHost
{
public:
    bool Connect(const QString& path)
    {
        m_Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray local = path.toLocal8Bit();
        std::memcpy(address.sun_path, local.constData(), size_t(std::min<int>(local.size(), 100)));
        const int small = 1;
        const struct timeval patience = {30, 0};
        return m_Fd >= 0 && ::setsockopt(m_Fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0 &&
               ::setsockopt(m_Fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience) == 0 &&
               ::connect(m_Fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
    }
    ~BlockingHost()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    // Blocks until the function has taken what the buffer cannot hold.
    bool Write(const QByteArray& bytes)
    {
        for (int at = 0; at < bytes.size();)
        {
            const ssize_t n = ::send(m_Fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += int(n);
        }
        return true;
    }
    bool ReadAnswer(SCP* answer, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        QByteArray payload;
        while (m_Scanner.Next(*this, 16 << 20, &payload) != FrameScanner::eScanFrame)
        {
            struct pollfd entry = {m_Fd, POLLIN, 0};
            const int left = int(timeoutMs - timer.elapsed());
            if (left <= 0 || ::poll(&entry, 1, left) <= 0)
                return false;
            char chunk[65536];
            const ssize_t n = ::recv(m_Fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            m_In.append(chunk, int(n));
        }
        answer->SetFullSCP(payload);
        return true;
    }
    int64_t BytesAvailable() { return m_In.size(); }
    QByteArray Read(int64_t n)
    {
        const QByteArray out = m_In.left(int(n));
        m_In.remove(0, out.size());
        return out;
    }

private:
    int m_Fd = -1;
    QByteArray m_In;
    FrameScanner m_Scanner;
};

// The file the large answers come from: its bytes in packets of MAXRECEIVEBYTES.
QByteArray WriteLargeFile(const QString& name, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + (i >> 12)) & 0xFF);
    QFile file(TempRoot::Path() + QStringLiteral("/user/") + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
        return QByteArray();
    return bytes;
}

// MAXRECEIVEBYTES; a size that is no multiple of it comes in size / packet + 1 packets.
constexpr int USB_PACKET = 999980;
} // namespace

// A host that has asked for a 6 MB file and reads none of it yet: the
// function answers its control request within 50 ms of simulated time, reads
// the next 20 commands it sends, and answers all once the host reads.
TEST_F(UsbBlackBoxTest, APendingFileGetLeavesEp0AnsweredAndTheCommandsRead)
{
    const QByteArray content = WriteLargeFile(QStringLiteral("large.bin"), 6 * USB_PACKET - 20);
    ASSERT_EQ(content.size(), 6 * USB_PACKET - 20);
    CommandClient host;
    ASSERT_TRUE(host.ConnectLocal(HostSocket())) << host.ErrorString().toStdString();
    ASSERT_EQ(::Ask(host, "FILE GET user large.bin !"), QString("FILE 0x00"));
    QByteArray packets;
    for (int i = 0; i < 6; ++i)
        packets += WrapBCP("FILE GET user large.bin");
    ASSERT_TRUE(host.SendRaw(packets));
    // The first packet's write waits for the host.
    ASSERT_TRUE(
        WaitFor([] { return Control(R"({"op":"usb.state"})").value("tx_pending").toInt() > 0; }, 10000, 5));

    const int answers = Control(R"({"op":"usb.state"})").value("control_answers").toInt();
    const double since = Control(R"({"op":"trace.get","kind":"usb"})").value("last").toDouble();
    ASSERT_TRUE(Control(R"({"op":"usb.event","event":"SETUP","setup":{"bRequestType":192,"bRequest":1}})")
                    .value("ok")
                    .toBool());
    ASSERT_TRUE(WaitFor(
        [&] { return Control(R"({"op":"usb.state"})").value("control_answers").toInt() == answers + 1; },
        10000, 5));
    double raised = -1;
    double answered = -1;
    for (const QJsonValue& value :
         Control(
             QStringLiteral(R"({"op":"trace.get","kind":"usb","since":%1})").arg(since, 0, 'f', 0).toUtf8())
             .value("events")
             .toArray())
    {
        const QJsonObject event = value.toObject();
        if (event.value("event") == QLatin1String("SETUP") && raised < 0)
            raised = event.value("sim_us").toDouble();
        if (event.value("what") == QLatin1String("control.answer"))
            answered = event.value("sim_us").toDouble();
    }
    ASSERT_GE(raised, 0);
    EXPECT_LE(answered - raised, 50000.0) << "simulated microseconds";

    const char* const batch[] = {"ACCESS GET level", "MOTOR GET POWER", "PARAM GET CALWHITETIMEOUT",
                                 "MOTOR FOO"};
    QByteArray batchBytes;
    for (int i = 0; i < 20; ++i)
        batchBytes += WrapBCP(QByteArray(batch[i % 4]));
    const int read = Control(R"({"op":"usb.state"})").value("rx_read").toInt();
    ASSERT_TRUE(host.SendRaw(batchBytes));
    EXPECT_TRUE(WaitFor(
        [&] { return Control(R"({"op":"usb.state"})").value("rx_read").toInt() == read + batchBytes.size(); },
        10000, 5))
        << "the function's reads did not take the batch";
    EXPECT_EQ(Control(R"({"op":"usb.state"})").value("rx_pending").toInt(), 0);

    QByteArray got;
    for (int i = 0; i < 6; ++i)
    {
        SCP answer;
        ASSERT_TRUE(host.ReadAnswer(&answer, 30000)) << i << " " << host.ErrorString().toStdString();
        ASSERT_TRUE(answer.IsStatusOk()) << CommandClient::AnswerText(answer).toStdString();
        EXPECT_EQ(answer.GetArgInt(0), 5 - i);
        got += answer.GetBinary();
    }
    EXPECT_TRUE(got == content);
    CommandClient tcp;
    ASSERT_TRUE(tcp.Connect("127.0.0.1", m_Fw.TcpPort())) << tcp.ErrorString().toStdString();
    for (int i = 0; i < 20; ++i)
    {
        SCP answer;
        ASSERT_TRUE(host.ReadAnswer(&answer, 30000)) << i << " " << host.ErrorString().toStdString();
        EXPECT_EQ(CommandClient::AnswerText(answer), ::Ask(tcp, QLatin1String(batch[i % 4]))) << i;
    }
}

// A pipelining host writes every command before it reads any answer, each
// write done only once the function has read it: an upload in 89 chunks of
// 20000 bytes, and among them ten packets of a large file to download.
TEST_F(UsbBlackBoxTest, APipeliningHostFinishesAHundredCommandsWithTenLargeAnswers)
{
    const QByteArray content = WriteLargeFile(QStringLiteral("pipeline.bin"), 10 * USB_PACKET - 20);
    ASSERT_EQ(content.size(), 10 * USB_PACKET - 20);
    BlockingHost host;
    ASSERT_TRUE(host.Connect(HostSocket()));
    ASSERT_TRUE(WaitForUsb("enabled", true));
    constexpr int CHUNKS = 89;
    constexpr int CHUNK = 20000;
    QByteArray uploaded;
    QList<QByteArray> frames{WrapBCP("FILE GET user pipeline.bin !")};
    for (int i = 1, left = CHUNKS - 1; i < 100; ++i)
    {
        if (i % 10 == 5)
        {
            frames << WrapBCP("FILE GET user pipeline.bin");
            continue;
        }
        QByteArray chunk(CHUNK, '\0');
        for (int b = 0; b < CHUNK; ++b)
            chunk[b] = char((b * 7 + i) & 0xFF);
        uploaded += chunk;
        const QString put =
            QStringLiteral("FILE PUT user upload.bin %1%2").arg(left).arg(left == CHUNKS - 1 ? " !" : "");
        frames << WrapBCP(CommandClient::ComposeCommand(put, chunk));
        --left;
    }
    ASSERT_EQ(frames.size(), 100);
    for (int i = 0; i < frames.size(); ++i)
        ASSERT_TRUE(host.Write(frames[i])) << "command " << i << " not taken";
    QByteArray got;
    int packets = 0;
    for (int i = 0; i < frames.size(); ++i)
    {
        SCP answer;
        ASSERT_TRUE(host.ReadAnswer(&answer)) << "answer " << i;
        const QString text = CommandClient::AnswerText(answer);
        if (i % 10 == 5)
        {
            ASSERT_TRUE(answer.IsStatusOk()) << text.toStdString();
            EXPECT_EQ(answer.GetArgInt(0), 9 - packets) << i;
            got += answer.GetBinary();
            ++packets;
        }
        else
            EXPECT_EQ(text, QString("FILE 0x00")) << i;
    }
    EXPECT_EQ(packets, 10);
    EXPECT_TRUE(got == content);
    QFile upload(TempRoot::Path() + QStringLiteral("/user/upload.bin"));
    ASSERT_TRUE(upload.open(QIODevice::ReadOnly));
    EXPECT_TRUE(upload.readAll() == uploaded);
}
