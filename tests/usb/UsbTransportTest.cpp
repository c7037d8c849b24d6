// The USB function as a command source on the simulated gadget: the link
// state machine, the reader's piecing of frames, the pad byte, failures and
// shutdown.

#include "UsbFixture.h"

#include "dispatcher/CommandHandler.h"
#include "drivers/OSBackend.h"
#include "drivers/OSCalls.h"
#include "protocol/BCP.h"
#include "sim/board/SimFile.h"
#include "sim/board/SimTraceEvent.h"

#include <QLocalSocket>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

using namespace UsbTest;

namespace
{
class UsbTransportTest : public UsbFixture
{
protected:
    void SetUp() override { StartFunction(); }
};

// Reads exactly n raw bytes from a host socket.
QByteArray ReadExactly(QLocalSocket& socket, int n)
{
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    while (bytes.size() < n && timer.elapsed() < 10000)
    {
        if (socket.bytesAvailable() == 0)
            socket.waitForReadyRead(100);
        bytes += socket.read(n - bytes.size());
    }
    return bytes;
}
} // namespace

TEST_F(UsbTransportTest, TheLinkStateFollowsTheControlEvents)
{
    ASSERT_EQ(m_Usb->ConnectionState(), eConnectionStateDisconnected);
    EXPECT_EQ(Gadget().FunctionState(), SimUsbGadget::eActive);
    CommandClient host;
    ASSERT_TRUE(Plug(host)); // BIND then ENABLE; the kernel keeps only the ENABLE
    EXPECT_EQ(Gadget().OpenFiles(1), 1);
    EXPECT_EQ(Gadget().OpenFiles(2), 1);

    const QByteArray in = QByteArray::fromHex("c001000000000400");
    const QByteArray out = QByteArray::fromHex("4002000000000000");
    // Each step is waited for by what its event alone changes (a state
    // recorded, an answer, a log line, a close or an open of the endpoints),
    // so the firmware has handled it whole before the step is checked; ep2 is
    // the last file an open of the pair makes.
    const struct
    {
        const char* what;
        int event; // an eEvent, or a raw type above them
        QByteArray setup;
        eConnectionState state;
        size_t records; // states recorded so far
        int bulkOpen;
        int opens; // opens of ep2 so far
        int controlAnswers;
        const char* logged;
    } steps[] = {
        {"SUSPEND", SimUsbGadget::eSuspend, {}, eConnectionStateDisconnected, 3, 1, 1, 0, nullptr},
        {"RESUME", SimUsbGadget::eResume, {}, eConnectionStateConnected, 4, 1, 1, 0, nullptr},
        {"DISABLE", SimUsbGadget::eDisable, {}, eConnectionStateDisconnected, 5, 1, 1, 0, nullptr},
        {"ENABLE", SimUsbGadget::eEnable, {}, eConnectionStateConnected, 6, 1, 1, 0, nullptr},
        {"SETUP to the host", SimUsbGadget::eSetup, in, eConnectionStateConnected, 6, 1, 1, 1, nullptr},
        {"SETUP from the host", SimUsbGadget::eSetup, out, eConnectionStateConnected, 6, 1, 1, 2, nullptr},
        {"unknown type", 9, {}, eConnectionStateConnected, 6, 1, 1, 2, "unhandled event 9"},
        // UNBIND closes the endpoints and leaves the state; only DISABLE and SUSPEND change it.
        {"UNBIND", SimUsbGadget::eUnbind, {}, eConnectionStateConnected, 6, 0, 1, 2, nullptr},
        {"BIND", SimUsbGadget::eBind, {}, eConnectionStateConnected, 6, 1, 2, 2, nullptr},
        // A second BIND closes the pair before it opens it again.
        {"BIND again", SimUsbGadget::eBind, {}, eConnectionStateConnected, 6, 1, 3, 2, nullptr},
        // A second ENABLE is a new host: the state is set (and recorded) again.
        {"ENABLE after the new BIND", SimUsbGadget::eEnable, {}, eConnectionStateConnected, 7, 1, 3, 2, nullptr},
    };
    const auto gadgetCount = [&](const char* key) { return Gadget().State().value(QLatin1String(key)).toInt(); };
    for (const auto& step : steps)
    {
        if (step.event > SimUsbGadget::eResume)
            Gadget().RaiseRawEvent(uint8_t(step.event));
        else
            Raise(SimUsbGadget::eEvent(step.event), step.setup.isEmpty() ? QByteArray(8, '\0') : step.setup);
        ASSERT_TRUE(WaitForEventsTaken()) << step.what;
        EXPECT_TRUE(WaitFor(
            [&]
            {
                return States().size() == step.records && gadgetCount("ep2_opens") == step.opens &&
                       Gadget().OpenFiles(1) == step.bulkOpen && Gadget().OpenFiles(2) == step.bulkOpen &&
                       gadgetCount("control_answers") == step.controlAnswers &&
                       (!step.logged || CaseLog().contains(QLatin1String(step.logged)));
            }))
            << step.what;
        EXPECT_EQ(States().size(), step.records) << step.what;
        EXPECT_EQ(m_Usb->ConnectionState(), step.state) << step.what;
        EXPECT_EQ(gadgetCount("ep1_opens"), step.opens) << step.what;
        EXPECT_EQ(gadgetCount("ep2_opens"), step.opens) << step.what;
        EXPECT_EQ(Gadget().OpenFiles(1), step.bulkOpen) << step.what;
        EXPECT_EQ(Gadget().OpenFiles(2), step.bulkOpen) << step.what;
        EXPECT_EQ(gadgetCount("control_answers"), step.controlAnswers) << step.what;
    }
    EXPECT_EQ(Gadget().State().value("stalls").toInt(), 0);

    host.Disconnect(); // DISABLE
    ASSERT_TRUE(WaitForState(eConnectionStateDisconnected));
    const std::vector<eConnectionState> expected = {
        eConnectionStateDisconnected, eConnectionStateConnected,    eConnectionStateDisconnected,
        eConnectionStateConnected,    eConnectionStateDisconnected, eConnectionStateConnected,
        eConnectionStateConnected,    eConnectionStateDisconnected};
    // The state is set before its signal is recorded: wait for the record itself.
    EXPECT_TRUE(WaitFor([&] { return States().size() >= expected.size(); }));
    EXPECT_EQ(States(), expected);
}

