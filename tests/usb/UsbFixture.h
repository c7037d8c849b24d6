#pragma once

// The USB function in process: the simulated board, the dispatcher with test
// commands, the source on its own thread, and a host on the host socket; all
// but the dispatcher anew for each case.

#include "base/Access.h"
#include "base/StartUp.h"
#include "commands/CommandTable.h"
#include "host/client/CommandClient.h"
#include "protocol/BCP.h"
#include "protocol/EventDefs.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimUsbGadget.h"
#include "sim/board/SimWorld.h"
#include "support/Commands.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "usb/USBInterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace UsbTest
{
// "USBTEST ECHO a b": the arguments back; "USBTEST BIN n": n pattern bytes as
// the binary part; "USBTEST SIZE |bytes": the size of the binary part received.
inline SCP Echo(SCP packet)
{
    const QStringList args = packet.GetArgsStringList();
    packet.Respond(STATUS_OK, false);
    for (const QString& a : args)
        packet.AppendArgString(a);
    return packet;
}

inline QByteArray Pattern(int n)
{
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    return bytes;
}

inline SCP Binary(SCP packet)
{
    const int32_t n = packet.NextArgInt(0);
    packet.Respond(STATUS_OK, false);
    packet.SetBinary(Pattern(n));
    return packet;
}

// Holds the threads that pass it until it is opened: a test forces an
// interleaving with it (a thread late under load) instead of waiting for one.
class Gate
{
public:
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_Arrived;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_Open; });
    }
    // A thread is held (or has passed) `count` times in all.
    bool WaitArrived(int count = 1)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Arrived >= count; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = false;
        m_Arrived = 0;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Open = true;
    int m_Arrived = 0;
};

// "USBTEST HOLD": answered once the gate lets the dispatcher go.
inline Gate& HoldGate()
{
    static Gate gate;
    return gate;
}

inline SCP Hold(SCP packet)
{
    HoldGate().Pass();
    packet.Respond(STATUS_OK, false);
    packet.AppendArgString(QStringLiteral("held"));
    return packet;
}

// "USBTEST LEVEL word": answers the level it ran at, and records the word with it.
struct LevelRun
{
    QString word;
    eAccessLevel level;
};
inline std::mutex& LevelRunsMutex()
{
    static std::mutex mutex;
    return mutex;
}
inline std::vector<LevelRun>& LevelRuns()
{
    static std::vector<LevelRun> runs;
    return runs;
}
inline SCP Level(SCP packet)
{
    const QString word = packet.NextArgString();
    const eAccessLevel level = Access::GetAccess();
    {
        std::lock_guard<std::mutex> lock(LevelRunsMutex());
        LevelRuns().push_back({word, level});
    }
    packet.Respond(STATUS_OK, false);
    packet.AppendArgString(word);
    packet.AppendArgString(Access::GetName(level));
    return packet;
}

inline SCP Size(SCP packet)
{
    const int size = packet.GetBinary().size();
    packet.Respond(STATUS_OK, false);
    packet.AppendArgInt(size);
    return packet;
}

// The test commands on rows of the self test, which no case here sends.
inline std::unique_ptr<LentRows> RegisterTestCommands()
{
    StartUp::RegisterMetaTypes();
    RegisterCommunicationMetaTypes();
    RegisterCommandRows();
    return std::make_unique<LentRows>(
        "SELFTEST", std::initializer_list<HandlerDef>{{"USBTEST", "ECHO", Echo, eAccessUser, true},
                                                      {"USBTEST", "BIN", Binary, eAccessUser, true},
                                                      {"USBTEST", "SIZE", Size, eAccessUser, true},
                                                      {"USBTEST", "HOLD", Hold, eAccessUser, true},
                                                      {"USBTEST", "LEVEL", Level, eAccessUser, true}});
}

// The function, with a gate on its writes of frames: a test holds the writer
// there, after it has looked at the session and before the write itself.
class GatedSource : public USBInterface
{
public:
    using USBInterface::Write;
    ssize_t Write(int fd, const void* data, size_t length) override
    {
        if (length > 0 && static_cast<const char*>(data)[0] == char(BCP_START_BYTE))
            m_FrameWrites.Pass();
        return USBInterface::Write(fd, data, length);
    }
    Gate& FrameWrites() { return m_FrameWrites; }

private:
    Gate m_FrameWrites;
};

// Queues work to the thread that owns the source through a signal of our
// own, which the ThreadSanitizer build sees as a hand-over.
class OwnerCall : public QObject
{
    Q_OBJECT

signals:
    void Run();
};

inline QString DebugLogPath()
{
    return TempRoot::Path() + QStringLiteral("/user/debuglog");
}

// The debug log from `from` bytes on: a case reads what it logged, not what
// an earlier case of the same process did.
inline QString DebugLogText(qint64 from = 0)
{
    QFile f(DebugLogPath());
    f.open(QIODevice::ReadOnly);
    f.seek(from);
    return QString::fromUtf8(f.readAll());
}

