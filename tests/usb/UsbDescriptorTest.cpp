// The blocks the function writes to ep0, byte for byte, and the simulated
// gadget's kernel rules for them and for the control endpoint.

#include "drivers/OSCalls.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimControlServer.h"
#include "sim/board/SimFile.h"
#include "sim/board/SimTraceEvent.h"
#include "sim/board/SimUsbGadget.h"
#include "sim/board/SimWorld.h"
#include "usb/USBInterface.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <future>
#include <vector>

namespace
{
const char DESCRIPTORS_HEX[] = "01000000"
                               "3e000000"
                               "03000000"
                               "03000000"
                               "0904000002ff00ff01"
                               "07050102400000"
                               "07058202400000"
                               "0904000002ff00ff01"
                               "07050102000200"
                               "07058202000200";
const char STRINGS_HEX[] = "02000000"
                           "13000000"
                           "01000000"
                           "01000000"
                           "0904"
                           "00";

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

class GadgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimBoard::Start());
        m_Ep0 = OSCalls::Open("/dev/gadget/ep0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(m_Ep0, 0);
    }
    // Each case on a board of its own: nothing of an earlier case (its events,
    // its trace, a host it plugged in) is left to the next.
    void TearDown() override
    {
        if (m_Ep0 >= 0)
            OSCalls::Close(m_Ep0);
        SimBoard::Stop();
    }
    // The write's result, or -errno.
    static ssize_t WriteResult(int fd, const QByteArray& bytes)
    {
        const ssize_t n = OSCalls::Write(fd, bytes.constData(), size_t(bytes.size()));
        return n < 0 ? -errno : n;
    }
    static ssize_t ReadResult(int fd, void* buffer, size_t length)
    {
        const ssize_t n = OSCalls::Read(fd, buffer, length);
        return n < 0 ? -errno : n;
    }
    void Describe()
    {
        ASSERT_EQ(WriteResult(m_Ep0, USBInterface::GetUSB_Descritpors()), 62);
        ASSERT_EQ(WriteResult(m_Ep0, USBInterface::GetUSB_Strings()), 19);
    }

    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done())
        {
            if (timer.elapsed() > timeoutMs)
                return false;
            QThread::msleep(2);
        }
        return true;
    }

    int m_Ep0 = -1;
};
} // namespace

TEST(UsbDescriptorTest, BlocksAreTheGoldenBytes)
{
    EXPECT_EQ(USBInterface::GetUSB_Descritpors().toHex().toStdString(),
              Hex(DESCRIPTORS_HEX).toHex().toStdString());
    EXPECT_EQ(USBInterface::GetUSB_Descritpors().size(), 62);
    EXPECT_EQ(USBInterface::GetUSB_Strings().toHex().toStdString(), Hex(STRINGS_HEX).toHex().toStdString());
    EXPECT_EQ(USBInterface::GetUSB_Strings().size(), 19);
}