TEST_F(UsbTransportTest, CommandsAndBinaryAnswersCrossTheHostSocket)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    EXPECT_EQ(Ask(host, "USBTEST ECHO a bc"), QString("USBTEST 0x00 a bc"));
    EXPECT_EQ(Ask(host, "MOTOR FOO"), QString("MOTOR 0x01"));
    SCP answer;
    ASSERT_TRUE(host.Send("USBTEST BIN 300000", &answer)) << host.ErrorString().toStdString();
    EXPECT_EQ(answer.GetBinary(), Pattern(300000));
}

TEST_F(UsbTransportTest, AFrameOfAMultipleOf64BytesIsFollowedByOnePadByte)
{
    CommandClient plug;
    QLocalSocket host;
    host.connectToServer(SimBoard::UsbHostSocketPath());
    ASSERT_TRUE(host.waitForConnected(5000));
    ASSERT_TRUE(WaitForState(eConnectionStateConnected));
    // The answer "USBTEST 0x00 <arg>" takes 6 frame bytes and 13 + the argument.
    const struct
    {
        int frame;
        bool pad;
    } cases[] = {{64, true}, {63, false}, {65, false}, {128, true}, {192, true}};
    for (const auto& c : cases)
    {
        const QByteArray arg(c.frame - 6 - 13, 'x');
        const QByteArray expected =
            WrapBCP("USBTEST 0x00 " + arg) + (c.pad ? QByteArray(1, '\0') : QByteArray());
        ASSERT_EQ(WrapBCP("USBTEST 0x00 " + arg).size(), c.frame);
        host.write(WrapBCP("USBTEST ECHO " + arg));
        host.flush();
        EXPECT_EQ(ReadExactly(host, expected.size()).toHex(), expected.toHex()) << c.frame;
    }
    // Nothing more than that came: the next bytes are the next answer.
    host.write(WrapBCP("USBTEST ECHO end"));
    const QByteArray last = WrapBCP("USBTEST 0x00 end");
    EXPECT_EQ(ReadExactly(host, last.size()), last);
}

