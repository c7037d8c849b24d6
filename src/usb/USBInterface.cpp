#include "USBInterface.h"

#include "base/Singleton.h"
#include "dispatcher/CommandHandler.h"
#include "drivers/OSCalls.h"

#include <QCoreApplication>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>

namespace
{
const char EP0_PATH[] = "/dev/gadget/ep0";
const char EP1_PATH[] = "/dev/gadget/ep1"; // bulk OUT, host to device
const char EP2_PATH[] = "/dev/gadget/ep2"; // bulk IN, device to host

enum eUsbEvent : uint8_t
{
    eUsbEventBind = 0,
    eUsbEventUnbind = 1,
    eUsbEventEnable = 2,
    eUsbEventDisable = 3,
    eUsbEventSetup = 4,
    eUsbEventSuspend = 5,
    eUsbEventResume = 6,
};

// The frame scanner reads while OnDataReceived holds it, hence recursive.
std::recursive_mutex s_RxLock;
LazySingleton<USBInterface> s_Usb;

void OnWakeSignal(int) {}

QString ErrnoText(int error)
{
    return QStringLiteral("%1: %2").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
}

void PutLE16(QByteArray& out, uint16_t value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void PutLE32(QByteArray& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

void PutInterface(QByteArray& out)
{
    const char interface[9] = {9, 4, 0, 0, 2, char(0xFF), 0x00, char(0xFF), 1};
    out.append(interface, sizeof interface);
}

void PutBulkEndpoint(QByteArray& out, uint8_t address, uint16_t maxPacket)
{
    out.append(char(7));
    out.append(char(5));
    out.append(char(address));
    out.append(char(2));
    PutLE16(out, maxPacket);
    out.append(char(0));
}
} // namespace

void USBInterface::ThreadSlot::Enter()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Thread = pthread_self();
    m_Running = true;
}

void USBInterface::ThreadSlot::Leave()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Running = false;
}

bool USBInterface::ThreadSlot::Running()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Running;
}

void USBInterface::ThreadSlot::Wake()
{
    // Under the lock the thread cannot leave, so the id is still a live thread.
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Running)
        pthread_kill(m_Thread, SIGUSR1);
}

USBInterface* USBInterface::Instance()
{
    return s_Usb.Get([] { return new USBInterface(); });
}

USBInterface* USBInterface::Existing()
{
    return s_Usb.Existing();
}

USBInterface::USBInterface() : CommInterface(nullptr)
{
    CommandHandler* dispatcher = CommandHandler::Instance();
    ConnectDispatcher(dispatcher);
    connect(this, &USBInterface::SourceGone, dispatcher, &CommandHandler::OnSourceGone);
}

void USBInterface::OnHostGone(quint64 session)
{
    // A new host is a new source: it starts at user level, and answers to the
    // commands of the host that left are not sent to it. Whatever the old host
    // left of a frame is dropped too, or the new host's first bytes would
    // complete it. The reader hands over no byte of the new session before
    // this call is queued (the hand-over lock), so all that is here is old.
    if (session <= m_AppliedSession)
        return;
    m_AppliedSession = session;
    {
        std::lock_guard<std::recursive_mutex> lock(s_RxLock);
        m_RxData.clear();
        m_RxOffset = 0;
    }
    ResetScanner();
    const QUuid gone = m_MyEntityID;
    RenewEntityID();
    emit SourceGone(gone);
}

USBInterface::~USBInterface()
{
    Shutdown();
    CloseBulkEndpoints();
    if (ep0_control >= 0)
        CloseControl();
    m_ConnectionState = eConnectionStateDisconnected;
}

QByteArray USBInterface::GetUSB_Descritpors()
{
    QByteArray block;
    PutLE32(block, 1); // legacy descriptors magic
    PutLE32(block, 62);
    PutLE32(block, 3); // full-speed descriptors
    PutLE32(block, 3); // high-speed descriptors
    PutInterface(block);
    PutBulkEndpoint(block, 0x01, 64);
    PutBulkEndpoint(block, 0x82, 64);
    PutInterface(block);
    PutBulkEndpoint(block, 0x01, 512);
    PutBulkEndpoint(block, 0x82, 512);
    return block;
}

QByteArray USBInterface::GetUSB_Strings()
{
    QByteArray block;
    PutLE32(block, 2); // strings magic
    PutLE32(block, 19);
    PutLE32(block, 1); // strings
    PutLE32(block, 1); // languages
    PutLE16(block, 0x0409);
    block.append('\0');
    return block;
}

