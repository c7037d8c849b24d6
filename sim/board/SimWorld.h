#pragma once

// The simulated instrument's one shared state: the device paths and their
// nodes, the processor pins, the chips on the buses, the faults in force, the
// trace of what the firmware did, simulated time and the seeded noise source.
// Every model works under the one recursive lock; the OS-call back end holds
// it for each call, so a model never sees a half-done call of another thread.

#include "SimFault.h"
#include "SimSignalWait.h"
#include "SimTraceEvent.h"
#include "SimWorldClock.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

class SimNode;
class SimI2cDevice;
class SimSpiDevice;

class SimWorld
{
public:
    using PinListener = std::function<void(uint32_t pin, bool level)>;
    using PinSource = std::function<bool()>;
    // Answers a control-socket request: `answer` comes in as {"ok": true} and
    // gets the operation's fields (or is replaced whole). A non-empty result
    // refuses the request: the socket then answers {"ok": false, "error": it}.
    using ControlHandler = std::function<QString(const QJsonObject& request, QJsonObject& answer)>;
    // Applies a model's own start-up setting (a key of config.json); a
    // non-empty result refuses it.
    using SettingHandler = std::function<QString(const QJsonValue& value)>;

    // The filter wheel as the light path sees it (for the camera): the angle
    // in steps from the open slot, the slot in the beam, the filter's
    // wavelength in nm (0 for the open slot, -1 for the opaque one) and how
    // much of the slot's opening lies in the beam (1 at its centre, 0 between
    // slots).
    struct WheelView
    {
        int angle = 0;
        int slot = 0;
        int wavelength = 0;
        double opening = 1.0;
    };
    using WheelSource = std::function<WheelView()>;

    SimWorld();
    ~SimWorld();
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    std::recursive_mutex& Mutex() { return m_Mutex; }
    // A firmware thread's call into the board (SimOSBackend), under the
    // lock. A call that can wait (a blocking read, a poll with a time-out, a
    // device whose stand-in may be slow) is a due wake from its start: its
    // host time is the stand-ins', where the board's kernel takes
    // microseconds, so past SimWorldClock::PATIENCE_HOST_US the clock runs at
    // the instrument's pace until it returns or waits for a change. A call
    // that cannot wait (sysfs, spidev, i2c-dev, a non-blocking descriptor)
    // is done within the patience and carries no due.
    class Call
    {
    public:
        explicit Call(SimWorld& world, bool canWait = false);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        // The call turns out to be one that can wait (its file is known now).
        void CanWait();

    private:
        SimWorld& m_World;
    };
    // Wakes every waiting reader and poller (call after a change they may wait for).
    void Notify();
    // For a file operation (the lock held exactly once): waits for Notify or the
    // time-out (-1 = none) with the lock released. False on time-out.
    bool WaitForChange(int timeoutMs);
    // The same, ended also by a signal caught by a handler (`*interrupted`), as a
    // kernel wait is: for the calls that answer EINTR.
    bool WaitForChangeOrSignal(int timeoutMs, bool* interrupted);
    // The board is being taken away: every wait ends, those in progress and
    // those begun later (WaitForChange false, WaitForChangeOrSignal interrupted),
    // so that no call stays blocked in it.
    void Close();

    // Device paths.
    void AddNode(const QString& path, std::shared_ptr<SimNode> node);
    void RemoveNode(const QString& path);
    std::shared_ptr<SimNode> FindNode(const QString& path) const;

    // Processor pins. The level of an input comes from its source (a chip
    // model) or else from the level set from outside; an output shows what the
    // firmware drives.
    static constexpr uint32_t NUM_PINS = 160;
    bool PinLevel(uint32_t pin) const;
    bool PinIsOutput(uint32_t pin) const;
    void SetPinInput(uint32_t pin, bool level);
    void SetPinSource(uint32_t pin, PinSource source);
    void SetPinDirection(uint32_t pin, bool output);
    void DrivePin(uint32_t pin, bool level);
    void AddPinListener(PinListener listener);

    // Chips on the buses. `claimed`: a kernel driver is bound to the address,
    // so I2C_SLAVE (but not I2C_SLAVE_FORCE) is refused with EBUSY.
    void AttachI2cDevice(uint32_t bus, uint16_t address, std::shared_ptr<SimI2cDevice> device, bool claimed);
    std::shared_ptr<SimI2cDevice> I2cDevice(uint32_t bus, uint16_t address) const;
    bool I2cAddressClaimed(uint32_t bus, uint16_t address) const;
    void AttachSpiDevice(uint32_t bus, uint32_t chipSelect, std::shared_ptr<SimSpiDevice> device);
    std::shared_ptr<SimSpiDevice> SpiDevice(uint32_t bus, uint32_t chipSelect) const;