TEST_F(UsbTransportTest, ALargeFrameInOneWriteIsAnsweredOnce)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    ASSERT_TRUE(host.SendRaw(WrapBCP(CommandClient::ComposeCommand("USBTEST SIZE", Pattern(100000)))));
    SCP answer;
    ASSERT_TRUE(host.ReadAnswer(&answer)) << host.ErrorString().toStdString();
    EXPECT_EQ(QString::fromUtf8(answer.GetFullSCP()), QString("USBTEST 0x00 100000"));
    EXPECT_EQ(Ask(host, "USBTEST ECHO next"), QString("USBTEST 0x00 next"));
}

TEST_F(UsbTransportTest, HalfAFrameWaitsOverSuspendAndResume)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    const QByteArray frame = WrapBCP(CommandClient::ComposeCommand("USBTEST SIZE", Pattern(50000)));
    ASSERT_TRUE(host.SendRaw(frame.left(frame.size() / 2)));
    // The firmware has taken the first half.
    ASSERT_TRUE(WaitFor([&] { return Gadget().State().value("rx_pending").toInt() == 0; }));
    Raise(SimUsbGadget::eSuspend);
    ASSERT_TRUE(WaitForState(eConnectionStateDisconnected));
    Raise(SimUsbGadget::eResume);
    ASSERT_TRUE(WaitForState(eConnectionStateConnected));
    ASSERT_TRUE(host.SendRaw(frame.mid(frame.size() / 2)));
    SCP answer;
    ASSERT_TRUE(host.ReadAnswer(&answer)) << host.ErrorString().toStdString();
    EXPECT_EQ(QString::fromUtf8(answer.GetFullSCP()), QString("USBTEST 0x00 50000"));
    EXPECT_EQ(Ask(host, "USBTEST ECHO next"), QString("USBTEST 0x00 next"));
}

TEST_F(UsbTransportTest, BytesSentBeforeEnableAreReadAfterIt)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    Raise(SimUsbGadget::eDisable);
    ASSERT_TRUE(WaitForState(eConnectionStateDisconnected));
    const QByteArray frame = WrapBCP("USBTEST ECHO early");
    ASSERT_TRUE(host.SendRaw(frame));
    ASSERT_TRUE(WaitFor([&] { return Gadget().State().value("rx_pending").toInt() == frame.size(); }));
    Raise(SimUsbGadget::eEnable);
    SCP answer;
    ASSERT_TRUE(host.ReadAnswer(&answer)) << host.ErrorString().toStdString();
    EXPECT_EQ(QString::fromUtf8(answer.GetFullSCP()), QString("USBTEST 0x00 early"));
}

TEST_F(UsbTransportTest, PlugAndUnplugManyTimesLeaksNothing)
{
    auto cycle = [&](int i)
    {
        CommandClient host;
        ASSERT_TRUE(Plug(host)) << i;
        EXPECT_EQ(Ask(host, QStringLiteral("USBTEST ECHO %1").arg(i)),
                  QStringLiteral("USBTEST 0x00 %1").arg(i));
        if (i % 3 == 0)
        {
            ASSERT_TRUE(host.SendRaw(WrapBCP("USBTEST BIN 200000"))); // unplugged mid-answer
        }
        host.Disconnect();
        ASSERT_TRUE(WaitForState(eConnectionStateDisconnected)) << i;
    };
    cycle(0);
    const int fds = CountEntries("/proc/self/fd");
    const int threads = CountEntries("/proc/self/task");
    for (int i = 1; i <= 40; ++i)
        cycle(i);
    EXPECT_LE(CountEntries("/proc/self/fd"), fds + 2);
    EXPECT_LE(CountEntries("/proc/self/task"), threads + 2);
    EXPECT_EQ(Gadget().OpenFiles(0), 1);
    EXPECT_EQ(Gadget().OpenFiles(1), 1);
    EXPECT_EQ(Gadget().OpenFiles(2), 1);
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    EXPECT_EQ(Ask(host, "USBTEST ECHO last"), QString("USBTEST 0x00 last"));
}

