/*
 * Keeps the simulated board's pins, bus chips, faults, control handlers and event trace behind one
 * recursive mutex, so methods that lock can call one another. A thread enters through Call, which
 * locks the mutex for its lifetime and may carry a due on the clock. Pin setters read the level
 * before and after their change and pass through PinChanged, which traces, informs listeners and
 * wakes waiters. The two waits expect the caller to hold the mutex already and give it up only
 * while sleeping. Simulated time comes from SimWorldClock, which has a lock of its own.
 */
#include "SimWorld.h"

#include "SimI2cDevice.h"
#include "SimNode.h"
#include "SimSpiDevice.h"

#include <QJsonObject>

namespace
{
// Maps spellings of a path to one key for the node map. The replacement repeats because one pass
// can leave a pair behind: "////" becomes "//" and only then "/". A trailing slash is kept, so
// "/a/" and "/a" stay different keys.
QString CleanPath(const QString& path)
{
    QString clean = path;
    while (clean.contains(QLatin1String("//")))
        clean.replace(QLatin1String("//"), QLatin1String("/"));
    return clean;
}
// "gpioN" of a pin 0 to NUM_PINS - 1, written as the kernel names it.
bool IsPinDevice(const QString& device)
{
    if (!device.startsWith(QLatin1String("gpio")) || device.size() == 4)
        return false;
    bool number = false;
    const uint32_t pin = device.midRef(4).toUInt(&number);
    // Converting the number back refuses other spellings of a valid pin: "gpio07" parses as 7, but
    // "7" is not "07".
    return number && pin < SimWorld::NUM_PINS && QString::number(pin) == device.mid(4);
}
// The call into the board the thread is in (the outermost one's due).
thread_local int t_CallDepth = 0;
thread_local SimWorldClock::Hold t_CallDue;

// A wait for a change is no host work of the call's: its due is let go meanwhile.
struct CallWait
{
    explicit CallWait(SimWorldClock& clock) : clock(clock) { t_CallDue.reset(); }
    ~CallWait()
    {
        // Outside any Call nobody would let the new due go, so none is taken. Inside one the due
        // starts at the present instant, which gives the rest of the call a fresh patience.
        if (t_CallDepth > 0)
            t_CallDue = clock.Due(clock.NowUs());
    }
    SimWorldClock& clock;
};
} // namespace

// The due is taken before the lock, so host time spent blocked on the mutex counts towards the
// call's patience.
SimWorld::Call::Call(SimWorld& world, bool canWait) : m_World(world)
{
    ++t_CallDepth;
    if (canWait)
        CanWait();
    world.Mutex().lock();
}

// An existing due is kept, so a nested call cannot move the outermost call's instant to a later
// one.
void SimWorld::Call::CanWait()
{
    if (!t_CallDue)
        t_CallDue = m_World.Clock().Due(m_World.Clock().NowUs());
}

SimWorld::Call::~Call()
{
    // The world's lock goes first, so letting the due go, which takes the clock's mutex, does not
    // lengthen this hold on the world. Inner calls leave the due to the outermost one.
    m_World.Mutex().unlock();
    if (--t_CallDepth == 0)
        t_CallDue.reset();
}

SimWorld::SimWorld()
    : m_Pins(NUM_PINS), m_Start(std::chrono::steady_clock::now()),
      m_Clock(std::make_shared<SimWorldClock>(DEFAULT_TIME_SCALE))
{
    // A fixed seed gives each new world the same random sequence until Seed is called.
    m_Random.seed(1);
}

SimWorld::~SimWorld() = default;

// Waiters sleep in two places, the condition variable and the signal waits, and a change must
// reach both. Hold the mutex from the change to this call, or a waiter that has just checked the
// state may fall asleep and miss it.
void SimWorld::Notify()
{
    m_Changed.notify_all();
    m_SignalWaits.WakeAll();
}

