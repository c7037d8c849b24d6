#include "Provisioning.h"

#include "sim/factory/SimProvision.h"
#include "host/BoundProcess.h"
#include "host/PortClaim.h"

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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int BOOT_MS = 120000;
constexpr int OPERATION_MS = 120000;

QString Ask(ZelTestClient& client, const QString& command)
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
QString Run(ZelTestClient& client, const QString& command)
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

QString Expect(ZelTestClient& client, const QString& command, const QString& answer)
{
    const QString got = Ask(client, command);
    return got == answer ? QString() : QStringLiteral("%1: %2").arg(command, got);
}

QString Scene(const QString& socket, const char* slider)
{
    return Control(socket, QByteArray(R"({"op": "scene.set", "scene": {"type": "head", "slider": ")") +
                               slider + R"(", "sample": "trap"}})");
}

// One provisioning of a root at a time: the lock on its staging folder's lock
// file, which the kernel lets go however the holder ends.
class StagingLock
{
public:
    explicit StagingLock(const QString& path) : m_Path(path)
    {
        m_Fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (m_Fd < 0)
            m_Error = QString::fromLocal8Bit(std::strerror(errno));
        else if (::flock(m_Fd, LOCK_EX | LOCK_NB) != 0)
        {
            m_Busy = errno == EWOULDBLOCK;
            m_Error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(m_Fd);
            m_Fd = -1;
        }
    }
    ~StagingLock() { Release(); }
    bool Held() const { return m_Fd >= 0; }
    // Not held because another holds it.
    bool Busy() const { return m_Busy; }
    QString Error() const { return m_Error; }
    // The lock file and its folder go; another provisioning that opened the file meanwhile keeps the folder.
    void Release()
    {
        if (m_Fd < 0)
            return;
        QFile::remove(m_Path);
        ::close(m_Fd);
        m_Fd = -1;
        QDir().rmdir(QFileInfo(m_Path).absolutePath());
    }

private:
    QString m_Path;
    int m_Fd = -1;
    bool m_Busy = false;
    QString m_Error;
};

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
    BoundProcess unit;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEL_ROOT"), stage);
    env.insert(QStringLiteral("ZEL_PLATFORM"), QStringLiteral("sim"));
    env.insert(QStringLiteral("ZEL_TCP_PORT"), QString::number(port));
    unit.setProcessEnvironment(env);
    unit.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    unit.setStandardOutputFile(QProcess::nullDevice());
    unit.start(firmware, QStringList());
    if (!unit.waitForStarted(10000))
        return QStringLiteral("cannot start %1: %2").arg(firmware, unit.errorString());

    ZelTestClient client;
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

QString MakeSliderReferences(ZelTestClient& client, const QString& controlSocket,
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
    const QString parent = QFileInfo(root).absolutePath();
    if (QFileInfo(root).fileName().isEmpty() || !QDir().mkpath(parent))
        return QStringLiteral("cannot make a root at %1").arg(root);
    const QString folder = StagingFolder(root);
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make %1").arg(folder);
    StagingLock lock(folder + QStringLiteral("/lock"));
    if (lock.Busy())
        return QStringLiteral("another provisioning of %1 is running (it holds %2/lock)").arg(root, folder);
    if (!lock.Held())
        return QStringLiteral("cannot lock %1/lock: %2").arg(folder, lock.Error());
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
    lock.Release();
    return error;
}
} // namespace Provisioning