TEST_F(UsbTransportTest, SignalsToEveryThreadDoNotStopTheTransport)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    // As a child's SIGCHLD would: every blocking call of every thread is interrupted.
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (int round = 0; round < 3; ++round)
        for (const QString& task : tasks)
            ::syscall(SYS_tgkill, ::getpid(), task.toInt(), SIGUSR1);
    EXPECT_EQ(Ask(host, "USBTEST ECHO still"), QString("USBTEST 0x00 still"));
    Raise(SimUsbGadget::eSuspend);
    EXPECT_TRUE(WaitForState(eConnectionStateDisconnected));
    Raise(SimUsbGadget::eResume);
    EXPECT_TRUE(WaitForState(eConnectionStateConnected));
    EXPECT_EQ(Ask(host, "USBTEST ECHO again"), QString("USBTEST 0x00 again"));
}

TEST_F(UsbTransportTest, AFailedWriteIsLoggedAndTheNextCommandIsAnswered)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    SimFault fault;
    fault.error = EIO;
    fault.count = 1;
    SimBoard::World().SetFault(QStringLiteral("usb-ep2"), fault);
    ASSERT_TRUE(host.SendRaw(WrapBCP("USBTEST ECHO lost")));
    EXPECT_TRUE(
        WaitFor([&] { return CaseLog().contains("Error writing IN-Pipe. Bytes written: -1, errno 5: "); }));
    EXPECT_EQ(Ask(host, "USBTEST ECHO kept"), QString("USBTEST 0x00 kept"));
}

TEST_F(UsbTransportTest, ShutdownEndsBothTasksWhileTheReaderWaitsForData)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    EXPECT_EQ(Ask(host, "USBTEST ECHO x"), QString("USBTEST 0x00 x"));
    // The reader now blocks in its read of ep1, the control task in its poll.
    EXPECT_TRUE(m_Usb->Shutdown());
    EXPECT_TRUE(m_Usb->Shutdown()); // a second call finds them ended
}

TEST_F(UsbTransportTest, ShutdownEndsAWriteToAHostThatDoesNotRead)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    ASSERT_TRUE(host.SendRaw(WrapBCP("USBTEST BIN 5000000")));
    // The answer is being written and the host takes none of it.
    ASSERT_TRUE(WaitFor([&] { return Gadget().State().value("tx_pending").toInt() > 0; }));
    EXPECT_TRUE(m_Usb->Shutdown());
    EXPECT_TRUE(
        WaitFor([&] { return CaseLog().contains("Error writing IN-Pipe. Bytes written: -1, errno 4: "); }));
    EXPECT_TRUE(QuitOwnerAndWait(5000));
}

TEST_F(UsbTransportTest, ShutdownWithoutAHostEver)
{
    EXPECT_TRUE(m_Usb->Shutdown());
}

namespace
{
struct StartFailure
{
    const char* name;
    bool absent;
    int after;
    const char* logged;
};

void PrintTo(const StartFailure& c, std::ostream* os)
{
    *os << c.name;
}

class UsbStartFailureTest : public UsbFixture, public ::testing::WithParamInterface<StartFailure>
{
};
} // namespace

TEST_P(UsbStartFailureTest, AFailedStartLeavesTheFunctionUninitialised)
{
    const StartFailure& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartFunction(
        [&]
        {
            SimFault fault;
            fault.absent = c.absent;
            fault.error = c.absent ? 0 : EIO;
            fault.after = c.after;
            SimBoard::World().SetFault(QStringLiteral("usb-ep0"), fault);
        }));
    EXPECT_EQ(m_Usb->ConnectionState(), eConnectionStateUninitialized);
    EXPECT_TRUE(WaitFor([&] { return CaseLog().contains(QLatin1String(c.logged)); })) << c.logged;
    EXPECT_EQ(Gadget().OpenFiles(0), 0);
    m_Usb->Init(); // the fault still holds: a second attempt fails alike
    EXPECT_EQ(m_Usb->ConnectionState(), eConnectionStateUninitialized);
    EXPECT_TRUE(States().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbStartFailureTest,
    ::testing::Values(StartFailure{"NoControlEndpoint", true, 0, "Open USB control enpoint failed."},
                      StartFailure{"DescriptorsRefused", false, 0, "Error writing USB descriptors."},
                      StartFailure{"StringsRefused", false, 1, "Error writing USB strings. 5: "}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });

TEST_F(UsbTransportTest, ANewHostStartsAtUserLevel)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    EXPECT_EQ(Ask(host, "ACCESS SET level oem"), QString("ACCESS 0x00"));
    EXPECT_EQ(Ask(host, "ACCESS GET level"), QString("ACCESS 0x00 oem"));
    host.Disconnect();
    ASSERT_TRUE(WaitForState(eConnectionStateDisconnected));
    ASSERT_TRUE(Plug(host));
    EXPECT_EQ(Ask(host, "ACCESS GET level"), QString("ACCESS 0x00 user"));
}

TEST_F(UsbTransportTest, HalfAFrameOfAHostThatLeftIsNotCompletedByTheNext)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    const QByteArray frame = WrapBCP(QByteArray("ACCESS GET level"));
    ASSERT_TRUE(host.SendRaw(frame.left(frame.size() / 2)));
    // The scanner belongs to the thread that owns the source: it reports its
    // state from there (a queued call may outlive the test, hence the shared slot).
    auto state = std::make_shared<std::atomic<int>>(FrameScanner::eScanStateSeekStartBit);
    OwnerCall ask;
    USBInterface* usb = m_Usb;
    QObject::connect(
        &ask, &OwnerCall::Run, usb, [usb, state] { state->store(usb->ScanState()); }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            emit ask.Run();
            return state->load() != FrameScanner::eScanStateSeekStartBit;
        }));
    host.Disconnect();
    ASSERT_TRUE(WaitForState(eConnectionStateDisconnected));
    ASSERT_TRUE(Plug(host));
    EXPECT_EQ(Ask(host, "ACCESS GET level"), QString("ACCESS 0x00 user"));
}

// The thread that owns the source is late (as under load): the answer to a
// host that has left is still queued to it when the next host is plugged in.
TEST_F(UsbTransportTest, AnAnswerForAHostThatHasGoneNeverReachesTheNext)
{
    CommandClient first;
    ASSERT_TRUE(Plug(first));
    HoldGate().Close();
    Gate answered;
    // Connected after the source, so it runs once the answer is queued to the source.
    const QMetaObject::Connection spy = QObject::connect(
        CommandHandler::Instance(), &CommandHandler::Response, m_Usb, [&](ResponseData) { answered.Pass(); },
        Qt::DirectConnection);
    ASSERT_TRUE(first.SendRaw(WrapBCP("USBTEST HOLD")));
    ASSERT_TRUE(HoldGate().WaitArrived());
    HoldOwnerThread();
    ASSERT_TRUE(m_OwnerGate.WaitArrived());
    HoldGate().Open();
    ASSERT_TRUE(answered.WaitArrived());
    QObject::disconnect(spy);

    first.Disconnect();
    ASSERT_TRUE(WaitForState(eConnectionStateDisconnected));
    CommandClient second;
    ASSERT_TRUE(Plug(second));
    ASSERT_TRUE(second.SendRaw(WrapBCP("USBTEST ECHO second")));
    m_OwnerGate.Open();
    SCP answer;
    ASSERT_TRUE(second.ReadAnswer(&answer)) << second.ErrorString().toStdString();
    EXPECT_EQ(answer.GetFullSCP().toStdString(), "USBTEST 0x00 second");
    EXPECT_EQ(Ask(second, "USBTEST ECHO next").toStdString(), "USBTEST 0x00 next");
}

