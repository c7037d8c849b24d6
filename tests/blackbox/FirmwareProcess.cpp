/*
 * Runs the firmware as a child process for the black-box tests and reports on it through its log,
 * output and exit code. The constructor claims a TCP port, and each start hands that port and the
 * root to the child through its environment, so a restart on the same object keeps both. Boot and
 * log waits read the debug log under the root, while the exit waits ask the process itself. The
 * destructor ends a child that still runs before it gives up the port's lock.
 */
#include "blackbox/FirmwareProcess.h"
#include "host/PortClaim.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QProcessEnvironment>

#include <csignal>
#include <unistd.h>

// m_PortLock is declared before m_TcpPort, so its default of -1 is set before FreePort stores the
// descriptor; in the other order the default would overwrite it.
FirmwareProcess::FirmwareProcess(const QString& root) : m_Root(root), m_TcpPort(FreePort(&m_PortLock)) {}

quint16 FirmwareProcess::FreePort(int* lockFd)
{
    return PortClaim::Claim(lockFd);
}

bool FirmwareProcess::StartAndWaitForBoot(const QStringList& arguments)
{
    // The log may still hold earlier boots on this root: with one such line already there, only a
    // second one counts as this boot.
    const int before = LogText().count(QStringLiteral("ZEL FW Bootup Complete"));
    Start(arguments);
    // An emulated board boots many times slower than the host.
    const int timeoutMs = Emulated() ? 300000 : 20000;
    const auto booted = [&] { return LogText().count(QStringLiteral("ZEL FW Bootup Complete")) > before; };
    // A firmware that has ended will not boot: no need to wait out the time.
    WaitFor([&] { return booted() || m_Process.state() == QProcess::NotRunning; }, timeoutMs, 20);
    // The wait also ends when the process does, so the log decides the result.
    return booted();
}

QString FirmwareProcess::BootFailure()
{
    QString fate;
    if (m_Process.state() != QProcess::NotRunning)
        fate = QStringLiteral("the firmware still runs");
    else if (m_Process.exitStatus() == QProcess::CrashExit)
        fate = QStringLiteral("the firmware ended by signal %1").arg(m_Process.exitCode());
    else
        fate = QStringLiteral("the firmware exited with %1").arg(m_Process.exitCode());
    return fate + QStringLiteral("\nits error output:\n") + StandardError() + QStringLiteral("\nits log:\n") +
           LogText();
}

FirmwareProcess::~FirmwareProcess()
{
    if (m_Process.state() != QProcess::NotRunning)
    {
        m_Process.kill();
        m_Process.waitForFinished(5000);
    }
    // Closed only after the wait above, so the claim outlasts the child's use of the port.
    if (m_PortLock >= 0)
        ::close(m_PortLock);
}

QString FirmwareProcess::ExecutablePath()
{
    const QString other = qEnvironmentVariable("ZEL_FIRMWARE");
    return other.isEmpty() ? QStringLiteral(ZEL_FIRMWARE_PATH) : other;
}

bool FirmwareProcess::Emulated()
{
    return !qEnvironmentVariableIsEmpty("ZEL_FIRMWARE_EMULATOR");
}

void FirmwareProcess::Start(const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEL_ROOT"), m_Root);
    env.insert(QStringLiteral("ZEL_PLATFORM"), QStringLiteral("sim"));
    env.insert(QStringLiteral("ZEL_TCP_PORT"), QString::number(m_TcpPort));
    m_Process.setProcessEnvironment(env);
    m_Process.setProcessChannelMode(QProcess::SeparateChannels);
    // With "qemu-arm-static -L /sysroot" the program is qemu-arm-static, and its arguments are -L,
    // /sysroot, the firmware's path and then the caller's. The split is at spaces, so no single
    // argument can contain one.
    QStringList emulator =
        qEnvironmentVariable("ZEL_FIRMWARE_EMULATOR").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (emulator.isEmpty())
        m_Process.start(ExecutablePath(), arguments);
    else
    {
        const QString program = emulator.takeFirst();
        m_Process.start(program, emulator + QStringList(ExecutablePath()) + arguments);
    }
    m_Process.waitForStarted(10000);
}

bool FirmwareProcess::WriteTestSecrets(const QString& root)
{
    QFile secrets(root + QStringLiteral("/secrets.ini"));
    if (!secrets.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    secrets.write("[General]\nDEVELOPER_PASSWORD=test-dev-pw\nFACTORY_PASSWORD=test-fac-pw\n");
    secrets.close();
    return secrets.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString FirmwareProcess::LogText() const
{
    QFile f(m_Root + QStringLiteral("/user/debuglog"));
    // A log that cannot be opened reads as empty, so before a first boot the count is 0.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

bool FirmwareProcess::WaitForLog(const QString& text, int timeoutMs) const
{
    return WaitFor([&] { return LogText().contains(text); }, timeoutMs, 20);
}

int FirmwareProcess::Terminate(int timeoutMs)
{
    // A process that has gone has no id: kill(0) would signal our own group.
    const pid_t pid = static_cast<pid_t>(m_Process.processId());
    if (m_Process.state() != QProcess::NotRunning && pid > 0)
        ::kill(pid, SIGTERM);
    return WaitForExit(timeoutMs);
}

int FirmwareProcess::WaitForExit(int timeoutMs)
{
    // waitForFinished also returns false for a process that has already ended, hence the state
    // check first.
    if (m_Process.state() != QProcess::NotRunning && !m_Process.waitForFinished(timeoutMs))
        return -1;
    if (m_Process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_Process.exitCode();
}

void FirmwareProcess::Kill()
{
    m_Process.kill();
    m_Process.waitForFinished(10000);
}

QString FirmwareProcess::StandardOutput()
{
    // Each read drains QProcess's buffer, so the bytes are gathered here and every call returns
    // the whole output so far. Decoding the gathered bytes keeps a UTF-8 character split between
    // two reads intact.
    m_Stdout += m_Process.readAllStandardOutput();
    return QString::fromUtf8(m_Stdout);
}

QString FirmwareProcess::StandardError()
{
    m_Stderr += m_Process.readAllStandardError();
    return QString::fromUtf8(m_Stderr);
}