// The flag is set before the wake-up under the same lock. A WaitForChange already asleep returns
// as for a change, and the caller's next wait then ends at once on the flag.
void SimWorld::Close()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Closed = true;
    Notify();
}

bool SimWorld::WaitForChangeOrSignal(int timeoutMs, bool* interrupted)
{
    if (m_Closed)
    {
        *interrupted = true;
        return false;
    }
    const CallWait wait(*m_Clock);
    return m_SignalWaits.Wait(m_Mutex, timeoutMs, interrupted);
}

bool SimWorld::WaitForChange(int timeoutMs)
{
    if (m_Closed)
        return false;
    const CallWait wait(*m_Clock);
    // Adopts the lock the caller already holds. The wait unlocks it just once, so a thread holding
    // it twice would keep everyone else out while it sleeps.
    std::unique_lock<std::recursive_mutex> lock(m_Mutex, std::adopt_lock);
    bool changed = true;
    if (timeoutMs < 0)
        m_Changed.wait(lock);
    else
        changed =
            m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs)) == std::cv_status::no_timeout;
    // Hands the mutex back still locked; without this the destructor would unlock it and the
    // caller's own unlock would be one too many.
    lock.release();
    // True can also come from a spurious wake-up or an unrelated change, so callers must check
    // their condition again.
    return changed;
}

void SimWorld::AddNode(const QString& path, std::shared_ptr<SimNode> node)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Nodes[CleanPath(path)] = std::move(node);
}

// Only the map's reference is dropped: a caller still holding the pointer from FindNode keeps the
// node alive. An unknown path is ignored.
void SimWorld::RemoveNode(const QString& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Nodes.erase(CleanPath(path));
}

std::shared_ptr<SimNode> SimWorld::FindNode(const QString& path) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto it = m_Nodes.find(CleanPath(path));
    return it == m_Nodes.end() ? nullptr : it->second;
}

// An output ignores its source and external level, and a source overrides the external level. A
// pin out of range reads low. The source runs under the lock.
bool SimWorld::PinLevel(uint32_t pin) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (pin >= NUM_PINS)
        return false;
    const Pin& p = m_Pins[pin];
    if (p.output)
        return p.driven;
    return p.source ? p.source() : p.external;
}

bool SimWorld::PinIsOutput(uint32_t pin) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return pin < NUM_PINS && m_Pins[pin].output;
}

// Stores the level even while an output or a source hides it, but reports only a visible change.
// With pin 5 an output driven low, setting its input high reports nothing; turning it into an
// input without a source then reports low to high, by "firmware".
void SimWorld::SetPinInput(uint32_t pin, bool level)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (pin >= NUM_PINS)
        return;
    const bool before = PinLevel(pin);
    m_Pins[pin].external = level;
    PinChanged(pin, before, "world");
}

// An empty source returns the pin to its external level.
void SimWorld::SetPinSource(uint32_t pin, PinSource source)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (pin < NUM_PINS)
        m_Pins[pin].source = std::move(source);
}

// Turning a pin into an output shows the level last driven, which DrivePin stores even while the
// pin is an input.
void SimWorld::SetPinDirection(uint32_t pin, bool output)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (pin >= NUM_PINS)
        return;
    const bool before = PinLevel(pin);
    m_Pins[pin].output = output;
    PinChanged(pin, before, "firmware");
}

void SimWorld::DrivePin(uint32_t pin, bool level)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (pin >= NUM_PINS)
        return;
    const bool before = PinLevel(pin);
    m_Pins[pin].driven = level;
    PinChanged(pin, before, "firmware");
}

void SimWorld::AddPinListener(PinListener listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_PinListeners.push_back(std::move(listener));
}

