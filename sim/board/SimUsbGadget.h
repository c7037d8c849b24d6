#pragma once

// The USB function of the simulated board, as FunctionFS shows it at
// "/dev/gadget": ep0 keeps message boundaries (the descriptor and string
// blocks, 12-byte events, zero-length control answers) and checks the two
// set-up writes as the kernel does; ep1 (bulk OUT) and ep2 (bulk IN) exist
// only after them and block like the kernel's endpoint files. The host side
// is a local stream socket: connecting plugs the cable in, bytes written to
// it arrive on ep1, ep2's bytes come back on it, closing unplugs.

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
    // Host bytes held for ep1 before the host is made to wait.
    static constexpr int RX_LIMIT = 1 << 20;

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
    // Whether the DISABLE of the host that left is still queued.
    void UpdateDisableUnread();
    void WakeHost();
    void RunHost();
    void Trace(const QString& what, const QJsonObject& data = QJsonObject());

    SimWorld& m_World;
    eFunctionState m_Function = eReadDescriptors;
    // Bumped whenever ep0 is closed: endpoint files of an earlier function are dead.
    uint64_t m_Generation = 0;
    int m_StringsNeeded = 0;
    int m_Ep0Open = 0;
    int m_BulkOpen[3] = {0, 0, 0};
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
    // The host that left has its DISABLE queued, not yet taken: the next host
    // waits for it. A host takes hundreds of milliseconds to be enumerated
    // and configured, in which the function has long taken the DISABLE; the
    // world, many times faster, keeps that order instead of that time.
    bool m_DisableUnread = false;
    QByteArray m_Rx;         // host to device, not yet read from ep1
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
