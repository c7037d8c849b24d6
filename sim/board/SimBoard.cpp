/*
 * Builds the simulated board, puts it behind the OS-call seam and takes it away again while other
 * threads may still be calling. Start() fills one Board, applies config.json once the parts have
 * registered their settings, then publishes the board, the seam and the clock before it opens the
 * sockets. A device call enters the seam, is counted by BoardUse and runs on the board's back end.
 * Stop() undoes the publishing, waits until the counted calls have left and only then deletes the
 * board. The settings and fault parsers serve config.json and control requests alike.
 */
#include "SimBoard.h"

#include "SimBoardControls.h"
#include "SimChip.h"
#include "SimControlServer.h"
#include "SimEvdevNode.h"
#include "SimI2cDevNode.h"
#include "SimOSBackend.h"
#include "SimSpidevNode.h"
#include "SimSysfsGpio.h"
#include "SimSysfsPwm.h"
#include "SimTriggerModule.h"
#include "SimUsbGadget.h"
#include "SimWorld.h"

#include "base/InstallRoot.h"
#include "base/SystemClock.h"
#include "drivers/OSCalls.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
// Members are destroyed from the last to the first, so the order matters: the server and the back
// end go before the parts they use, and the world, which the parts were built on, goes last. Keep
// the world first when adding a member.
struct Board
{
    std::unique_ptr<SimWorld> world;
    std::unique_ptr<SimSysfsGpio> gpio;
    std::unique_ptr<SimSysfsPwm> pwm;
    std::unique_ptr<SimTriggerModule> trigger;
    std::shared_ptr<SimEvdevNode> keypad;
    std::unique_ptr<SimUsbGadget> usb;
    // Models of unrelated classes, by chip name. A shared_ptr<void> still destroys each one as the
    // class it was created with, but the class is not recorded, so Chip<T>() casts on the caller's
    // word.
    std::map<QString, std::shared_ptr<void>> chips;
    std::unique_ptr<SimOSBackend> backend;
    std::unique_ptr<SimControlServer> server;
};

// Held through the whole of Start() and Stop(), so a board is never built while another is being
// taken down.
std::mutex s_StartMutex;
// Never destroyed in operation: device calls of threads still running at exit
// must not meet a dead board. Only Stop() (tests) takes it away.
std::atomic<Board*> s_Board{nullptr};
// The board that device calls reach (through BoardUse); Stop() takes it away
// first and waits for the calls that had it.
std::atomic<Board*> s_Serving{nullptr};
// The calls that may be using the serving board, counted before they look at
// it. Two counts take turns: Stop() moves the turn on once the board is no
// longer served and waits for the count of the turn before, which holds every
// call that can still have it; calls counted in the new turn find no board.
std::atomic<unsigned> s_Turn{0};
std::atomic<int> s_Users[2];
// The board being built, for the chip models' installs (under s_StartMutex):
// a model may reach the stand-ins and the chips of earlier rows.
std::atomic<Board*> s_Installing{nullptr};

// The board's buses: spidev 0.0 (ADC), 0.1 (motion controller), 3.0 to 3.2
// (illuminator converters); i2c-dev bus 1; three heater PWM chips.
const std::pair<uint32_t, uint32_t> SPI_DEVICES[] = {{0, 0}, {0, 1}, {3, 0}, {3, 1}, {3, 2}};
constexpr uint32_t I2C_BUS = 1;
constexpr uint32_t PWM_CHIPS = 3;

constexpr int MAX_ERRNO = 4095;
// Read both ways: ParseFault() looks up a number by name and FaultToJson() a name by number.
const struct
{
    const char* name;
    int value;
} ERRNO_NAMES[] = {
    {"EIO", EIO},
    {"ENXIO", ENXIO},
    {"EREMOTEIO", EREMOTEIO},
    {"ETIMEDOUT", ETIMEDOUT},
    {"EBUSY", EBUSY},
    {"ENODEV", ENODEV},
    {"ENOENT", ENOENT},
    {"EAGAIN", EAGAIN},
    {"EINVAL", EINVAL},
    {"EPERM", EPERM},
    {"ENOMEM", ENOMEM},
    {"EFAULT", EFAULT},
    {"EPROTO", EPROTO},
    {"ENOTTY", ENOTTY},
    {"EMSGSIZE", EMSGSIZE},
    {"EACCES", EACCES},
    {"EOPNOTSUPP", EOPNOTSUPP},
};