void SimWorld::PinChanged(uint32_t pin, bool before, const char* by)
{
    const bool after = PinLevel(pin);
    if (after == before)
        return;
    QJsonObject data;
    data[QStringLiteral("pin")] = static_cast<int>(pin);
    data[QStringLiteral("level")] = after ? 1 : 0;
    data[QStringLiteral("by")] = QLatin1String(by);
    // Traced before the listeners run, so the pin's event precedes those that they cause.
    Trace(QStringLiteral("gpio"), QStringLiteral("gpio%1").arg(pin), data);
    // Listeners run under the lock in the order added. One must not add another from here, since
    // growing the vector would invalidate this loop's iterators.
    for (const PinListener& listener : m_PinListeners)
        listener(pin, after);
    Notify();
}

void SimWorld::AttachI2cDevice(uint32_t bus, uint16_t address, std::shared_ptr<SimI2cDevice> device,
                               bool claimed)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_I2c[{bus, address}] = {std::move(device), claimed};
}

// Looks up with find, since operator[] would insert an empty entry that DeviceNames would later
// dereference.
std::shared_ptr<SimI2cDevice> SimWorld::I2cDevice(uint32_t bus, uint16_t address) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto it = m_I2c.find({bus, address});
    return it == m_I2c.end() ? nullptr : it->second.first;
}

bool SimWorld::I2cAddressClaimed(uint32_t bus, uint16_t address) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto it = m_I2c.find({bus, address});
    return it != m_I2c.end() && it->second.second;
}

void SimWorld::AttachSpiDevice(uint32_t bus, uint32_t chipSelect, std::shared_ptr<SimSpiDevice> device)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Spi[{bus, chipSelect}] = std::move(device);
}

std::shared_ptr<SimSpiDevice> SimWorld::SpiDevice(uint32_t bus, uint32_t chipSelect) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto it = m_Spi.find({bus, chipSelect});
    return it == m_Spi.end() ? nullptr : it->second;
}

void SimWorld::SetFault(const QString& device, const SimFault& fault)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // A fault with neither absence nor an error has no effect, so setting one clears the device's
    // entry.
    if (!fault.absent && fault.error == 0)
        m_Faults.remove(device);
    else
        m_Faults[device] = fault;
    Notify();
}

void SimWorld::ClearFault(const QString& device)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Faults.remove(device);
    Notify();
}

void SimWorld::ClearFaults()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Faults.clear();
    Notify();
}

QMap<QString, SimFault> SimWorld::Faults() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Faults;
}

QStringList SimWorld::DeviceNames() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    QStringList names;
    // Pin nodes are left out because HasDevice recognises pins by the form of their name, exported
    // or not.
    for (const auto& node : m_Nodes)
        if (!IsPinDevice(node.second->Device()))
            names << node.second->Device();
    for (const auto& chip : m_I2c)
        names << chip.second.first->Name();
    for (const auto& chip : m_Spi)
        names << chip.second->Name();
    names.removeDuplicates();
    names.sort();
    return names;
}

bool SimWorld::HasDevice(const QString& device) const
{
    return IsPinDevice(device) || DeviceNames().contains(device);
}

bool SimWorld::IsAbsent(const QString& device) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto it = m_Faults.constFind(device);
    return it != m_Faults.constEnd() && it->absent;
}

// Counts down `after` first, then `count`. With after 2, count 1 and error 5, successive calls
// return 0, 0, 5 and then 0. A count of 0 never runs out.
int SimWorld::TakeFault(const QString& device)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    auto it = m_Faults.find(device);
    if (it == m_Faults.end() || it->error == 0)
        return 0;
    if (it->after > 0)
    {
        --it->after;
        return 0;
    }
    const int error = it->error;
    if (it->count > 0 && --it->count == 0)
    {
        // The error is used up but the absence is not, so the entry stays for IsAbsent with its
        // error cleared.
        if (it->absent)
            it->error = 0;
        else
            m_Faults.erase(it);
    }
    return error;
}

void SimWorld::AddControl(const QString& name, ControlHandler handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Controls[name] = std::move(handler);
}

SimWorld::ControlHandler SimWorld::Control(const QString& op) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const int dot = op.indexOf(QLatin1Char('.'));
    // Only the first dot splits the name: "usb.state" looks up "usb.", while a plain "usb" looks
    // up "usb" and misses that handler.
    const auto it = m_Controls.find(dot < 0 ? op : op.left(dot + 1));
    return it == m_Controls.end() ? ControlHandler() : it->second;
}

