#include "Provisioning.h"

#include "host/BoundProcess.h"
#include "host/PortClaim.h"
#include "host/StagingLock.h"
#include "sim/factory/SimProvision.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
constexpr int BOOT_MS = 120000;
constexpr int OPERATION_MS = 120000;

QString Ask(CommandClient& client, const QString& command)
{
    SCP answer;
    if (!client.Send(command, &answer, 30000))
        return QStringLiteral("<no answer: %1>").arg(client.ErrorString());
    return QString::fromUtf8(answer.GetFullSCP());
}

QString Control(const QString& socket, const QByteArray& line)
{
    QLocalSocket control;
    control.connectToServer(socket);
    if (!control.waitForConnected(5000))
        return QStringLiteral("no control socket at %1").arg(socket);
    control.write(line + '\n');
    control.flush();
    while (!control.canReadLine())
        if (!control.waitForReadyRead(5000))
            return QStringLiteral("no answer from the control socket");
    const QJsonObject answer = QJsonDocument::fromJson(control.readLine()).object();
    return answer.value(QStringLiteral("ok")).toBool() ? QString()
                                                       : answer.value(QStringLiteral("error")).toString();
}

// `command` to its end: the start, then DONE? until it is no longer pending.
QString Run(CommandClient& client, const QString& command)
{
    const QString noun = command.section(QLatin1Char(' '), 0, 0);
    const QString started = Ask(client, command);
    if (started.section(QLatin1Char(' '), 1, 1) != QLatin1String("0x05"))
        return QStringLiteral("%1: %2").arg(command, started);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < OPERATION_MS)
    {
        const QString done = Ask(client, noun + QStringLiteral(" DONE?"));
        if (done == noun + QStringLiteral(" 0x00"))
            return QString();
        if (done != noun + QStringLiteral(" 0x05"))
            return QStringLiteral("%1: %2").arg(command, done);
        QThread::msleep(50);
    }
    return QStringLiteral("%1 did not end").arg(command);
}

QString Expect(CommandClient& client, const QString& command, const QString& answer)
{
    const QString got = Ask(client, command);
    return got == answer ? QString() : QStringLiteral("%1: %2").arg(command, got);
}

QString Scene(const QString& socket, const char* slider)
{
    return Control(socket, QByteArray(R"({"op": "scene.set", "scene": {"type": "head", "slider": ")") +
                               slider + R"(", "sample": "trap"}})");
}

// A SIGTERM or SIGINT while the staging lock is held: the unit being built
// is killed and waited for, the staging folder is removed (its stage, then
// the lock, then the folder), and the process ends by the signal as it would
// have. Only the thread that provisions writes the stage, so the handler runs
// there (another thread that catches the signal passes it on) and, with that
// thread held in it, nothing writes the stage any more. System calls alone:
// the thread may have been stopped inside any library function.
class SignalCleanup
{
public:
    // Armed from here on for `folder` ("lock" and "root" in it), whose lock
    // `lock` holds; the calling thread is the one that provisions.
    SignalCleanup(const QString& folder, StagingLock& lock) : m_Lock(lock)
    {
        Copy(folder, s_Folder);
        Copy(folder + QStringLiteral("/lock"), s_Lock);
        Copy(folder + QStringLiteral("/root"), s_Stage);
        s_Thread = static_cast<pid_t>(::syscall(SYS_gettid));
        s_Unit = -1;
        s_Armed = 1;
        struct sigaction action = {};
        action.sa_handler = &SignalCleanup::Handle;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaddset(&action.sa_mask, SIGINT);
        for (size_t i = 0; i < 2; ++i)
        {
            ::sigaction(SIGNALS[i], nullptr, &m_Before[i]);
            // A signal ignored from the start (a background job's SIGINT) stays ignored.
            if (m_Before[i].sa_handler != SIG_IGN)
                ::sigaction(SIGNALS[i], &action, nullptr);
        }
    }
    // Disarmed, the lock let go, the handlers before restored; a signal that
    // came meanwhile then takes its course.
    ~SignalCleanup()
    {
        BlockSignals block;
        s_Armed = 0;
        UnitGone();
        m_Lock.Release();
        for (size_t i = 0; i < 2; ++i)
            ::sigaction(SIGNALS[i], &m_Before[i], nullptr);
    }
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