// Prefers the finished board and falls back to the one being built, which lets a chip's install
// use the SimBoard accessors. With neither, the process aborts. The reference is not counted as
// BoardUse counts a call, so Stop() does not wait for its holder: a caller must be done with it
// before Stop().
Board& Running()
{
    Board* board = s_Board.load();
    if (!board)
        board = s_Installing.load();
    if (!board)
        qFatal("simulated board used before SimBoard::Start()");
    return *board;
}

bool ApplyTo(SimWorld& world, const QJsonObject& settings, QString* error);

// One use of the serving board (or of none): the board stays while it lasts.
class BoardUse
{
public:
    // Counts the caller in the current turn, then makes sure the turn has not moved meanwhile. Say
    // it reads turn 4 and adds to s_Users[0]; if Stop() has made it 5 by then, it takes the count
    // back and retries with s_Users[1]. Without the second look a call could sit in the old count
    // while a later board is served, and the Stop() of that board would wait on the other count.
    BoardUse()
    {
        for (;;)
        {
            const unsigned turn = s_Turn.load();
            m_Count = &s_Users[turn & 1];
            m_Count->fetch_add(1);
            if (s_Turn.load() == turn)
                break;
            m_Count->fetch_sub(1); // counted in a turn that Stop() has ended: count again
        }
        // Must come after the counting. If the pointer were read first, Stop() could find a count
        // of zero and delete the board between the two steps.
        m_Board = s_Serving.load();
    }
    ~BoardUse() { m_Count->fetch_sub(1); }
    BoardUse(const BoardUse&) = delete;
    BoardUse& operator=(const BoardUse&) = delete;

    Board* Get() const { return m_Board; }

private:
    std::atomic<int>* m_Count;
    Board* m_Board;
};

// The seam's back end while a board runs: each call passes to the serving
// board's back end; one that comes as the board is taken away goes where the
// seam leads now (no board: every device missing).
class BoardSeam : public OSBackend
{
    // The BoardUse lives until the call has returned, so a read or poll that blocks stays counted
    // for its whole length. The return type follows the call, which lets one helper serve int,
    // ssize_t, off_t and pointer results.
    template <class Call> static auto Pass(const Call& call)
    {
        const BoardUse use;
        return call(use.Get() ? *use.Get()->backend : OSCalls::Backend());
    }

public:
    int Open(const char* path, int flags) override
    {
        return Pass([&](OSBackend& to) { return to.Open(path, flags); });
    }
    int Close(int fd) override
    {
        return Pass([&](OSBackend& to) { return to.Close(fd); });
    }
    ssize_t Read(int fd, void* buffer, size_t length) override
    {
        return Pass([&](OSBackend& to) { return to.Read(fd, buffer, length); });
    }
    ssize_t Write(int fd, const void* data, size_t length) override
    {
        return Pass([&](OSBackend& to) { return to.Write(fd, data, length); });
    }
    off_t Lseek(int fd, off_t offset, int whence) override
    {
        return Pass([&](OSBackend& to) { return to.Lseek(fd, offset, whence); });
    }
    int Ioctl(int fd, unsigned long request, void* argument) override
    {
        return Pass([&](OSBackend& to) { return to.Ioctl(fd, request, argument); });
    }
    int Poll(struct pollfd* fds, nfds_t count, int timeoutMs) override
    {
        return Pass([&](OSBackend& to) { return to.Poll(fds, count, timeoutMs); });
    }
    void* Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) override
    {
        return Pass([&](OSBackend& to) { return to.Mmap(address, length, protection, flags, fd, offset); });
    }
    int Munmap(void* address, size_t length) override
    {
        return Pass([&](OSBackend& to) { return to.Munmap(address, length); });
    }
    int Stat(const char* path, struct stat* status) override
    {
        return Pass([&](OSBackend& to) { return to.Stat(path, status); });
    }
};

// Static and without state of its own, so a thread that fetched the seam just before Stop() can
// still call through it after the board is deleted.
BoardSeam s_Seam;

