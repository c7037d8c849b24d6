#pragma once

// The USB function of the simulated board, as FunctionFS shows it at
// "/dev/gadget": ep0 keeps message boundaries (the descriptor and string
// blocks, 12-byte events, zero-length control answers) and checks the two
// set-up writes as the kernel does; ep1 (bulk OUT) and ep2 (bulk IN) exist
// only after them and block like the kernel's endpoint files. The host side
// is a local stream socket: connecting plugs the cable in (the host is
// enumerated and configured an enumeration time later, on the world's clock),
// bytes written to it complete into the function's pending ep1 reads, ep2's
// bytes come back on it, closing unplugs.

#include "SimWorldClock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <thread>

class SimWorld;

class SimUsbGadget
{
public:
    enum eEvent : uint8_t
    {
        eBind = 0,
        eUnbind = 1,
        eEnable = 2,
        eDisable = 3,
        eSetup = 4,
        eSuspend = 5,
        eResume = 6,
    };
    enum eFunctionState
    {
        eReadDescriptors, // waiting for the descriptor block
        eReadStrings,     // waiting for the string block
        eActive,          // ep1 and ep2 exist
    };
    static constexpr int EVENT_SIZE = 12;
    // From the plug to the host's SET_CONFIGURATION, simulated: a connect
    // debounce of 100 ms, the reset and the descriptor requests.
    static constexpr int DEFAULT_ENUMERATION_MS = 300;
    static constexpr int MAX_ENUMERATION_MS = 60000;
    static constexpr int MAX_EP0_HOLD_MS = 600000;

    explicit SimUsbGadget(SimWorld& world);
    ~SimUsbGadget();
    SimUsbGadget(const SimUsbGadget&) = delete;
    SimUsbGadget& operator=(const SimUsbGadget&) = delete;

    // Registers "/dev/gadget/ep0".."ep2" with the world.
    void AddNodes();
    // The host side: listens on `path`. False when it cannot.
    bool StartHost(const QString& path);
    void StopHost();

    // Raises an event as the kernel does, with its effect on the function
    // (ENABLE enables the endpoints, DISABLE and UNBIND disable them). `setup`
    // is the 8-byte control request of a SETUP. False and `error` when the
    // function is not in a state to raise it.
    bool RaiseEvent(eEvent event, const QByteArray& setup, QString* error);
    // Queues a raw event type byte as it is, for malformed-event tests.
    void RaiseRawEvent(uint8_t type);
    // Simulated milliseconds from a host's plug to its configuration.
    void SetEnumerationMs(int ms);
    // The function takes no event from ep0 for `ms` simulated milliseconds
    // from now (a control task starved that long); poll still shows them.
    void HoldEp0(int ms);

    // What a test or the control socket sees.
    eFunctionState FunctionState() const;
    bool HostConnected() const;
    bool Enabled() const;
    int OpenFiles(int endpoint) const;
    // Bulk calls of the endpoint waiting inside the simulated kernel.
    int WaitingCalls(int endpoint) const;
    QJsonObject State() const;
    // The control socket's "usb.*" messages.
    QJsonObject HandleControl(const QJsonObject& request);
    // The start-up setting "usb": {"enumeration_ms": n}; an error text or empty.
    QString ApplySetting(const QJsonValue& value);

private:
    friend class SimUsbEp0File;
    friend class SimUsbBulkFile;
    friend class SimUsbEp0Node;
    friend class SimUsbBulkNode;
    enum eSetupState
    {
        eNoSetup,
        eSetupPending,
        eSetupCancelled,
    };