    // Faults, by device name ("i2c-1", "eeprom", "spidev0.1", "pwmchip0", "trigger", ...).
    void SetFault(const QString& device, const SimFault& fault);
    void ClearFault(const QString& device);
    void ClearFaults();
    QMap<QString, SimFault> Faults() const;
    // A device a fault can name: a node's device, a chip on a bus, or a pin's
    // "gpioN" (its files appear when it is exported); the names but the pins'.
    bool HasDevice(const QString& device) const;
    QStringList DeviceNames() const;
    bool IsAbsent(const QString& device) const;
    // Called once per transfer: the errno it fails with, or 0.
    int TakeFault(const QString& device);

    // The trace, bounded to the latest TRACE_LIMIT events.
    static constexpr size_t TRACE_LIMIT = 20000;
    void Trace(const QString& kind, const QString& device, const QJsonObject& data);
    std::vector<SimTraceEvent> TraceSince(uint64_t seq, const QString& kind = QString()) const;
    uint64_t LastTraceSeq() const;
    void ClearTrace();

    // Simulated time runs `TimeScale()` times as fast as the host's while the
    // host keeps up (SimWorldClock); a wheel move or a homing then takes a
    // fraction of its time on the instrument.
    static constexpr double DEFAULT_TIME_SCALE = 20.0;
    // Beyond these the simulated clock stands still or runs past its 64 bits.
    static constexpr double MIN_TIME_SCALE = 0.001;
    static constexpr double MAX_TIME_SCALE = 1e6;
    double TimeScale() const;
    void SetTimeScale(double scale);
    int64_t SimTimeUs() const;
    int64_t HostTimeUs() const;
    // The clock's holds and waits; a handle outlives the world.
    SimWorldClock& Clock() const { return *m_Clock; }
    std::shared_ptr<SimWorldClock> ClockHandle() const { return m_Clock; }

    // Control-socket operations, each routed to the model that registered it:
    // a name ending in '.' takes every operation it begins ("usb." takes
    // "usb.state" and "usb.event"), a name without a dot that one operation
    // ("ping"). Models register theirs as they are attached.
    void AddControl(const QString& name, ControlHandler handler);
    // The handler for `op`, or none.
    ControlHandler Control(const QString& op) const;
    // The members an operation takes besides "op" and "id": a request that
    // lacks a required one or carries any other is refused before its
    // handler runs, so a request in the wrong form changes nothing.
    void AddControlForm(const QString& op, const QStringList& required, const QStringList& optional = {});
    // Empty when `request` has its operation's form (or the operation declares
    // none), else the refusal.
    QString CheckControlForm(const QJsonObject& request) const;
    // Start-up settings a model adds to config.json, by key.
    void AddSetting(const QString& key, SettingHandler handler);
    SettingHandler Setting(const QString& key) const;

    // Set by the wheel's model; a board without one reads the open slot.
    void SetWheelSource(WheelSource source);
    WheelView Wheel() const;

    std::mt19937_64& Random() { return m_Random; }
    void Seed(uint64_t seed) { m_Random.seed(seed); }

private:
    struct Pin
    {
        bool output = false;
        bool driven = false;
        bool external = false;
        PinSource source;
    };
    void PinChanged(uint32_t pin, bool before, const char* by);

    mutable std::recursive_mutex m_Mutex;
    std::condition_variable_any m_Changed;
    bool m_Closed = false;
    SimSignalWait m_SignalWaits;
    std::map<QString, std::shared_ptr<SimNode>> m_Nodes;
    std::vector<Pin> m_Pins;
    std::vector<PinListener> m_PinListeners;
    std::map<std::pair<uint32_t, uint16_t>, std::pair<std::shared_ptr<SimI2cDevice>, bool>> m_I2c;
    std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<SimSpiDevice>> m_Spi;
    QMap<QString, SimFault> m_Faults;
    std::map<QString, ControlHandler> m_Controls;
    struct ControlForm
    {
        QStringList required;
        QStringList optional;
    };
    std::map<QString, ControlForm> m_ControlForms;
    std::map<QString, SettingHandler> m_Settings;
    WheelSource m_Wheel;
    std::deque<SimTraceEvent> m_Trace;
    uint64_t m_TraceSeq = 0;
    std::chrono::steady_clock::time_point m_Start;
    std::shared_ptr<SimWorldClock> m_Clock;
    std::mt19937_64 m_Random;
};