// The control task is late (as under load) while one host leaves and the next
// is configured: the kernel's queue then holds only the new ENABLE (the host
// socket does not re-plug ahead of the function, so the events are raised as
// the kernel would). The new host's bytes are its own, not the tail of the
// old host's session.
TEST_F(UsbTransportTest, ANewHostIsNotTakenForTheOneBeforeWhenTheControlTaskIsLate)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    EXPECT_EQ(Ask(host, "ACCESS SET level oem"), QString("ACCESS 0x00"));
    m_StateGate.Close();
    Raise(SimUsbGadget::eResume); // the link stays connected; the control task stops inside it
    ASSERT_TRUE(m_StateGate.WaitArrived());

    Raise(SimUsbGadget::eDisable);
    Raise(SimUsbGadget::eEnable);
    EXPECT_EQ(Gadget().State().value("events").toArray(), QJsonArray({"ENABLE"}));
    const QByteArray frame = WrapBCP("ACCESS GET level");
    ASSERT_TRUE(host.SendRaw(frame));
    ASSERT_TRUE(WaitFor([&] { return Gadget().State().value("rx_pending").toInt() == frame.size(); }));
    {
        // The control task goes on to the ENABLE only once the board is free
        // again: the reader has the event lock first. Time for a reader that
        // then reads without waiting for the ENABLE to be acted on.
        std::lock_guard<std::recursive_mutex> busy(SimBoard::World().Mutex());
        m_StateGate.Open();
        WaitFor([] { return SimFile::CallsWaiting() == 1; }, 500);
    }
    SCP answer;
    ASSERT_TRUE(host.ReadAnswer(&answer)) << host.ErrorString().toStdString();
    EXPECT_EQ(answer.GetFullSCP().toStdString(), "ACCESS 0x00 user");
}

// The reader has taken bytes of a host that then leaves, and the next host is
// configured before the control task has acted on it: those bytes are the old
// host's, never the first command of the next one.
TEST_F(UsbTransportTest, BytesTheLeavingHostSentAreNeverTakenForTheNextHosts)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    EXPECT_EQ(Ask(host, "ACCESS SET level oem"), QString("ACCESS 0x00"));
    // The reader's read waits in the gadget; it returns with the bytes sent
    // below, and the reader then waits for the control task to finish the event.
    ASSERT_TRUE(WaitFor([&] { return Gadget().WaitingCalls(1) == 1; }));
    m_StateGate.Close();
    Raise(SimUsbGadget::eResume); // the link stays connected; the control task stops inside it
    ASSERT_TRUE(m_StateGate.WaitArrived());
    ASSERT_TRUE(host.SendRaw(WrapBCP("USBTEST ECHO old")));
    ASSERT_TRUE(
        WaitFor([&] { return Gadget().WaitingCalls(1) == 0 && Gadget().State().value("rx_pending") == 0; }));

    Raise(SimUsbGadget::eDisable);
    Raise(SimUsbGadget::eEnable);
    ASSERT_TRUE(host.SendRaw(WrapBCP("USBTEST ECHO new")));
    m_StateGate.Open();
    SCP answer;
    ASSERT_TRUE(host.ReadAnswer(&answer)) << host.ErrorString().toStdString();
    EXPECT_EQ(answer.GetFullSCP().toStdString(), "USBTEST 0x00 new");
    EXPECT_EQ(Ask(host, "ACCESS GET level").toStdString(), "ACCESS 0x00 user");
}

// The writer has made its last look and is about to write the answer when
// the host leaves and the next one plugs in: the control task takes the
// unplug meanwhile (nothing holds it), and the write meets the endpoint the
// unplug disabled, so the next host never gets the answer. The world's clock
// stands nearly still while the writer is held: a writer held there for the
// next host's whole enumeration is the window no lock could close.
TEST_F(UsbTransportTest, AnAnswerAboutToBeWrittenAsTheHostLeavesNeverReachesTheNext)
{
    CommandClient first;
    ASSERT_TRUE(Plug(first));
    m_Source->FrameWrites().Close();
    ASSERT_TRUE(first.SendRaw(WrapBCP("USBTEST ECHO old")));
    ASSERT_TRUE(m_Source->FrameWrites().WaitArrived());
    const double scale = SimBoard::World().TimeScale();
    SimBoard::World().SetTimeScale(SimWorld::MIN_TIME_SCALE);
    first.Disconnect();
    CommandClient second;
    ASSERT_TRUE(WaitFor([&] { return !Gadget().HostConnected(); }));
    ASSERT_TRUE(second.ConnectLocal(SimBoard::UsbHostSocketPath()));
    ASSERT_TRUE(WaitFor([&] { return Gadget().HostConnected(); }));
    ASSERT_TRUE(WaitForState(eConnectionStateDisconnected));
    m_Source->FrameWrites().Open();
    EXPECT_TRUE(
        WaitFor([&] { return CaseLog().contains("Error writing IN-Pipe. Bytes written: -1, errno 11"); }))
        << CaseLog().toStdString();
    SimBoard::World().SetTimeScale(scale);
    ASSERT_TRUE(WaitForState(eConnectionStateConnected));
    ASSERT_TRUE(second.SendRaw(WrapBCP("USBTEST ECHO new")));
    SCP answer;
    ASSERT_TRUE(second.ReadAnswer(&answer)) << second.ErrorString().toStdString();
    EXPECT_EQ(answer.GetFullSCP().toStdString(), "USBTEST 0x00 new");
    EXPECT_EQ(Ask(second, "USBTEST ECHO next").toStdString(), "USBTEST 0x00 next");
}