void USBInterface::Init()
{
    {
        std::lock_guard<std::recursive_mutex> lock(s_RxLock);
        m_RxData.reserve(HIGH_DATA_LIMIT);
        m_RxData.clear();
        m_RxOffset = 0;
    }
    // Only before the tasks run: a second Init must not reset a live link.
    if (!m_Started.load())
    {
        m_ConnectionState = eConnectionStateUninitialized;
        m_Die = false;
    }
    connect(this, &USBInterface::DataReceived, this, &USBInterface::OnDataReceived, Qt::UniqueConnection);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &USBInterface::onAboutToQuit, Qt::UniqueConnection);
    Connect();
}

void USBInterface::Connect()
{
    if (m_ConnectionState.load() != eConnectionStateUninitialized || m_Started.load())
        return;
    Debug(QStringLiteral("Connecting USB"), INFO_INT);
    ep0_control = OSCalls::Open(EP0_PATH, O_RDWR | O_NONBLOCK);
    if (ep0_control < 0)
    {
        ep0_control = -1;
        DebugLog("Open USB control enpoint failed.", this, true, ERROR_INT);
        return;
    }
    const QByteArray descriptors = GetUSB_Descritpors();
    if (Write(ep0_control, descriptors) != descriptors.size())
    {
        DebugLog("Error writing USB descriptors.", this, true, ERROR_INT);
        CloseControl();
        return;
    }
    const QByteArray strings = GetUSB_Strings();
    if (Write(ep0_control, strings) != strings.size())
    {
        const int error = errno;
        DebugLog(QStringLiteral("Error writing USB strings. %1").arg(ErrnoText(error)), this, true,
                 ERROR_INT);
        CloseControl();
        return;
    }
    InstallWakeHandler();
    SetState(eConnectionStateDisconnected);
    m_Started = true;
    m_Ep0Future = QtConcurrent::run([this] { Ep0ControlThreadFunction(); });
    m_Ep1Future = QtConcurrent::run([this] { Ep1BulkOutThreadFunction(); });
}

void USBInterface::CloseControl()
{
    // The function stays unusable; the descriptor is not kept half set up.
    OSCalls::Close(ep0_control);
    ep0_control = -1;
}

void USBInterface::InstallWakeHandler()
{
    // No SA_RESTART: the signal is there to end a blocking poll or read.
    struct sigaction action = {};
    action.sa_handler = OnWakeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, nullptr);
}

void USBInterface::Ep0ControlThreadFunction()
{
    ep0ThreadID.Enter();
    InstallWakeHandler();
    ep0_poll.fd = ep0_control;
    ep0_poll.events = POLLIN | POLLOUT | POLLHUP;
    while (!m_Die.load())
    {
        ep0_poll.revents = 0;
        if (OSCalls::Poll(&ep0_poll, 1, -1) < 0)
        {
            // Any caught signal interrupts the wait (a child's SIGCHLD too);
            // only the stop flag ends the task.
            if (errno == EINTR)
                continue;
            DebugLog(QStringLiteral("ep0 poll failed %1").arg(ErrnoText(errno)), this, true, ERROR_INT);
            break;
        }
        if (ep0_poll.revents & POLLNVAL)
        {
            DebugLog("ep0 poll: descriptor not open", this, true, ERROR_INT);
            break;
        }
        uint8_t event[USB_EVENT_SIZE];
        // Marked before the read takes the event off the queue, so a look at
        // ep0 never misses one that is neither queued nor acted on yet.
        BeginEvent();
        const ssize_t n = OSCalls::Read(ep0_control, event, sizeof event);
        const int error = errno;
        if (n == USB_EVENT_SIZE)
            HandleEvent(event);
        EndEvent();
        if (n == USB_EVENT_SIZE)
            continue;
        if (n < 0)
        {
            if (error == EAGAIN)
            {
                std::unique_lock<std::mutex> lock(m_StateMutex);
                m_StateChanged.wait_for(lock, std::chrono::seconds(1), [this] { return m_Die.load(); });
            }
            else if (error != EINTR)
                Debug(QStringLiteral("ep0 read after poll"), INFO_INT);
            continue;
        }
        Debug(QStringLiteral("ep0 short event of %1 bytes ignored").arg(n), INFO_INT);
    }
    ep0ThreadID.Leave();
}