inline int CountEntries(const char* dir)
{
    return int(
        QDir(QLatin1String(dir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

class UsbFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { Rows() = RegisterTestCommands(); }
    static void TearDownTestSuite() { Rows().reset(); }
    static std::unique_ptr<LentRows>& Rows()
    {
        static std::unique_ptr<LentRows> rows;
        return rows;
    }

    // Starts a board and a function of this case's own, owned by a thread of
    // its own as the firmware's is; `beforeInit` runs before Init (a fault).
    // Nothing of an earlier case of the process is left to it: the function,
    // its tasks and the board with its faults all end with the case.
    void StartFunction(const std::function<void()>& beforeInit = {})
    {
        ASSERT_TRUE(SimBoard::Start());
        m_LogStart = QFileInfo(DebugLogPath()).size();
        m_Owner.start();
        m_OwnerContext.moveToThread(&m_Owner);
        QMetaObject::invokeMethod(
            &m_OwnerContext, [this] { m_Usb = m_Source = new GatedSource(); }, Qt::BlockingQueuedConnection);
        ASSERT_NE(m_Usb, nullptr);
        m_Recorder = QObject::connect(
            m_Usb, &USBInterface::UsbStateChanged, m_Usb,
            [this](eConnectionState state)
            {
                {
                    std::lock_guard<std::mutex> lock(m_StatesMutex);
                    m_States.push_back(state);
                }
                m_StateGate.Pass(); // the control task, inside the event it acts on
            },
            Qt::DirectConnection);
        if (beforeInit)
            beforeInit();
        m_Usb->Init();
    }
    void TearDown() override
    {
        m_StateGate.Open();
        m_OwnerGate.Open();
        HoldGate().Open();
        if (m_Source)
            m_Source->FrameWrites().Open();
        bool ended = true;
        if (m_Usb)
        {
            ended = m_Usb->Shutdown();
            EXPECT_TRUE(ended);
            // The source outlives the fixture's records: it must not record into them any more.
            QObject::disconnect(m_Recorder);
            if (ended && m_Owner.isFinished())
                delete m_Usb;
            else if (ended)
                QMetaObject::invokeMethod(
                    &m_OwnerContext, [this] { delete m_Usb; }, Qt::BlockingQueuedConnection);
            m_Usb = m_Source = nullptr;
        }
        m_Owner.quit();
        m_Owner.wait();
        // Tasks that did not end would still call into the board.
        if (ended)
            SimBoard::Stop();
        std::lock_guard<std::mutex> lock(m_StatesMutex);
        m_States.clear();
    }

    SimUsbGadget& Gadget() { return SimBoard::UsbGadget(); }
    std::vector<eConnectionState> States()
    {
        std::lock_guard<std::mutex> lock(m_StatesMutex);
        return m_States;
    }
    // What this case has logged.
    QString CaseLog() const { return DebugLogText(m_LogStart); }
    bool WaitForState(eConnectionState state)
    {
        return WaitFor([&] { return m_Usb->ConnectionState() == state; });
    }
    // The firmware has taken every queued event.
    bool WaitForEventsTaken()
    {
        return WaitFor([&] { return Gadget().State().value("events").toArray().isEmpty(); });
    }
    void Raise(SimUsbGadget::eEvent event, const QByteArray& setup = QByteArray(8, '\0'))
    {
        QString error;
        ASSERT_TRUE(Gadget().RaiseEvent(event, setup, &error)) << error.toStdString();
    }
    bool Plug(CommandClient& host)
    {
        return host.ConnectLocal(SimBoard::UsbHostSocketPath()) && WaitForState(eConnectionStateConnected);
    }

    // Holds the thread that owns the source (its event loop) at the gate.
    void HoldOwnerThread()
    {
        m_OwnerGate.Close();
        QObject::connect(
            &m_OwnerCall, &OwnerCall::Run, m_Usb, [this] { m_OwnerGate.Pass(); }, Qt::QueuedConnection);
        emit m_OwnerCall.Run();
    }
    // Ends the thread that owns the source, as the firmware's shutdown does,
    // once its event loop takes a call again (it is not held in a write);
    // false when it does not within `timeoutMs`.
    bool QuitOwnerAndWait(int timeoutMs)
    {
        auto back = std::make_shared<std::atomic<bool>>(false);
        OwnerCall call;
        QObject::connect(
            &call, &OwnerCall::Run, &m_OwnerContext, [back] { back->store(true); }, Qt::QueuedConnection);
        emit call.Run();
        if (!WaitFor([&] { return back->load(); }, timeoutMs))
            return false;
        m_Owner.quit();
        return m_Owner.wait(timeoutMs);
    }

    USBInterface* m_Usb = nullptr;
    GatedSource* m_Source = nullptr;
    Gate m_StateGate;
    Gate m_OwnerGate;
    OwnerCall m_OwnerCall;
    QMetaObject::Connection m_Recorder;
    std::mutex m_StatesMutex;
    std::vector<eConnectionState> m_States;

private:
    QThread m_Owner;
    // Work run on the owner thread goes to an object of our own class, whose
    // event handling the ThreadSanitizer build sees as the hand-over.
    OwnerCall m_OwnerContext;
    qint64 m_LogStart = 0;
};
} // namespace UsbTest