// A host that does not read a large answer: the function still answers its
// control requests at once and keeps reading its commands, and answers them
// all once the host reads.
TEST_F(UsbTransportTest, WhileAnAnswerWaitsForTheHostEp0IsAnsweredAndCommandsAreRead)
{
    CommandClient host;
    ASSERT_TRUE(Plug(host));
    ASSERT_TRUE(host.SendRaw(WrapBCP("USBTEST BIN 6000000")));
    ASSERT_TRUE(WaitFor([&] { return Gadget().WaitingCalls(2) == 1; })); // the write waits for the host
    const int answers = Gadget().State().value("control_answers").toInt();
    const uint64_t since = SimBoard::World().LastTraceSeq();
    Raise(SimUsbGadget::eSetup, QByteArray::fromHex("c001000000000000"));
    ASSERT_TRUE(WaitFor([&] { return Gadget().State().value("control_answers").toInt() == answers + 1; }));
    int64_t raised = -1;
    int64_t answered = -1;
    for (const SimTraceEvent& traced : SimBoard::World().TraceSince(since, QStringLiteral("usb")))
    {
        if (traced.data.value("event") == QLatin1String("SETUP") && raised < 0)
            raised = traced.simUs;
        if (traced.data.value("what") == QLatin1String("control.answer"))
            answered = traced.simUs;
    }
    ASSERT_GE(raised, 0);
    EXPECT_LE(answered - raised, 50000) << "simulated microseconds";

    QByteArray batch;
    for (int i = 0; i < 20; ++i)
        batch += WrapBCP(QByteArray("USBTEST ECHO ") + QByteArray::number(i));
    const int read = Gadget().State().value("rx_read").toInt();
    ASSERT_TRUE(host.SendRaw(batch));
    EXPECT_TRUE(WaitFor([&] { return Gadget().State().value("rx_read").toInt() == read + batch.size(); }));
    EXPECT_EQ(Gadget().State().value("rx_pending").toInt(), 0);
    SCP answer;
    ASSERT_TRUE(host.ReadAnswer(&answer, 30000)) << host.ErrorString().toStdString();
    EXPECT_EQ(answer.GetBinary(), Pattern(6000000));
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(host.ReadAnswer(&answer)) << i << host.ErrorString().toStdString();
        EXPECT_EQ(answer.GetFullSCP().toStdString(), "USBTEST 0x00 " + std::to_string(i));
    }
}

namespace
{
// The board's calls, with the reader held once after its look at ep0 and
// before its read comes in (the board has not seen the read yet), as a reader
// preempted there would be.
class ReaderWindow : public OSBackend
{
public:
    explicit ReaderWindow(OSBackend& board) : m_Board(board) {}
    // Holds the next read of ep1.
    void Arm()
    {
        m_Gate.Close();
        m_Armed = true;
    }
    Gate& Held() { return m_Gate; }