void USBInterface::HandleEvent(const uint8_t* event)
{
    const uint8_t type = event[8];
    switch (type)
    {
    case eUsbEventBind:
        Debug(QStringLiteral("BIND"), DEBUG_INT);
        OpenBulkEndpoints();
        break;
    case eUsbEventUnbind:
        Debug(QStringLiteral("UNBIND"), DEBUG_INT);
        CloseBulkEndpoints();
        break;
    case eUsbEventEnable:
        Debug(QStringLiteral("ENABLE - Device connected to host"), INFO_INT);
        // The kernel drops a queued BIND when ENABLE follows before it is read.
        if (ep_bulk_out < 0 || ep_bulk_in < 0)
            OpenBulkEndpoints();
        // Each ENABLE is a host configuring the function. A second one without
        // a DISABLE between means the kernel dropped that DISABLE from the
        // queue (a fast re-plug): the host before has gone all the same.
        if (m_HostEnabled)
            HostGone();
        m_HostEnabled = true;
        SetState(eConnectionStateConnected);
        break;
    case eUsbEventDisable:
    {
        Debug(QStringLiteral("DISABLE"), INFO_INT);
        HostGone();
        SetState(eConnectionStateDisconnected);
        char none = 0;
        (void)OSCalls::Read(ep0_control, &none, 0);
        break;
    }
    case eUsbEventSetup:
    {
        Debug(QStringLiteral("SETUP"), DEBUG_INT);
        // Every control request is accepted with no data.
        char none = 0;
        if (event[0] & 0x80)
            (void)Write(ep0_control, &none, 0);
        else
            (void)OSCalls::Read(ep0_control, &none, 0);
        break;
    }
    case eUsbEventSuspend:
        Debug(QStringLiteral("SUSPEND"), INFO_INT);
        SetState(eConnectionStateDisconnected);
        break;
    case eUsbEventResume:
        Debug(QStringLiteral("RESUME"), INFO_INT);
        SetState(eConnectionStateConnected);
        break;
    default:
        Debug(QStringLiteral("unhandled event %1").arg(type), INFO_INT);
        break;
    }
}

void USBInterface::HandleControlRequest(const uint8_t* setup)
{
    const uint16_t value = uint16_t(setup[2] | (setup[3] << 8));
    const uint16_t index = uint16_t(setup[4] | (setup[5] << 8));
    const uint16_t length = uint16_t(setup[6] | (setup[7] << 8));
    Debug(QString::asprintf("SETUP %02x.%02x v%04x i%04x %d", setup[0], setup[1], value, index, length),
          DEBUG_INT);
}

void USBInterface::HostGone()
{
    m_HostEnabled = false;
    // Under the hand-over lock: bytes of the session before are queued to the
    // owner before this call or not at all.
    std::lock_guard<std::mutex> handOver(m_HandOverMutex);
    const quint64 session = ++m_Session;
    QMetaObject::invokeMethod(this, "OnHostGone", Qt::QueuedConnection, Q_ARG(quint64, session));
}

void USBInterface::BeginEvent()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    ++m_EventSeq;
}

void USBInterface::EndEvent()
{
    {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        ++m_EventSeq;
    }
    m_StateChanged.notify_all();
}

bool USBInterface::Look(uint64_t* session)
{
    // The queue is looked at between two reads of the event count: an event
    // the control task took meanwhile changes the count, one it is acting on
    // leaves it odd, and one still queued shows in the poll.
    const uint64_t before = m_EventSeq.load();
    if (before & 1)
        return false;
    struct pollfd entry = {ep0_control, POLLIN, 0};
    if (OSCalls::Poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN))
        return false;
    *session = m_Session.load();
    return m_EventSeq.load() == before;
}

void USBInterface::WaitForEventChange(uint64_t seen, int ms)
{
    std::unique_lock<std::mutex> lock(m_StateMutex);
    m_StateChanged.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return m_Die.load() || m_EventSeq.load() != seen; });
}

bool USBInterface::WaitForEventsHandled(uint64_t* session)
{
    while (!m_Die.load())
    {
        const uint64_t seen = m_EventSeq.load();
        if (Look(session))
            return true;
        // The control task wakes from its poll for the queued event; the
        // bound only covers a control task that has ended.
        WaitForEventChange(seen, 50);
    }
    return false;
}