    // All under the world's lock.
    void AddEvent(uint8_t type);
    // Marks the queued events due for the function (not while its ep0 is held).
    void EventsDue();
    // The function has taken every queued event and answered its request.
    void EventsServed();
    void Plug();
    void Unplug();
    // Disables the bulk endpoints: the calls in progress end with ESHUTDOWN
    // and the IN bytes not yet sent are dropped.
    void Disable();
    // Enables them; on an enabled function, as a new configuration does, after
    // disabling them (the calls in progress end all the same).
    void Enable();
    // Whether the endpoints were enabled when the call with this ticket came in.
    bool EnabledAt(uint64_t ticket) const;
    void FunctionReady();
    void Ep0Closed();
    // The function has taken `type` from ep0.
    void Taken(uint8_t type);
    // The host on the cable is configured once its enumeration is due.
    void StartEnumeration();
    // Host bytes the pending ep1 read can take now (0: none pending, or it has some).
    size_t RxRoom() const;
    // Moves host bytes into the pending read, and ep2's bytes to the host, as
    // far as the socket allows without waiting; false when the host has gone
    // (the host thread unplugs it).
    bool TryReceive();
    bool TrySend();
    void WakeHost();
    // Host milliseconds to wait for the simulated instant `simUs` (1 to 21), or -1 for none.
    int HostMsUntil(int64_t simUs) const;
    // The `usb.set` members (and the setting's); an error text or empty.
    QString ApplyKnobs(const QJsonObject& knobs, bool control);
    void RunHost();
    void Trace(const QString& what, const QJsonObject& data = QJsonObject());

    SimWorld& m_World;
    eFunctionState m_Function = eReadDescriptors;
    // Bumped whenever ep0 is closed: endpoint files of an earlier function are dead.
    uint64_t m_Generation = 0;
    int m_StringsNeeded = 0;
    int m_Ep0Open = 0;
    int m_BulkOpen[3] = {0, 0, 0};
    // Every open of an endpoint file so far, closed or not.
    int m_BulkOpens[3] = {0, 0, 0};
    int m_BulkWaiting[3] = {0, 0, 0};
    std::deque<uint8_t> m_Events;
    eSetupState m_SetupState = eNoSetup;
    QByteArray m_Setup = QByteArray(8, '\0');
    bool m_Bound = false;
    bool m_Enabled = false;
    // The latest enables and disables by ticket (SimFile::TakeTicket), and the
    // latest disable: a bulk call that came in while the endpoints were enabled
    // is in progress from then, so a disable after it ends it, even one that
    // came while the call waited for the world's lock and was followed by the
    // next host's enable.
    struct LinkChange
    {
        uint64_t ticket;
        bool enabled;
    };
    std::deque<LinkChange> m_LinkChanges;
    uint64_t m_LastDisable = 0;
    bool m_Host = false;
    // The host's enumeration goes on on the world's clock whatever the
    // function does: configured at this simulated instant (-1: none due).
    int64_t m_EnumerationUs = int64_t(DEFAULT_ENUMERATION_MS) * 1000;
    int64_t m_ConfigureAt = -1;
    // The function takes no event from ep0 before this simulated instant.
    int64_t m_Ep0HeldUntil = 0;
    // While events wait for the function (or a request it took for its
    // answer), its control task is due: the world's clock keeps the
    // instrument's pace until it has served them, as the board's would for a
    // task woken and not yet done.
    SimWorldClock::Hold m_EventsDue;
    // An OUT transfer completes only into a read the function has pending,
    // with at most that read's length; the rest waits on the host's side (a
    // NAKed OUT). m_Rx holds what completed into a read not yet returned.
    int m_ReadsPending = 0;
    size_t m_ReadLength = 0;
    QByteArray m_Rx;
    uint64_t m_RxRead = 0;   // bytes ever returned by ep1 reads
    bool m_TxBusy = false;   // an IN transfer is in flight (one at a time)
    QByteArray m_Tx;         // device to host, not yet sent to the host
    uint64_t m_TxQueued = 0; // bytes ever queued on ep2
    uint64_t m_TxSent = 0;   // bytes ever sent to the host
    int m_ControlAnswers = 0;
    int m_Stalls = 0;

    QString m_HostPath;
    int m_ListenFd = -1;
    int m_HostFd = -1;
    int m_WakePipe[2] = {-1, -1};
    std::thread m_HostThread;
};
