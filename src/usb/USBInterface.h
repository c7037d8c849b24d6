#pragma once

// The USB function transport: a vendor-specific FunctionFS function with one
// bulk OUT and one bulk IN endpoint, as a command source. Two pool tasks follow
// the control endpoint's events and read the bulk OUT endpoint; the frame
// scanner, the response writes and shutdown run on the thread that owns it.

#include "base/Instrument.h"
#include "protocol/CommInterface.h"

#include <QByteArray>
#include <QFuture>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/types.h>

class USBInterface : public CommInterface
{
    Q_OBJECT

public:
    static constexpr int32_t HIGH_DATA_LIMIT = 10000000;
    static constexpr int32_t READ_IN_LIMIT = 20480;
    // One usb_functionfs_event: the 8-byte control request, the type, 3 pad bytes.
    static constexpr int USB_EVENT_SIZE = 12;

    // Created on the calling thread, which then owns it; never destroyed.
    static USBInterface* Instance();
    static USBInterface* Existing();
    // Shuts the function down and closes the endpoints.
    ~USBInterface() override;

    void Init() override;
    int64_t BytesAvailable() override;
    QByteArray Read(int64_t n) override;
    int64_t Write(const QByteArray& bytes) override;
    STATUS_T GetInterfaceError() override { return STATUS_USB_WRITE_ERROR; }
    int32_t GetMaxTransferSize() override { return HIGH_DATA_LIMIT; }
    eCommConnection GetConnectionType() override { return eCommConnectionUSB; }
    virtual ssize_t Write(int fd, const void* data, size_t length);
    virtual ssize_t Write(int fd, const QByteArray& bytes);

    // The blocks written to ep0 before the function exists for the host.
    static QByteArray GetUSB_Descritpors();
    static QByteArray GetUSB_Strings();

    eConnectionState ConnectionState() const { return m_ConnectionState.load(); }

    // Sets the stop flag and wakes both pool tasks until they have ended.
    // Any thread may call it, more than once; it returns when both have ended
    // or after `timeoutMs`, and says whether they did.
    bool Shutdown(int timeoutMs = 5000);

signals:
    void DataReceived(QByteArray bytes);
    void UsbStateChanged(eConnectionState state);
    // The host has gone: the dispatcher forgets the access level of this id.
    void SourceGone(QUuid entityId);

public slots:
    void OnDataReceived(QByteArray bytes);
    void onAboutToQuit();

private slots:
    // Acts on the host change `session` counted by the control task.
    void OnHostGone(quint64 session);

protected:
    // The firmware's is Instance(); a check that needs the function from its
    // start makes one of its own.
    USBInterface();

private:
    // A pool task's thread, kept so that shutdown can interrupt its blocking call.
    class ThreadSlot
    {
    public:
        void Enter();
        void Leave();
        bool Running();
        void Wake();

    private:
        std::mutex m_Mutex;
        bool m_Running = false;
        pthread_t m_Thread{};
    };

    void Connect();
    void CloseControl();
    void Ep0ControlThreadFunction();
    void Ep1BulkOutThreadFunction();
    void HandleEvent(const uint8_t* event);
    void HandleControlRequest(const uint8_t* setup);
    // The control task has seen the host go (or a new one configure the
    // function): counts a new session and queues OnHostGone for it.
    void HostGone();
    // The control task takes an event from ep0 (odd) and has acted on it (even).
    void BeginEvent();
    void EndEvent();
    // Whether every event queued on ep0 has been acted on (none queued, none
    // in progress); then `*session` is the session the events show. Does not wait.
    bool Look(uint64_t* session);
    // Waits until Look holds; false when the stop flag ends the wait.
    bool WaitForEventsHandled(uint64_t* session);
    // A bulk descriptor for one transfer, taken right after a Look that held,
    // so nothing but the return from that look's poll lies between it and the
    // transfer's system call; waits for the control task without holding the
    // descriptor. -1 when the endpoint is closed or the stop flag is set.
    int AcquireLooked(const int* which, uint64_t* session);
    // Waits until the control task takes or ends an event, at most `ms`.
    void WaitForEventChange(uint64_t seen, int ms);
    void SetState(eConnectionState state);
    void OpenBulkEndpoints();
    void CloseBulkEndpoints();
    // A bulk descriptor for one call, or -1 when it is closed; Release after the call.
    int AcquireBulk(const int* which);
    void ReleaseBulk();
    // Waits until the link is connected, the stop flag is set or `ms` have passed.
    void WaitForConnectedOrDie(int ms);
    static void InstallWakeHandler();

    char m_ReadBuffer[READ_IN_LIMIT];
    QByteArray m_RxData;
    int m_RxOffset = 0;
    QFuture<void> m_Ep0Future;
    QFuture<void> m_Ep1Future;
    std::atomic<bool> m_Die{false};
    std::atomic<eConnectionState> m_ConnectionState{eConnectionStateUninitialized};
    std::atomic<bool> m_Started{false};

    int ep0_control = -1;
    int ep_bulk_in = -1;
    int ep_bulk_out = -1;
    ThreadSlot ep0ThreadID;
    ThreadSlot ep1ThreadID;
    ThreadSlot m_WriterThread;
    struct pollfd ep0_poll = {-1, 0, 0};

    // The bulk descriptors and the calls in flight on them: a descriptor is
    // closed only once no call uses it, so its number is never reused under one.
    std::mutex m_BulkMutex;
    std::condition_variable m_BulkIdle;
    int m_BulkUsers = 0;

    // Events taken from ep0 and acted on, twice each: odd while the control
    // task is between taking an event and having acted on it. Changed under
    // m_StateMutex, whose condition wakes those waiting for the control task.
    std::atomic<uint64_t> m_EventSeq{0};
    // Host changes seen by the control task, and acted on by the owner thread.
    std::atomic<uint64_t> m_Session{0};
    uint64_t m_AppliedSession = 0;
    bool m_HostEnabled = false; // control task: an ENABLE since the last host change
    // Orders the reader's hand-over of bytes with the control task's queueing
    // of OnHostGone; held for no system call.
    std::mutex m_HandOverMutex;

    std::mutex m_StateMutex;
    std::condition_variable m_StateChanged;
    std::mutex m_ShutdownMutex;
};