// The world's clock while the board runs, for the firmware's seam; a thread
// that reaches it as the board is taken away (tests) keeps the clock it had,
// and one that comes after gets the host's steady clock.
std::shared_ptr<SimWorldClock> s_Clock;

// Start() and Stop() replace s_Clock while other threads read it, so it may be touched only
// through the atomic functions. The copy returned keeps the clock alive for as long as the caller
// holds it.
std::shared_ptr<SimWorldClock> CurrentClock()
{
    return std::atomic_load(&s_Clock);
}

// Microseconds in both cases, but the two clocks need not share a starting point, so times taken
// before and after a Stop() should not be subtracted.
int64_t SimNowUs()
{
    if (const std::shared_ptr<SimWorldClock> clock = CurrentClock())
        return clock->NowUs();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double SimScale()
{
    const std::shared_ptr<SimWorldClock> clock = CurrentClock();
    return clock ? clock->Scale() : 1.0;
}

// The local copy of the clock lasts through the sleep, so a Stop() meanwhile cannot free the clock
// under the sleeping thread.
void SimSleep(int64_t us)
{
    if (const std::shared_ptr<SimWorldClock> clock = CurrentClock())
        clock->SleepFor(us);
    else
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}

std::shared_ptr<void> SimTickDue(int64_t dueUs)
{
    const std::shared_ptr<SimWorldClock> clock = CurrentClock();
    return clock ? clock->Due(dueUs) : nullptr;
}

// A missing file is no error: the world keeps its defaults. A file that cannot be opened, or whose
// top level is not an object, is refused before any setting is applied.
bool LoadConfig(SimWorld& world, QString* error)
{
    QFile file(SimBoard::ConfigPath());
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
    {
        *error = QStringLiteral("cannot read %1").arg(file.fileName());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject())
    {
        *error = QStringLiteral("%1: %2").arg(file.fileName(), parseError.errorString());
        return false;
    }
    // Settings are applied one by one, so those that came before a refused one stay in force.
    return ApplyTo(world, document.object(), error);
}
} // namespace

QString SimBoard::Folder()
{
    return InstallRoot::PathOf(QStringLiteral("sim"));
}

QString SimBoard::ConfigPath()
{
    return Folder() + QLatin1String("/config.json");
}

QString SimBoard::ControlSocketPath()
{
    return Folder() + QLatin1String("/control.sock");
}

QString SimBoard::UsbHostSocketPath()
{
    return Folder() + QLatin1String("/usb-host.sock");
}

QString SimBoard::EepromImagePath()
{
    return Folder() + QLatin1String("/eeprom.bin");
}

// Returns IsRunning() and not the result of Start(), because Start() also returns false for a
// board that runs but whose settings were refused.
bool SimBoard::StartIfSelected()
{
    if (InstallRoot::Platform() != InstallRoot::ePlatform::Sim)
        return false;
    Start();
    return IsRunning();
}