    // SIGTERM and SIGINT wait while one lives (for a step the handler must not cut).
    class BlockSignals
    {
    public:
        BlockSignals()
        {
            sigset_t ending;
            sigemptyset(&ending);
            sigaddset(&ending, SIGTERM);
            sigaddset(&ending, SIGINT);
            ::pthread_sigmask(SIG_BLOCK, &ending, &m_Before);
        }
        ~BlockSignals() { ::pthread_sigmask(SIG_SETMASK, &m_Before, nullptr); }

    private:
        sigset_t m_Before;
    };

    // The unit started on the stage (a process descriptor: its number may be reused once it is collected).
    static void UnitStarted(qint64 pid)
    {
#ifdef SYS_pidfd_open
        s_Unit = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
        (void)pid;
#endif
    }
    static void UnitGone()
    {
        const int unit = s_Unit;
        s_Unit = -1;
        if (unit >= 0)
            ::close(unit);
    }

private:
    static constexpr int SIGNALS[2] = {SIGTERM, SIGINT};
    static constexpr size_t PATH_BYTES = 4096;

    static void Copy(const QString& path, char* to)
    {
        const QByteArray bytes = QFile::encodeName(path);
        const size_t size = std::min(static_cast<size_t>(bytes.size()), PATH_BYTES - 1);
        std::memcpy(to, bytes.constData(), size);
        to[size] = '\0';
    }

    static bool IsDotOrDotDot(const char* name)
    {
        return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
    }

    // `name` in the folder `at` and all under it, by system calls alone.
    static void RemoveTree(int at, const char* name)
    {
        if (::unlinkat(at, name, 0) == 0 || errno != EISDIR)
            return;
        const int folder = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0)
        {
            // Read anew until a pass removes nothing: removing entries may hide others from a read under way.
            for (bool removed = true; removed;)
            {
                removed = false;
                ::lseek(folder, 0, SEEK_SET);
                alignas(8) char entries[4096];
                long bytes;
                while ((bytes = ::syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0)
                    for (long offset = 0; offset < bytes;)
                    {
                        const auto* entry = reinterpret_cast<const struct Dirent64*>(entries + offset);
                        offset += entry->reclen;
                        if (!IsDotOrDotDot(entry->name))
                        {
                            RemoveTree(folder, entry->name);
                            removed = true;
                        }
                    }
            }
            ::close(folder);
        }
        ::unlinkat(at, name, AT_REMOVEDIR);
    }
    // The kernel's record of getdents64.
    struct Dirent64
    {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };

    static void Handle(int signal)
    {
        if (static_cast<pid_t>(::syscall(SYS_gettid)) != s_Thread)
        {
            ::syscall(SYS_tgkill, ::getpid(), s_Thread, signal);
            return;
        }
        if (s_Armed)
        {
            const int unit = s_Unit;
            if (unit >= 0)
            {
#ifdef SYS_pidfd_send_signal
                ::syscall(SYS_pidfd_send_signal, unit, SIGKILL, nullptr, 0);
#endif
                // Readable once the unit has ended, and with it its writes to the stage.
                struct pollfd ended = {unit, POLLIN, 0};
                while (::poll(&ended, 1, -1) < 0 && errno == EINTR)
                {
                }
            }
            RemoveTree(AT_FDCWD, s_Stage);
            ::unlink(s_Lock);
            ::rmdir(s_Folder);
        }
        // Ended by the signal: its default action once the handler lets it through.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    }

    StagingLock& m_Lock;
    struct sigaction m_Before[2];
    static char s_Folder[PATH_BYTES];
    static char s_Lock[PATH_BYTES];
    static char s_Stage[PATH_BYTES];
    static volatile sig_atomic_t s_Armed;
    static volatile sig_atomic_t s_Unit;
    static volatile pid_t s_Thread;
};
char SignalCleanup::s_Folder[PATH_BYTES];
char SignalCleanup::s_Lock[PATH_BYTES];
char SignalCleanup::s_Stage[PATH_BYTES];
volatile sig_atomic_t SignalCleanup::s_Armed = 0;
volatile sig_atomic_t SignalCleanup::s_Unit = -1;
volatile pid_t SignalCleanup::s_Thread = 0;

// The unit's firmware: it starts with no signal blocked, whatever the provisioner blocks as it starts it.
class UnitProcess : public BoundProcess
{
protected:
    void setupChildProcess() override
    {
        BoundProcess::setupChildProcess();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
};

// True when `path` is the root of a mounted file system (a bind mount too).
bool IsMountPoint(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct statx info;
    if (::statx(AT_FDCWD, name.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) == 0 &&
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // A kernel that does not say: another file system than its parent's.
    struct stat self;
    struct stat parent;
    return ::stat(name.constData(), &self) == 0 && ::stat((name + "/..").constData(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// `from`'s files, folders and links into a new folder `to`, as they are;
// the marker and the sockets of a firmware that ran there stay behind.
QString CopyRoot(const QString& from, const QString& to)
{
    if (!QDir().mkdir(to) || !QFile::setPermissions(to, QFileInfo(from).permissions()))
        return QStringLiteral("cannot make %1").arg(to);
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QFileInfo& entry : QDir(from).entryInfoList(all))
    {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink())
        {
            char link[4096];
            const ssize_t size =
                ::readlink(QFile::encodeName(entry.filePath()).constData(), link, sizeof link);
            if (size < 0 || size == sizeof link ||
                ::symlink(QByteArray(link, static_cast<int>(size)).constData(),
                          QFile::encodeName(target).constData()) != 0)
                return QStringLiteral("cannot copy the link %1").arg(entry.filePath());
        }
        else if (entry.isDir())
        {
            const QString error = CopyRoot(entry.filePath(), target);
            if (!error.isEmpty())
                return error;
        }
        else if (entry.isFile() && entry.filePath() != Provisioning::MarkerPath(from) &&
                 !QFile::copy(entry.filePath(), target))
            return QStringLiteral("cannot copy %1 to %2").arg(entry.filePath(), target);
    }
    return QString();
}

// The factory data on `stage`, then the slider's references made by
// `firmware` running there, then the marker.
QString BuildUnit(const QString& stage, const QString& firmware,
                  const std::function<void(const QString&)>& step)
{
    step(QStringLiteral("the simulated factory's cubes and values"));
    QString error = SimProvision::WriteFactoryData(stage);
    if (!error.isEmpty())
        return error;

    // The port stays claimed until the unit has stopped, so no other firmware takes it meanwhile.
    int portLock = -1;
    const quint16 port = PortClaim::Claim(&portLock);
    if (port == 0)
        return QStringLiteral("no free TCP port");
    const std::unique_ptr<int, void (*)(int*)> claim(&portLock, [](int* fd) { ::close(*fd); });
    // The firmware installs its own tool where the root has none; the unit keeps none
    // of this one, so that the firmware it meets (the board's, for one) installs its own.
    const QString commander = stage + QStringLiteral("/commander");
    const bool hadCommander = QFileInfo(commander).exists() || QFileInfo(commander).isSymLink();
    step(QStringLiteral("starting the unit (%1)").arg(firmware));
    UnitProcess unit;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEL_ROOT"), stage);
    env.insert(QStringLiteral("ZEL_PLATFORM"), QStringLiteral("sim"));
    env.insert(QStringLiteral("ZEL_TCP_PORT"), QString::number(port));
    unit.setProcessEnvironment(env);
    unit.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    unit.setStandardOutputFile(QProcess::nullDevice());
    {
        // A signal waits until the unit is known, so that its handler kills it before it removes the stage.
        SignalCleanup::BlockSignals block;
        unit.start(firmware, QStringList());
        if (unit.processId() > 0)
            SignalCleanup::UnitStarted(unit.processId());
    }
    if (!unit.waitForStarted(10000))
        return QStringLiteral("cannot start %1: %2").arg(firmware, unit.errorString());

    CommandClient client;
    QElapsedTimer timer;
    timer.start();
    while (!client.Connect(QStringLiteral("127.0.0.1"), port, 1000))
    {
        if (unit.state() == QProcess::NotRunning || timer.elapsed() > BOOT_MS)
        {
            unit.kill();
            unit.waitForFinished(5000);
            return QStringLiteral("the unit did not answer on port %1").arg(port);
        }
        QThread::msleep(200);
    }
    // The camera's settings ask for factory access: the factory's password from the unit's own secrets file.
    const QString password = QSettings(stage + QStringLiteral("/secrets.ini"), QSettings::IniFormat)
                                 .value(QStringLiteral("FACTORY_PASSWORD"))
                                 .toString();
    if (Ask(client, QStringLiteral("ACCESS SET level factory ") + password) != QLatin1String("ACCESS 0x00"))
        error = QStringLiteral("the unit refused factory access with the password of its secrets.ini");
    else
        error = Provisioning::MakeSliderReferences(client, stage + QStringLiteral("/sim/control.sock"), step);
    client.Disconnect();
    unit.terminate();
    if (!unit.waitForFinished(30000))
    {
        unit.kill();
        unit.waitForFinished(5000);
        if (error.isEmpty())
            error = QStringLiteral("the unit did not stop");
    }
    SignalCleanup::UnitGone();
    if (!error.isEmpty())
        return error;
    if (!hadCommander && QFileInfo(commander).exists() && !QFile::remove(commander))
        return QStringLiteral("cannot remove %1").arg(commander);
    QSaveFile marker(Provisioning::MarkerPath(stage));
    if (!marker.open(QIODevice::WriteOnly) || marker.write("provisioned\n") < 0 || !marker.commit())
        return QStringLiteral("cannot write %1").arg(Provisioning::MarkerPath(stage));
    return QString();
}

// `stage` becomes `root` in one rename; the old root, if any, is left at `stage`.
QString PutInPlace(const QString& stage, const QString& root)
{
    const QByteArray from = QFile::encodeName(stage);
    const QByteArray to = QFile::encodeName(root);
    struct stat old;
    if (::lstat(to.constData(), &old) == 0)
    {
        if (::chmod(from.constData(), old.st_mode & 07777) != 0 ||
            ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0)
            return QStringLiteral("cannot put the unit in place of %1: %2")
                .arg(root, QString::fromLocal8Bit(std::strerror(errno)));
    }
    else if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0)
        return QStringLiteral("cannot put the unit at %1: %2")
            .arg(root, QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}
} // namespace

namespace Provisioning
{
QString MarkerPath(const QString& root)
{
    return root + QStringLiteral("/sim/provisioned");
}

QString MakeSliderReferences(CommandClient& client, const QString& controlSocket,
                             const std::function<void(const QString&)>& say)
{
    const auto step = [&say](const QString& what)
    {
        if (say)
            say(what);
    };
    // The boot's factory learn is an operation: the camera waits for its end.
    QElapsedTimer timer;
    timer.start();
    while (Ask(client, QStringLiteral("SLIDER GET CALPSNR")) == QLatin1String("SLIDER 0x11"))
    {
        if (timer.elapsed() > OPERATION_MS)
            return QStringLiteral("the boot's factory learn did not end");
        QThread::msleep(50);
    }
    QString error;
    for (const char* lamp : {"1", "2", "3"})
        if (!(error = Expect(client, QStringLiteral("PARAM SET PREVIEWILLUMINTENSITYWHITE%1 100").arg(lamp),
                             QStringLiteral("PARAM 0x00")))
                 .isEmpty())
            return error;
    if (!(error = Expect(client, QStringLiteral("CAMERA SET PREVIEWEXPOSURE 0.04"),
                         QStringLiteral("CAMERA 0x00 0.0400")))
             .isEmpty())
        return error;
    step(QStringLiteral("the camera's regions, the trap under the measuring port"));
    if (!(error = Scene(controlSocket, "MEAS")).isEmpty() ||
        !(error = Run(client, QStringLiteral("CAMERA CALIBRATE ROI"))).isEmpty())
        return error;
    if (!(error = Scene(controlSocket, "CAL")).isEmpty())
        return error;
    for (const char* reference : {"SLIDERCAL", "SLIDERMEAS"})
    {
        step(QStringLiteral("the slider's reference %1").arg(QLatin1String(reference)));
        if (!(error = Run(client, QStringLiteral("CAMERA CALIBRATE ") + reference)).isEmpty())
            return error;
    }
    return QString();
}

QString StagingFolder(const QString& root)
{
    const QFileInfo info(QDir::cleanPath(QFileInfo(root).absoluteFilePath()));
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".provisioning");
}

bool FirmwareRunsOn(const QString& root)
{
    QLocalSocket control;
    control.connectToServer(root + QStringLiteral("/sim/control.sock"));
    return control.waitForConnected(2000);
}

QString Provision(const QString& rootPath, const QString& firmware,
                  const std::function<void(const QString&)>& say)
{
    const auto step = [&say](const QString& what)
    {
        if (say)
            say(what);
    };
    // The unit is built whole beside the root and put in its place in one step:
    // a provisioning ended at any moment leaves the root as it was.
    QString root = QDir::cleanPath(QFileInfo(rootPath).absoluteFilePath());
    const QFileInfo rootInfo(root);
    if (rootInfo.exists() && !rootInfo.isDir())
        return QStringLiteral("%1 is not a folder").arg(root);
    if (rootInfo.exists())
        root = rootInfo.canonicalFilePath(); // the folder itself, not a link to it
    // The unit takes the root's place by a rename, which a mount point refuses (EBUSY) after the whole build.
    if (rootInfo.exists() && IsMountPoint(root))
        return QStringLiteral("%1 is a mount point: the unit is built beside the root and renamed into its "
                              "place, which a mount point cannot take; give a folder inside it as the root")
            .arg(root);
    const QString parent = QFileInfo(root).absolutePath();
    if (QFileInfo(root).fileName().isEmpty() || !QDir().mkpath(parent))
        return QStringLiteral("cannot make a root at %1").arg(root);
    const QString folder = StagingFolder(root);
    StagingLock lock(folder + QStringLiteral("/lock"));
    if (lock.Busy())
        return QStringLiteral("another provisioning of %1 is running (it holds %2/lock)").arg(root, folder);
    if (!lock.Held())
        return QStringLiteral("cannot lock %1/lock: %2").arg(folder, lock.Error());
    const SignalCleanup cleanup(folder, lock);
    if (FirmwareRunsOn(root))
        return QStringLiteral("a firmware runs on %1 (its control socket answers); stop it first").arg(root);

    // What a provisioning ended earlier left here is of no use now.
    const QString stage = folder + QStringLiteral("/root");
    if (!QDir(stage).removeRecursively())
        return QStringLiteral("cannot clear %1").arg(stage);
    QString error;
    if (rootInfo.exists())
    {
        step(QStringLiteral("a copy of %1 to build on").arg(root));
        error = CopyRoot(root, stage);
    }
    else if (!QDir().mkpath(stage))
        error = QStringLiteral("cannot make %1").arg(stage);
    if (error.isEmpty())
        error = BuildUnit(stage, firmware, step);
    if (error.isEmpty() && FirmwareRunsOn(root))
        error = QStringLiteral("a firmware started on %1 meanwhile; the root is left as it was").arg(root);
    if (error.isEmpty())
    {
        step(QStringLiteral("the unit in place of %1").arg(root));
        error = PutInPlace(stage, root);
    }
    // The old root, now in the stage's place, or the stage of a failed provisioning.
    QDir(stage).removeRecursively();
    return error;
}
} // namespace Provisioning