void SimWorld::AddControlForm(const QString& op, const QStringList& required, const QStringList& optional)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_ControlForms[op] = ControlForm{required, optional};
}

// Finds forms by the full operation name, unlike Control. Missing members are reported before
// unknown ones, and only presence is checked, not type. With "pin" required and "level" optional,
// a request with "pin" and "lvl" is refused for "lvl", and the message lists "pin, level".
QString SimWorld::CheckControlForm(const QJsonObject& request) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const QString op = request.value(QStringLiteral("op")).toString();
    const auto it = m_ControlForms.find(op);
    if (it == m_ControlForms.end())
        return QString();
    const ControlForm& form = it->second;
    for (const QString& member : form.required)
        if (!request.contains(member))
            return QStringLiteral("%1 needs \"%2\"").arg(op, member);
    for (auto member = request.begin(); member != request.end(); ++member)
    {
        const QString& key = member.key();
        if (key == QLatin1String("op") || key == QLatin1String("id") || form.required.contains(key) ||
            form.optional.contains(key))
            continue;
        const QStringList valid = form.required + form.optional;
        return QStringLiteral("%1 takes no \"%2\" (its members: %3)")
            .arg(op, key, valid.isEmpty() ? QStringLiteral("none") : valid.join(QStringLiteral(", ")));
    }
    return QString();
}

void SimWorld::AddSetting(const QString& key, SettingHandler handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Settings[key] = std::move(handler);
}

SimWorld::SettingHandler SimWorld::Setting(const QString& key) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto it = m_Settings.find(key);
    return it == m_Settings.end() ? SettingHandler() : it->second;
}

void SimWorld::SetWheelSource(WheelSource source)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Wheel = std::move(source);
}

SimWorld::WheelView SimWorld::Wheel() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Wheel ? m_Wheel() : WheelView();
}

void SimWorld::Trace(const QString& kind, const QString& device, const QJsonObject& data)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    SimTraceEvent event;
    // Numbers start at 1, so TraceSince(0) returns every event still kept.
    event.seq = ++m_TraceSeq;
    event.timeUs = HostTimeUs();
    event.simUs = SimTimeUs();
    event.kind = kind;
    event.device = device;
    event.data = data;
    m_Trace.push_back(std::move(event));
    while (m_Trace.size() > TRACE_LIMIT)
        m_Trace.pop_front();
}

// The bound is exclusive: passing an earlier LastTraceSeq yields only what came after it. Events
// already dropped by the limit show as a gap in the numbers.
std::vector<SimTraceEvent> SimWorld::TraceSince(uint64_t seq, const QString& kind) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    std::vector<SimTraceEvent> events;
    for (const SimTraceEvent& event : m_Trace)
        if (event.seq > seq && (kind.isEmpty() || event.kind == kind))
            events.push_back(event);
    return events;
}

uint64_t SimWorld::LastTraceSeq() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_TraceSeq;
}

// The sequence number runs on, so a position a reader saved before the clearing still works.
void SimWorld::ClearTrace()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Trace.clear();
}

double SimWorld::TimeScale() const
{
    return m_Clock->Scale();
}

void SimWorld::SetTimeScale(double scale)
{
    // Written as a negation so that NaN is refused along with zero and negative scales.
    if (!(scale > 0.0))
        return;
    m_Clock->SetScale(scale);
    // The clock has its own lock; the world's is needed just for Notify, so that no thread about
    // to wait misses the change.
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Notify();
}

int64_t SimWorld::SimTimeUs() const
{
    return m_Clock->NowUs();
}

// Needs no lock, as m_Start is fixed at construction. The steady clock keeps trace times from
// jumping when the host's wall clock is set.
int64_t SimWorld::HostTimeUs() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_Start)
        .count();
}