TEST_F(GadgetTest, TheBulkEndpointsExistOnlyAfterBothBlocks)
{
    EXPECT_EQ(OSCalls::Open("/dev/gadget/ep1", O_RDWR | O_NONBLOCK), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(WriteResult(m_Ep0, USBInterface::GetUSB_Descritpors()), 62);
    EXPECT_EQ(OSCalls::Open("/dev/gadget/ep2", O_RDWR | O_NONBLOCK), -1);
    ASSERT_EQ(WriteResult(m_Ep0, USBInterface::GetUSB_Strings()), 19);
    const int ep1 = OSCalls::Open("/dev/gadget/ep1", O_RDWR | O_NONBLOCK);
    const int ep2 = OSCalls::Open("/dev/gadget/ep2", O_RDWR | O_NONBLOCK);
    EXPECT_GE(ep1, 0);
    EXPECT_GE(ep2, 0);
    EXPECT_EQ(SimBoard::UsbGadget().OpenFiles(1), 1);
    // Not enabled yet: a non-blocking transfer is refused, not waited for.
    char byte = 0;
    EXPECT_EQ(ReadResult(ep1, &byte, 1), -EAGAIN);
    OSCalls::Close(ep1);
    OSCalls::Close(ep2);
    EXPECT_EQ(SimBoard::UsbGadget().OpenFiles(1), 0);
    // A second process cannot take ep0 while it is held.
    EXPECT_EQ(OSCalls::Open("/dev/gadget/ep0", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
}

TEST_F(GadgetTest, BrokenBlocksAreRefusedAsTheKernelDoes)
{
    const QByteArray good = USBInterface::GetUSB_Descritpors();
    struct
    {
        const char* what;
        int offset;
        char value;
    } const descriptorCases[] = {
        {"magic", 0, 9},
        {"length field", 4, 61},
        {"full-speed count", 8, 4},
        {"interface length", 16, 8},
        {"endpoint count of the interface", 20, 3},
        {"endpoint 0 as address", 27, 0},
        {"a string descriptor among them", 26, 3},
        {"speeds with different endpoints", 50, 0x03},
    };
    for (const auto& c : descriptorCases)
    {
        QByteArray broken = good;
        broken[c.offset] = c.value;
        EXPECT_EQ(WriteResult(m_Ep0, broken), -EINVAL) << c.what;
    }
    EXPECT_EQ(WriteResult(m_Ep0, good.left(61)), -EINVAL) << "short block";
    ASSERT_EQ(WriteResult(m_Ep0, good), 62);

    const QByteArray strings = USBInterface::GetUSB_Strings();
    QByteArray noString = strings;
    noString[8] = 0; // no string, yet the interface names string 1
    QByteArray unterminated = strings;
    unterminated[18] = 'x';
    QByteArray longer = strings + QByteArray(1, '\0');
    longer[4] = 20;
    for (const QByteArray& broken : {noString, unterminated, longer, good})
        EXPECT_EQ(WriteResult(m_Ep0, broken), -EINVAL) << broken.toHex().constData();
    EXPECT_EQ(WriteResult(m_Ep0, strings), 19);
    EXPECT_EQ(SimBoard::UsbGadget().FunctionState(), SimUsbGadget::eActive);
}

TEST_F(GadgetTest, EventsKeepTheirBoundariesAndTheKernelsQueueRules)
{
    Describe();
    uint8_t event[24] = {};
    EXPECT_EQ(ReadResult(m_Ep0, event, 12), -EAGAIN);
    QString error;
    SimUsbGadget& gadget = SimBoard::UsbGadget();
    // ENABLE drops a BIND still queued; RESUME drops a SUSPEND.
    ASSERT_TRUE(gadget.RaiseEvent(SimUsbGadget::eBind, QByteArray(), &error));
    ASSERT_TRUE(gadget.RaiseEvent(SimUsbGadget::eEnable, QByteArray(), &error));
    ASSERT_TRUE(gadget.RaiseEvent(SimUsbGadget::eSuspend, QByteArray(), &error));
    ASSERT_TRUE(gadget.RaiseEvent(SimUsbGadget::eResume, QByteArray(), &error));
    EXPECT_EQ(ReadResult(m_Ep0, event, 11), -EINVAL);
    EXPECT_EQ(ReadResult(m_Ep0, event, 12), 12);
    EXPECT_EQ(event[8], SimUsbGadget::eEnable);
    EXPECT_EQ(ReadResult(m_Ep0, event, 24), 12);
    EXPECT_EQ(event[8], SimUsbGadget::eResume);

    // A control request: answered in its own direction, refused (stalled) in the other.
    const QByteArray in = QByteArray::fromHex("c001000000000400");
    ASSERT_TRUE(gadget.RaiseEvent(SimUsbGadget::eSetup, in, &error));
    EXPECT_EQ(ReadResult(m_Ep0, event, 12), 12);
    EXPECT_EQ(event[8], SimUsbGadget::eSetup);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(event), 8), in);
    EXPECT_EQ(ReadResult(m_Ep0, event, 0), -EL2HLT);
    EXPECT_EQ(WriteResult(m_Ep0, QByteArray()), -ESRCH); // nothing pending any more
    ASSERT_TRUE(gadget.RaiseEvent(SimUsbGadget::eSetup, in, &error));
    EXPECT_EQ(ReadResult(m_Ep0, event, 12), 12);
    EXPECT_EQ(WriteResult(m_Ep0, QByteArray()), 0);
    EXPECT_EQ(gadget.State().value("control_answers").toInt(), 1);
    EXPECT_EQ(gadget.State().value("stalls").toInt(), 1);
    // With no request pending, a zero-length read is no event read.
    EXPECT_EQ(ReadResult(m_Ep0, event, 0), -EINVAL);
}

TEST_F(GadgetTest, ClosingEp0TakesTheFunctionAway)
{
    Describe();
    const int ep1 = OSCalls::Open("/dev/gadget/ep1", O_RDWR);
    ASSERT_GE(ep1, 0);
    OSCalls::Close(m_Ep0);
    m_Ep0 = -1;
    EXPECT_EQ(SimBoard::UsbGadget().FunctionState(), SimUsbGadget::eReadDescriptors);
    char byte = 0;
    EXPECT_EQ(ReadResult(ep1, &byte, 1), -ENODEV);
    OSCalls::Close(ep1);
}

TEST_F(GadgetTest, TheControlSocketRaisesEventsAndShowsTheState)
{
    auto handle = [](const char* json)
    { return SimControlServer::Handle(QJsonDocument::fromJson(QByteArray(json)).object()); };
    EXPECT_EQ(handle(R"({"op":"usb.state"})").value("function").toString(), QString("descriptors"));
    EXPECT_FALSE(handle(R"({"op":"usb.event","event":"ENABLE"})").value("ok").toBool()); // not described yet
    Describe();
    EXPECT_EQ(handle(R"({"op":"usb.state","id":7})").value("id").toInt(), 7);
    EXPECT_FALSE(handle(R"({"op":"usb.event","event":"WAKE"})").value("ok").toBool());
    EXPECT_FALSE(handle(R"({"op":"usb.nothing"})").value("ok").toBool());
    EXPECT_TRUE(handle(R"({"op":"usb.event","event":"suspend"})").value("ok").toBool());
    EXPECT_TRUE(handle(R"({"op":"usb.event","event":"SETUP","setup":{"bRequestType":192,"wLength":2}})")
                    .value("ok")
                    .toBool());
    EXPECT_TRUE(handle(R"({"op":"usb.event","event":9})").value("ok").toBool());
    EXPECT_EQ(handle(R"({"op":"usb.set","enumeration_ms":50})").value("enumeration_ms").toInt(), 50);
    for (const char* refused :
         {R"({"op":"usb.set","enumeration_ms":-1})", R"({"op":"usb.set","hold_ep0_ms":0.5})",
          R"({"op":"usb.set","enumeration":5})"})
        EXPECT_FALSE(handle(refused).value("ok").toBool()) << refused;
    QString error;
    EXPECT_TRUE(SimBoard::ApplySettings(QJsonObject{{"usb", QJsonObject{{"enumeration_ms", 40}}}}, &error));
    EXPECT_FALSE(SimBoard::ApplySettings(QJsonObject{{"usb", QJsonObject{{"hold_ep0_ms", 40}}}}, &error));
    const QJsonObject state = handle(R"({"op":"usb.state"})");
    EXPECT_EQ(state.value("enumeration_ms").toInt(), 40);
    EXPECT_EQ(state.value("function").toString(), QString("active"));
    EXPECT_EQ(state.value("events").toArray(), QJsonArray({"SUSPEND", "SETUP", "9"}));
    uint8_t event[12] = {};
    ASSERT_EQ(ReadResult(m_Ep0, event, 12), 12);
    ASSERT_EQ(ReadResult(m_Ep0, event, 12), 12);
    EXPECT_EQ(event[0], 192);
    EXPECT_EQ(event[6], 2);
    // Raised, then taken by the reads: the trace's last three.
    const QJsonArray trace = handle(R"({"op":"trace.get","kind":"usb"})").value("events").toArray();
    ASSERT_GE(trace.size(), 3);
    QStringList last;
    for (int i = trace.size() - 3; i < trace.size(); ++i)
        last << trace[i].toObject().value("what").toString() + " " +
                    trace[i].toObject().value("event").toString();
    EXPECT_EQ(last, QStringList({"event SETUP", "taken SUSPEND", "taken SETUP"}));
}

// A host that leaves and the next that plugs in at once: the calls begun for
// the first end with ESHUTDOWN even though the endpoints are enabled again
// before they run, so a read never returns the next host's bytes and a write
// never sends its bytes to the next host.
TEST_F(GadgetTest, ADisableEndsTheBulkCallsInProgressEvenWhenEnabledAgainAtOnce)
{
    Describe();
    SimUsbGadget& gadget = SimBoard::UsbGadget();
    QLocalSocket host; // plugged in; reads nothing
    host.connectToServer(SimBoard::UsbHostSocketPath());
    ASSERT_TRUE(host.waitForConnected(5000));
    ASSERT_TRUE(WaitFor([&] { return gadget.Enabled(); }));
    const int ep1 = OSCalls::Open("/dev/gadget/ep1", O_RDWR);
    const int ep2 = OSCalls::Open("/dev/gadget/ep2", O_RDWR);
    ASSERT_GE(ep1, 0);
    ASSERT_GE(ep2, 0);
    char in[16] = {};
    const QByteArray out(8 << 20, 'x'); // far more than the host socket holds
    // From here on nothing returns early: the calls are ended before the test does.
    auto reading = std::async(std::launch::async, [&] { return ReadResult(ep1, in, sizeof in); });
    auto writing = std::async(std::launch::async, [&] { return WriteResult(ep2, out); });
    EXPECT_TRUE(WaitFor([&] { return gadget.WaitingCalls(1) == 1 && gadget.WaitingCalls(2) == 1; }));
    {
        // Neither call can run between the two events.
        std::lock_guard<std::recursive_mutex> lock(SimBoard::World().Mutex());
        QString error;
        EXPECT_TRUE(gadget.RaiseEvent(SimUsbGadget::eDisable, QByteArray(), &error));
        EXPECT_TRUE(gadget.RaiseEvent(SimUsbGadget::eEnable, QByteArray(), &error));
    }
    host.write("new");
    EXPECT_TRUE(host.waitForBytesWritten(5000));
    const bool ended = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                       writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (!ended)
    {
        OSCalls::Close(m_Ep0); // takes the function away: ends both calls
        m_Ep0 = -1;
    }
    EXPECT_EQ(reading.get(), -ESHUTDOWN);
    EXPECT_EQ(writing.get(), -ESHUTDOWN);
    if (ended)
    {
        EXPECT_EQ(gadget.State().value("tx_pending").toInt(), 0);
        EXPECT_EQ(ReadResult(ep1, in, sizeof in), 3); // the new bytes wait for the next read
        EXPECT_EQ(QByteArray(in, 3), QByteArray("new"));
    }
    OSCalls::Close(ep1);
    OSCalls::Close(ep2);
}

// A call that comes in while the board is busy waits for the world's lock; it
// is taken as it was when it came in, as a kernel looks at the endpoint then:
// begun while the endpoint was enabled, it is in progress, so an unplug ends
// it even when the next host's enable came before it could run (the old
// host's answer never reaches the next host, the next host's bytes are never
// read by a call of the old session); begun while it was disabled, it
// answers at once (O_NONBLOCK), as the firmware's calls do.
TEST_F(GadgetTest, ACallWaitingForTheBoardIsTakenAsItWasWhenItCameIn)
{
    Describe();
    SimUsbGadget& gadget = SimBoard::UsbGadget();
    QLocalSocket host;
    host.connectToServer(SimBoard::UsbHostSocketPath());
    ASSERT_TRUE(host.waitForConnected(5000));
    ASSERT_TRUE(WaitFor([&] { return gadget.Enabled(); }));
    const int ep1 = OSCalls::Open("/dev/gadget/ep1", O_RDWR | O_NONBLOCK);
    const int ep2 = OSCalls::Open("/dev/gadget/ep2", O_RDWR | O_NONBLOCK);
    ASSERT_GE(ep1, 0);
    ASSERT_GE(ep2, 0);
    const struct
    {
        const char* what;
        int endpoint;
        bool enabledWhenItComes;
        std::vector<SimUsbGadget::eEvent> whileItWaits;
        ssize_t result;
    } cases[] = {
        {"a write begun before an unplug and a plug",
         2,
         true,
         {SimUsbGadget::eDisable, SimUsbGadget::eEnable},
         -ESHUTDOWN},
        {"a read begun before an unplug and a plug",
         1,
         true,
         {SimUsbGadget::eDisable, SimUsbGadget::eEnable},
         -ESHUTDOWN},
        // A configured function configured again: the kernel disables its endpoints first.
        {"a read begun before the function is configured anew", 1, true, {SimUsbGadget::eEnable}, -ESHUTDOWN},
        {"a write begun while unplugged, the next host plugged in meanwhile",
         2,
         false,
         {SimUsbGadget::eEnable},
         -EAGAIN},
        {"a read begun while unplugged, the next host plugged in meanwhile",
         1,
         false,
         {SimUsbGadget::eEnable},
         -EAGAIN},
        {"a write while nothing changes", 2, true, {}, 3},
    };
    QString error;
    for (const auto& c : cases)
    {
        if (!c.enabledWhenItComes)
        {
            ASSERT_TRUE(gadget.RaiseEvent(SimUsbGadget::eDisable, QByteArray(), &error)) << c.what;
        }
        char in[16] = {};
        std::future<ssize_t> call;
        {
            std::unique_lock<std::recursive_mutex> busy(SimBoard::World().Mutex());
            call = std::async(std::launch::async,
                              [&] {
                                  return c.endpoint == 1 ? ReadResult(ep1, in, sizeof in)
                                                         : WriteResult(ep2, QByteArray("old"));
                              });
            ASSERT_TRUE(WaitFor([] { return SimFile::CallsWaiting() == 1; })) << c.what;
            // Events the call could not have seen when it came in.
            for (const SimUsbGadget::eEvent event : c.whileItWaits)
                EXPECT_TRUE(gadget.RaiseEvent(event, QByteArray(), &error)) << c.what;
        }
        // The next host's bytes: a read still waiting for data would take them.
        if (c.endpoint == 1)
        {
            host.write("new");
            ASSERT_TRUE(host.waitForBytesWritten(5000));
        }
        ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.what;
        EXPECT_EQ(call.get(), c.result) << c.what;
        if (c.endpoint == 1)
        {
            // They wait for the next read.
            EXPECT_EQ(ReadResult(ep1, in, sizeof in), 3) << c.what;
            EXPECT_EQ(QByteArray(in, 3), QByteArray("new")) << c.what;
        }
        // What the host got: the write's bytes only when nothing changed.
        QByteArray got;
        if (c.result > 0)
        {
            EXPECT_TRUE(WaitFor(
                [&]
                {
                    host.waitForReadyRead(10);
                    got += host.readAll();
                    return got.size() >= 3;
                }))
                << c.what;
        }
        host.waitForReadyRead(10);
        got += host.readAll();
        EXPECT_EQ(got, c.result > 0 ? QByteArray("old") : QByteArray()) << c.what;
    }
    OSCalls::Close(ep1);
    OSCalls::Close(ep2);
}

// One host leaves and the next is plugged in at once: the next host is
// enumerated and configured an enumeration time after its plug on the world's
// clock, whether or not the function has taken the DISABLE of the one before
// (which the ENABLE then drops from the queue, as the kernel does).
TEST_F(GadgetTest, TheNextHostIsConfiguredAnEnumerationAfterItsPlugWhateverTheFunctionRead)
{
    Describe();
    SimUsbGadget& gadget = SimBoard::UsbGadget();
    uint8_t event[12] = {};
    auto take = [&]
    {
        const ssize_t n = ReadResult(m_Ep0, event, sizeof event);
        return n == 12 ? int(event[8]) : int(n);
    };
    QLocalSocket first;
    first.connectToServer(SimBoard::UsbHostSocketPath());
    ASSERT_TRUE(first.waitForConnected(5000));
    ASSERT_TRUE(WaitFor([&] { return gadget.Enabled(); }));
    EXPECT_EQ(take(), SimUsbGadget::eEnable); // the kernel dropped the BIND before it
    first.disconnectFromServer();
    ASSERT_TRUE(WaitFor([&] { return !gadget.HostConnected(); }));
    QLocalSocket second;
    second.connectToServer(SimBoard::UsbHostSocketPath());
    ASSERT_TRUE(second.waitForConnected(5000));
    // Nothing is read from ep0 meanwhile.
    ASSERT_TRUE(WaitFor([&] { return gadget.Enabled(); }));
    EXPECT_EQ(gadget.State().value("events").toArray(), QJsonArray({"ENABLE"}));
    EXPECT_EQ(take(), SimUsbGadget::eEnable);
    // The world's trace: each ENABLE queued an enumeration after its plug in simulated time.
    QStringList cable;
    int64_t pluggedAt = -1;
    for (const SimTraceEvent& traced : SimBoard::World().TraceSince(0, QStringLiteral("usb")))
    {
        const QString what = traced.data.value("what").toString();
        if (what == QLatin1String("plug"))
            pluggedAt = traced.simUs;
        if (what == QLatin1String("configured"))
        {
            EXPECT_GE(traced.simUs - pluggedAt, int64_t(SimUsbGadget::DEFAULT_ENUMERATION_MS) * 1000);
        }
        if (what == QLatin1String("plug") || what == QLatin1String("unplug") ||
            what == QLatin1String("taken") || what == QLatin1String("event"))
            cable << (what + " " + traced.data.value("event").toString()).trimmed();
    }
    EXPECT_EQ(cable, QStringList({"plug", "event BIND", "event ENABLE", "taken ENABLE", "unplug",
                                  "event DISABLE", "plug", "event ENABLE", "taken ENABLE"}));
}

// An OUT transfer completes only into a read the function has pending, with
// at most that read's length; the rest waits on the host's side, and the
// state shows it as not read.
TEST_F(GadgetTest, HostBytesCompleteOnlyIntoAPendingReadAndAtMostItsLength)
{
    Describe();
    SimUsbGadget& gadget = SimBoard::UsbGadget();
    QLocalSocket host;
    host.connectToServer(SimBoard::UsbHostSocketPath());
    ASSERT_TRUE(host.waitForConnected(5000));
    ASSERT_TRUE(WaitFor([&] { return gadget.Enabled(); }));
    const int ep1 = OSCalls::Open("/dev/gadget/ep1", O_RDWR | O_NONBLOCK);
    ASSERT_GE(ep1, 0);
    host.write(QByteArray(100, 'h'));
    ASSERT_TRUE(host.waitForBytesWritten(5000));
    ASSERT_TRUE(WaitFor([&] { return gadget.State().value("rx_pending").toInt() == 100; }));
    // With no read pending the gadget has taken none: a read of 10 gets 10,
    // and only then does a second read of 1000 get the other 90.
    char in[1000] = {};
    EXPECT_EQ(ReadResult(ep1, in, 10), 10);
    EXPECT_EQ(gadget.State().value("rx_read").toInt(), 10);
    EXPECT_EQ(gadget.State().value("rx_pending").toInt(), 90);
    EXPECT_EQ(gadget.State().value("rx_host").toInt(), 90); // still on the host's side
    EXPECT_EQ(ReadResult(ep1, in, sizeof in), 90);
    EXPECT_EQ(gadget.State().value("rx_read").toInt(), 100);
    EXPECT_EQ(gadget.State().value("rx_pending").toInt(), 0);
    OSCalls::Close(ep1);
}