int USBInterface::AcquireLooked(const int* which, uint64_t* session)
{
    while (!m_Die.load())
    {
        const uint64_t seen = m_EventSeq.load();
        const int fd = AcquireBulk(which);
        if (fd < 0)
            return -1;
        // The last look before the transfer. What is left between its poll
        // and the transfer's system call is the return from the poll and a
        // few loads (a few microseconds at most on the board's processor): an
        // event the host raises in that window is one the transfer meets
        // (an unplug fails it, or the endpoint is not enabled), and a host
        // change it could not meet needs the next host enumerated and
        // configured in that window (hundreds of milliseconds). No lock could
        // close it: the kernel may queue the event whatever the function holds.
        if (Look(session))
            return fd;
        // Not waited for while holding the descriptor: an UNBIND closes it.
        ReleaseBulk();
        WaitForEventChange(seen, 50);
    }
    return -1;
}

void USBInterface::SetState(eConnectionState state)
{
    {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        m_ConnectionState = state;
    }
    m_StateChanged.notify_all();
    emit UsbStateChanged(state);
}

void USBInterface::OpenBulkEndpoints()
{
    // A second BIND must not leave the first pair open.
    CloseBulkEndpoints();
    const int out = OSCalls::Open(EP1_PATH, O_RDWR | O_NONBLOCK);
    if (out < 0)
        Debug(QStringLiteral("Open %1 failed %2").arg(EP1_PATH, ErrnoText(errno)), ERROR_INT);
    const int in = OSCalls::Open(EP2_PATH, O_RDWR | O_NONBLOCK);
    if (in < 0)
        Debug(QStringLiteral("Open %1 failed %2").arg(EP2_PATH, ErrnoText(errno)), ERROR_INT);
    std::lock_guard<std::mutex> lock(m_BulkMutex);
    ep_bulk_out = out < 0 ? -1 : out;
    ep_bulk_in = in < 0 ? -1 : in;
}

void USBInterface::CloseBulkEndpoints()
{
    std::unique_lock<std::mutex> lock(m_BulkMutex);
    const int out = ep_bulk_out;
    const int in = ep_bulk_in;
    ep_bulk_out = -1;
    ep_bulk_in = -1;
    // A reader or writer still inside its call is woken out of it first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (m_BulkUsers > 0 && std::chrono::steady_clock::now() < deadline)
    {
        ep1ThreadID.Wake();
        m_WriterThread.Wake();
        m_BulkIdle.wait_for(lock, std::chrono::milliseconds(20));
    }
    lock.unlock();
    if (out >= 0)
        OSCalls::Close(out);
    if (in >= 0)
        OSCalls::Close(in);
}

int USBInterface::AcquireBulk(const int* which)
{
    std::lock_guard<std::mutex> lock(m_BulkMutex);
    if (*which < 0)
        return -1;
    ++m_BulkUsers;
    return *which;
}

void USBInterface::ReleaseBulk()
{
    {
        std::lock_guard<std::mutex> lock(m_BulkMutex);
        --m_BulkUsers;
    }
    m_BulkIdle.notify_all();
}

void USBInterface::WaitForConnectedOrDie(int ms)
{
    std::unique_lock<std::mutex> lock(m_StateMutex);
    m_StateChanged.wait_for(
        lock, std::chrono::milliseconds(ms),
        [this] { return m_Die.load() || m_ConnectionState.load() == eConnectionStateConnected; });
}

void USBInterface::Ep1BulkOutThreadFunction()
{
    Debug(QStringLiteral("Ep1BulkOutThreadFunction Thread is Running: %1")
              .arg(quint64(reinterpret_cast<quintptr>(QThread::currentThreadId()))),
          DEBUG_INT);
    ep1ThreadID.Enter();
    InstallWakeHandler();
    while (!m_Die.load())
    {
        if (m_ConnectionState.load() != eConnectionStateConnected)
        {
            WaitForConnectedOrDie(200);
            continue;
        }
        // The bytes a read returns belong to the host the events showed at
        // the look: a host that leaves fails the pending read, and while no
        // host is configured the read finds the endpoint disabled. No lock is
        // held over the read, so the control task answers ep0 meanwhile.
        uint64_t session = 0;
        const int fd = AcquireLooked(&ep_bulk_out, &session);
        if (fd < 0)
        {
            // The stop flag, or connected with the endpoint not open (it
            // failed to open, or UNBIND came).
            std::unique_lock<std::mutex> lock(m_StateMutex);
            m_StateChanged.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_Die.load(); });
            continue;
        }
        if (m_ConnectionState.load() != eConnectionStateConnected)
        {
            ReleaseBulk();
            continue;
        }
        const ssize_t n = OSCalls::Read(fd, m_ReadBuffer, READ_IN_LIMIT);
        const int error = errno;
        ReleaseBulk();
        if (n < 0)
        {
            if (error == EINTR || error == ESHUTDOWN)
                continue;
            if (error != EAGAIN)
                DebugLog(QStringLiteral("issue reading %1").arg(ErrnoText(error)), this, true, ERROR_INT);
            // The endpoint is not enabled (EAGAIN: the control task has an
            // event to act on) or failing: wait for the control task a little.
            WaitForEventChange(m_EventSeq.load(), 20);
            continue;
        }
        if (n == 0)
            continue;
        // Handed on only once every event queued before the bytes came has
        // been acted on: a host change among them (or after them, before the
        // hand-over) means the host that sent them has gone, and they go
        // with it, never to the next host nor at its level. Under the
        // hand-over lock, so in order with OnHostGone.
        uint64_t now = 0;
        if (!WaitForEventsHandled(&now))
            continue;
        std::lock_guard<std::mutex> handOver(m_HandOverMutex);
        if (m_Session.load() == session)
            emit DataReceived(QByteArray(m_ReadBuffer, int(n)));
    }
    ep1ThreadID.Leave();
}

