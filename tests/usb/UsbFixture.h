#pragma once

// The USB function in process: the simulated board, the dispatcher with test
// commands, the source on its own thread, and a host on the host socket.

#include "base/StartUp.h"
#include "host/client/ZelTestClient.h"
#include "commands/CommandTable.h"
#include "protocol/EventDefs.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimUsbGadget.h"
#include "sim/board/SimWorld.h"
#include "support/Commands.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "usb/USBInterface.h"
#include "usb/USBInterfaceTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QThread>
#include <gtest/gtest.h>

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
                                                      {"USBTEST", "HOLD", Hold, eAccessUser, true}});
}

// Queues work to the thread that owns the source through a signal of our
// own, which the ThreadSanitizer build sees as a hand-over.
class OwnerCall : public QObject
{
    Q_OBJECT

signals:
    void Run();
};

inline QString DebugLogText()
{
    QFile f(TempRoot::Path() + QStringLiteral("/user/debuglog"));
    f.open(QIODevice::ReadOnly);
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

    // Starts the board and the function; `fault` is applied before Init.
    void StartFunction(const std::function<void()>& beforeInit = {})
    {
        // The function starts once in a process and its tasks end for good at
        // its shutdown, as in the firmware: each case needs a process of its
        // own (the test main gives each its own unless ZEL_TEST_ONE_PROCESS is set).
        static bool startedBefore = false;
        ASSERT_FALSE(startedBefore) << "an earlier case of this process started the USB function, which "
                                       "does not start again after its shutdown";
        startedBefore = true;
        ASSERT_TRUE(SimBoard::Start());
        USBInterfaceTask::Instance();
        m_Usb = USBInterface::Instance();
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
        if (m_Usb)
        {
            EXPECT_TRUE(m_Usb->Shutdown());
        }
        // The source outlives the fixture: it must not record into it any more.
        QObject::disconnect(m_Recorder);
        std::lock_guard<std::mutex> lock(m_StatesMutex);
        m_States.clear();
    }

    SimUsbGadget& Gadget() { return SimBoard::UsbGadget(); }
    std::vector<eConnectionState> States()
    {
        std::lock_guard<std::mutex> lock(m_StatesMutex);
        return m_States;
    }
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
    bool Plug(ZelTestClient& host)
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

    USBInterface* m_Usb = nullptr;
    Gate m_StateGate;
    Gate m_OwnerGate;
    OwnerCall m_OwnerCall;
    QMetaObject::Connection m_Recorder;
    std::mutex m_StatesMutex;
    std::vector<eConnectionState> m_States;
};
} // namespace UsbTest