bool SimBoard::Start()
{
    std::lock_guard<std::mutex> lock(s_StartMutex);
    // A second call leaves the running board alone and does not read config.json again.
    if (s_Board.load())
        return true;
    // Comes first because both socket paths lie in this folder.
    QDir().mkpath(Folder());

    // Owned by a plain pointer because it ends up in the atomics above; Stop() is where it is
    // deleted.
    auto board = new Board;
    board->world = std::make_unique<SimWorld>();
    SimWorld& world = *board->world;
    board->gpio = std::make_unique<SimSysfsGpio>(world);
    board->pwm = std::make_unique<SimSysfsPwm>(world, PWM_CHIPS);
    board->trigger = std::make_unique<SimTriggerModule>(world, *board->gpio);
    // The pair {3, 1} becomes "/dev/spidev3.1", the node name the Linux spidev driver gives bus 3,
    // chip select 1.
    for (const auto& spi : SPI_DEVICES)
        world.AddNode(QStringLiteral("/dev/spidev%1.%2").arg(spi.first).arg(spi.second),
                      std::make_shared<SimSpidevNode>(world, spi.first, spi.second));
    world.AddNode(QStringLiteral("/dev/i2c-%1").arg(I2C_BUS),
                  std::make_shared<SimI2cDevNode>(world, I2C_BUS));
    board->keypad = std::make_shared<SimEvdevNode>(world, QStringLiteral("event0"));
    world.AddNode(QStringLiteral("/dev/input/event0"), board->keypad);
    board->usb = std::make_unique<SimUsbGadget>(world);
    board->usb->AddNodes();
    SimBoardControls::Add(world, *board->gpio, *board->pwm, *board->keypad, *board->usb);
    // s_Board is still null here, so this is what makes SimBoard::World(), Gpio() and the like
    // work inside an install. The chips map grows row by row: a model that asks for the chip of a
    // later row ends in qFatal, so the order of the chip table counts.
    s_Installing.store(board);
    for (const SimChip& chip : SimBoardChips())
        board->chips[QLatin1String(chip.name)] = chip.install(world);
    s_Installing.store(nullptr);

    QString error;
    // Runs after the controls and chips are in place, because setting keys such as "usb" and the
    // device names under "faults" are looked up among what has been registered. A refusal is only
    // logged and the board starts all the same.
    const bool configured = LoadConfig(world, &error);
    if (!configured)
        qWarning("simulated board: %s", qPrintable(error));

    board->backend = std::make_unique<SimOSBackend>(world);
    // The handler below keeps this plain pointer. That holds because Stop() ends the server,
    // through which requests arrive, before the back end is destroyed.
    SimOSBackend* backend = board->backend.get();
    world.AddControlForm(QStringLiteral("os.get"), {});
    // Registered for the prefix "os.", so operations other than "os.get" can arrive here too and
    // are refused by name.
    world.AddControl(QStringLiteral("os."),
                     [backend](const QJsonObject& request, QJsonObject& answer)
                     {
                         const QString op = SimControlServer::OpOf(request);
                         if (op != QLatin1String("os.get"))
                             return SimControlServer::UnknownOp(op);
                         answer.insert(QStringLiteral("open_files"), static_cast<int>(backend->OpenFiles()));
                         return QString();
                     });
    board->server = std::make_unique<SimControlServer>();
    s_Board.store(board);
    // Must precede SetBackend(): a call that came through the seam with no board served would ask
    // OSCalls::Backend(), get the seam again and recurse without end.
    s_Serving.store(board);
    OSCalls::SetBackend(&s_Seam);
    // The firmware's waits on the instrument's physics run on simulated time.
    std::atomic_store(&s_Clock, world.ClockHandle());
    // Set after s_Clock, so the first call through these functions already finds simulated time
    // and not the steady clock.
    SystemClock::SetInstrumentClock(&SimNowUs, &SimScale, &SimSleep, &SimTickDue);
    // The sockets open last, when the board is complete and published, so an early client cannot
    // meet a half-built one. A socket that fails to open is logged and does not change the result.
    if (!board->server->Start(ControlSocketPath()))
        qWarning("simulated board: no control socket at %s", qPrintable(ControlSocketPath()));
    if (!board->usb->StartHost(UsbHostSocketPath()))
        qWarning("simulated board: no USB host socket at %s", qPrintable(UsbHostSocketPath()));
    return configured;
}