    int Open(const char* path, int flags) override
    {
        const int fd = m_Board.Open(path, flags);
        if (fd >= 0 && std::strcmp(path, "/dev/gadget/ep1") == 0)
            m_Ep1 = fd;
        return fd;
    }
    ssize_t Read(int fd, void* buffer, size_t length) override
    {
        if (fd == m_Ep1.load() && m_Armed.exchange(false))
            m_Gate.Pass();
        return m_Board.Read(fd, buffer, length);
    }
    int Poll(struct pollfd* fds, nfds_t count, int timeoutMs) override
    {
        return m_Board.Poll(fds, count, timeoutMs);
    }
    int Close(int fd) override { return m_Board.Close(fd); }
    ssize_t Write(int fd, const void* data, size_t length) override
    {
        return m_Board.Write(fd, data, length);
    }
    off_t Lseek(int fd, off_t offset, int whence) override { return m_Board.Lseek(fd, offset, whence); }
    int Ioctl(int fd, unsigned long request, void* argument) override
    {
        return m_Board.Ioctl(fd, request, argument);
    }
    void* Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) override
    {
        return m_Board.Mmap(address, length, protection, flags, fd, offset);
    }
    int Munmap(void* address, size_t length) override { return m_Board.Munmap(address, length); }
    int Stat(const char* path, struct stat* status) override { return m_Board.Stat(path, status); }

private:
    OSBackend& m_Board;
    std::atomic<int> m_Ep1{-1};
    std::atomic<bool> m_Armed{false};
    Gate m_Gate;
};
} // namespace

// The reader has looked (no event, the old host's session) and is held before
// its read while the old host leaves and the next is configured, the control
// task starved meanwhile: the read then takes the next host's first command.
// It is handed on only once the control task has acted on the ENABLE queued
// before it, so it never runs at the old host's level (it goes with the
// session it was looked for); the next host's later commands are its own.
TEST_F(UsbTransportTest, BytesReadAfterAStaleLookNeverRunAtTheOldHostsLevel)
{
    // Lives as long as the process: the function's tasks may still call through it.
    static ReaderWindow* window = new ReaderWindow(OSCalls::Backend());
    OSBackend& board = OSCalls::Backend();
    OSCalls::SetBackend(window);
    {
        std::lock_guard<std::mutex> lock(LevelRunsMutex());
        LevelRuns().clear();
    }
    CommandClient first;
    ASSERT_TRUE(Plug(first));
    EXPECT_EQ(Ask(first, "ACCESS SET level oem"), QString("ACCESS 0x00"));
    ASSERT_TRUE(WaitFor([&] { return Gadget().WaitingCalls(1) == 1; })); // the reader's read is pending
    window->Arm();                                                       // the read after this one
    EXPECT_EQ(Ask(first, "USBTEST LEVEL first"), QString("USBTEST 0x00 first oem"));
    ASSERT_TRUE(window->Held().WaitArrived());

    Gadget().HoldEp0(SimUsbGadget::MAX_EP0_HOLD_MS);
    first.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return !Gadget().HostConnected(); }));
    CommandClient second;
    ASSERT_TRUE(second.ConnectLocal(SimBoard::UsbHostSocketPath()));
    ASSERT_TRUE(WaitFor([&] { return Gadget().Enabled(); }));
    ASSERT_EQ(Gadget().State().value("events").toArray(), QJsonArray({"ENABLE"}));
    const QByteArray early = WrapBCP("USBTEST LEVEL early");
    ASSERT_TRUE(second.SendRaw(early));
    const int read = Gadget().State().value("rx_read").toInt();
    window->Held().Open();
    ASSERT_TRUE(WaitFor([&] { return Gadget().State().value("rx_read").toInt() == read + early.size(); }));
    Gadget().HoldEp0(0);
    ASSERT_TRUE(second.SendRaw(WrapBCP("USBTEST LEVEL next")));
    SCP answer;
    ASSERT_TRUE(second.ReadAnswer(&answer)) << second.ErrorString().toStdString();
    EXPECT_EQ(answer.GetFullSCP().toStdString(), "USBTEST 0x00 next user");
    OSCalls::SetBackend(&board);
    std::lock_guard<std::mutex> lock(LevelRunsMutex());
    for (const LevelRun& run : LevelRuns())
        EXPECT_TRUE(run.word == QLatin1String("first") || run.level == eAccessUser)
            << run.word.toStdString() << " ran at " << Access::GetName(run.level).toStdString();
}