void USBInterface::OnDataReceived(QByteArray bytes)
{
    std::lock_guard<std::recursive_mutex> lock(s_RxLock);
    m_RxData.append(bytes);
    emit ReadyRead();
}

int64_t USBInterface::BytesAvailable()
{
    std::lock_guard<std::recursive_mutex> lock(s_RxLock);
    return m_RxData.size() - m_RxOffset;
}

QByteArray USBInterface::Read(int64_t n)
{
    std::lock_guard<std::recursive_mutex> lock(s_RxLock);
    const int64_t available = m_RxData.size() - m_RxOffset;
    const int take = int(n < available ? (n < 0 ? 0 : n) : available);
    QByteArray out = m_RxData.mid(m_RxOffset, take);
    m_RxOffset += take;
    // Taken bytes are dropped in bulk, not one byte at a time.
    if (m_RxOffset == m_RxData.size())
    {
        m_RxData.resize(0);
        m_RxOffset = 0;
    }
    else if (m_RxOffset > 65536 && m_RxOffset > m_RxData.size() / 2)
    {
        m_RxData.remove(0, m_RxOffset);
        m_RxOffset = 0;
    }
    return out;
}

ssize_t USBInterface::Write(int fd, const void* data, size_t length)
{
    return OSCalls::Write(fd, data, length);
}

ssize_t USBInterface::Write(int fd, const QByteArray& bytes)
{
    return Write(fd, bytes.constData(), size_t(bytes.size()));
}

int64_t USBInterface::Write(const QByteArray& bytes)
{
    ssize_t written = -1;
    int error = ESHUTDOWN;
    m_WriterThread.Enter();
    // An answer is for the host whose commands this thread has taken: when the
    // control task has seen that host go, the host on the cable now is another.
    // The look is the last step before the write and nothing is held over it:
    // the control task answers ep0 while the host has not read the answer,
    // and an unplug fails the write and takes back its unsent bytes. After
    // shutdown a write could wait for ever on a host that does not read.
    uint64_t session = 0;
    const int fd = m_Die.load() ? -1 : AcquireLooked(&ep_bulk_in, &session);
    if (fd >= 0)
    {
        if (session == m_AppliedSession)
        {
            written = Write(fd, bytes);
            error = errno;
        }
        ReleaseBulk();
    }
    else if (!m_Die.load())
        error = EBADF;
    m_WriterThread.Leave();
    if (written == bytes.size())
        return written;
    Error(QStringLiteral("Error writing IN-Pipe. Bytes written: %1, errno %2")
              .arg(written)
              .arg(ErrnoText(error)),
          STATUS_USB_WRITE_ERROR, this);
    return -1;
}

bool USBInterface::Shutdown(int timeoutMs)
{
    std::lock_guard<std::mutex> serial(m_ShutdownMutex);
    {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        m_Die = true;
    }
    m_StateChanged.notify_all();
    // A signal that lands just before a task blocks is lost, so it is sent
    // again until both tasks (and a response write in progress) have ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!(m_Ep0Future.isFinished() && m_Ep1Future.isFinished()) || m_WriterThread.Running())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            DebugLog("USB tasks did not end at shutdown", this, true, ERROR_INT);
            return false;
        }
        ep0ThreadID.Wake();
        ep1ThreadID.Wake();
        m_WriterThread.Wake();
        std::unique_lock<std::mutex> lock(m_StateMutex);
        m_StateChanged.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

void USBInterface::onAboutToQuit()
{
    Shutdown();
}