// The order is: end the sockets, unhook the seam and the clock, stop serving the board, wake and
// wait for the calls inside, then delete. It must not be called from within a device call on the
// board, which would wait for itself.
void SimBoard::Stop()
{
    std::lock_guard<std::mutex> lock(s_StartMutex);
    Board* board = s_Board.load();
    if (!board)
        return;
    // The socket's thread may be answering a request: it ends while the board is still there.
    board->server->Stop();
    board->usb->StopHost();
    // Before s_Serving is cleared, for the reason given in Start(): a call that finds no board
    // goes to OSCalls::Backend(), which must no longer be the seam.
    OSCalls::SetBackend(nullptr);
    SystemClock::SetInstrumentClock(nullptr, nullptr);
    std::atomic_store(&s_Clock, std::shared_ptr<SimWorldClock>());
    s_Serving.store(nullptr);
    // fetch_add() gives the turn before the step. From turn 6 it moves to 7 and waits on
    // s_Users[0], while calls that arrive now count in s_Users[1] and find s_Serving null.
    // Clearing s_Serving first is what makes that second half true.
    const std::atomic<int>& users = s_Users[s_Turn.fetch_add(1) & 1];
    // Calls blocked in the world end (EINTR), and so do the waits that calls
    // still under way would begin; then none is left that has the board.
    board->world->Close();
    // There is no time limit: a call that does not return holds Stop() here.
    while (users.load() != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    // Kept until now so that the accessors work while the last calls finish, and cleared before
    // the delete so that no one can fetch a deleted board.
    s_Board.store(nullptr);
    delete board;
}

bool SimBoard::IsRunning()
{
    // False while Start() is still building, and still true while Stop() waits for the last calls.
    return s_Board.load() != nullptr;
}

SimWorld& SimBoard::World()
{
    return *Running().world;
}

SimSysfsGpio& SimBoard::Gpio()
{
    return *Running().gpio;
}

SimSysfsPwm& SimBoard::Pwm()
{
    return *Running().pwm;
}

SimTriggerModule& SimBoard::TriggerModule()
{
    return *Running().trigger;
}

SimEvdevNode& SimBoard::Keypad()
{
    return *Running().keypad;
}

SimEeprom& SimBoard::Eeprom()
{
    return Chip<SimEeprom>("eeprom");
}

// The board keeps ownership, so the pointer ends with Stop(). An unknown name aborts the process
// rather than giving null, which is why Chip<T>() can dereference the result unchecked.
void* SimBoard::ChipModel(const char* name)
{
    const auto& chips = Running().chips;
    const auto it = chips.find(QLatin1String(name));
    if (it == chips.end())
        qFatal("simulated board has no chip \"%s\"", name);
    return it->second.get();
}

SimUsbGadget& SimBoard::UsbGadget()
{
    return *Running().usb;
}

bool SimBoard::ParseFault(const QJsonObject& object, SimFault* fault, QString* error)
{
    *fault = SimFault();
    // Walks the keys present, so a misspelt one is refused instead of ignored. "device", "op" and
    // "id" pass because the control socket hands over its whole request. On a refusal the fault
    // may be partly filled and must not be used.
    for (auto it = object.begin(); it != object.end(); ++it)
    {
        const QString key = it.key();
        if (key == QLatin1String("absent"))
        {
            if (!it.value().isBool())
            {
                *error = QStringLiteral("absent must be true or false");
                return false;
            }
            fault->absent = it.value().toBool();
        }
        else if (key == QLatin1String("errno"))
        {
            // 5 is taken as it is, while 5.5, 0 and 4096 leave the error unset and are refused
            // below.
            if (it.value().isDouble())
            {
                // The kernel's errno values: 1 to 4095 (checked before the cast, which is
                // undefined outside int's range).
                const double number = it.value().toDouble();
                if (number == std::floor(number) && number >= 1 && number <= MAX_ERRNO)
                    fault->error = static_cast<int>(number);
            }
            else if (it.value().isString())
            {
                // Upper case first, so "eio" finds EIO.
                const QString name = it.value().toString().toUpper();
                for (const auto& entry : ERRNO_NAMES)
                    if (name == QLatin1String(entry.name))
                        fault->error = entry.value;
            }
            // One check for every way to fail: a number out of range, an unknown name, or a value
            // that is neither number nor string.
            if (fault->error <= 0)
            {
                // The message shows the refused value as JSON. The value is wrapped in an array to
                // be written out, and the brackets are then cut off: ["EFOO"] becomes "EFOO",
                // quotes included.
                QStringList names;
                for (const auto& entry : ERRNO_NAMES)
                    names << QLatin1String(entry.name);
                *error = QStringLiteral("unknown errno %1: errno must be a name (%2) or a whole number "
                                        "from 1 to %3")
                             .arg(QString::fromUtf8(QJsonDocument(QJsonArray{it.value()})
                                                        .toJson(QJsonDocument::Compact)
                                                        .mid(1)
                                                        .chopped(1)),
                                  names.join(QStringLiteral(", ")))
                             .arg(MAX_ERRNO);
                return false;
            }
        }
        else if (key == QLatin1String("after") || key == QLatin1String("count"))
        {
            // TakeInteger() looks the key up in the object again by its plain name. The upper
            // limit INT32_MAX is what keeps the cast to int below exact.
            int64_t number = 0;
            if (!SimControlServer::TakeInteger(object, key == QLatin1String("after") ? "after" : "count", 0,
                                               INT32_MAX, &number, error))
                return false;
            (key == QLatin1String("after") ? fault->after : fault->count) = static_cast<int>(number);
        }
        else if (key != QLatin1String("device") && key != QLatin1String("op") && key != QLatin1String("id"))
        {
            *error = QStringLiteral("unknown fault key %1").arg(key);
            return false;
        }
    }
    return true;
}

// A number that is not in the table is written as a string of its digits, and "errno" is left out
// when no error is set.
QJsonObject SimBoard::FaultToJson(const SimFault& fault)
{
    QJsonObject object;
    object[QStringLiteral("absent")] = fault.absent;
    QString name = QString::number(fault.error);
    for (const auto& entry : ERRNO_NAMES)
        if (entry.value == fault.error)
            name = QLatin1String(entry.name);
    if (fault.error)
        object[QStringLiteral("errno")] = name;
    object[QStringLiteral("after")] = fault.after;
    object[QStringLiteral("count")] = fault.count;
    return object;
}

bool SimBoard::ApplySettings(const QJsonObject& settings, QString* error)
{
    return ApplyTo(World(), settings, error);
}

namespace
{
// Stops at the first setting refused and does not roll back: the settings, pins and faults handled
// before it stay applied. World, error text and settings are passed in, so it also works in
// Start(), before the board is published.
bool ApplyTo(SimWorld& world, const QJsonObject& settings, QString* error)
{
    for (auto it = settings.begin(); it != settings.end(); ++it)
    {
        const QString key = it.key();
        if (key == QLatin1String("time_scale"))
        {
            // The comparisons are negated so that NaN, which fails every comparison, is refused as
            // well. A value of another type reads as 0 here and is caught by isDouble().
            const double scale = it.value().toDouble();
            if (!it.value().isDouble() || !(scale >= SimWorld::MIN_TIME_SCALE) ||
                !(scale <= SimWorld::MAX_TIME_SCALE))
            {
                *error = QStringLiteral("time_scale must be a number from %1 to %2")
                             .arg(SimWorld::MIN_TIME_SCALE)
                             .arg(SimWorld::MAX_TIME_SCALE);
                return false;
            }
            world.SetTimeScale(scale);
        }
        else if (key == QLatin1String("seed"))
            world.Seed(static_cast<uint64_t>(it.value().toDouble()));
        else if (key == QLatin1String("pins"))
        {
            const QJsonObject pins = it.value().toObject();
            for (auto pin = pins.begin(); pin != pins.end(); ++pin)
            {
                bool ok = false;
                // JSON keys are strings: "12" gives pin 12, while "x" and "-1" clear ok. Pins
                // count from 0, so NUM_PINS itself is already out of range.
                const uint32_t number = pin.key().toUInt(&ok);
                if (!ok || number >= SimWorld::NUM_PINS)
                {
                    *error = QStringLiteral("bad pin %1").arg(pin.key());
                    return false;
                }
                world.SetPinInput(number, pin.value().toInt() != 0);
            }
        }
        else if (key == QLatin1String("faults"))
        {
            const QJsonObject faults = it.value().toObject();
            for (auto entry = faults.begin(); entry != faults.end(); ++entry)
            {
                // Made anew for each entry and handed to the world only once it parsed completely,
                // so a bad entry leaves that device's fault as it was.
                SimFault fault;
                if (!world.HasDevice(entry.key()))
                {
                    *error = QStringLiteral("faults: no device \"%1\" on the board").arg(entry.key());
                    return false;
                }
                if (!SimBoard::ParseFault(entry.value().toObject(), &fault, error))
                    return false;
                world.SetFault(entry.key(), fault);
            }
        }
        else if (const SimWorld::SettingHandler setting = world.Setting(key))
        {
            // A handler registered with AddSetting() returns an empty string to accept and a
            // reason to refuse; the key is put before the reason, as in "usb: ...".
            const QString refused = setting(it.value());
            if (!refused.isEmpty())
            {
                *error = QStringLiteral("%1: %2").arg(key, refused);
                return false;
            }
        }
        else
        {
            *error = QStringLiteral("unknown setting %1").arg(key);
            return false;
        }
    }
    return true;
}
} // namespace
