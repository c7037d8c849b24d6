#include "blackbox/FirmwareProcess.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTcpServer>

#include <csignal>

FirmwareProcess::FirmwareProcess(const QString& root) : m_Root(root), m_TcpPort(FreePort()) {}

quint16 FirmwareProcess::FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool FirmwareProcess::StartAndWaitForBoot(const QStringList& arguments)
{
    const int before = LogText().count(QStringLiteral("ZEL FW Bootup Complete"));
    Start(arguments);
    return WaitFor([&] { return LogText().count(QStringLiteral("ZEL FW Bootup Complete")) > before; }, 20000,
                   20);
}

FirmwareProcess::~FirmwareProcess()
{
    if (m_Process.state() != QProcess::NotRunning)
    {
        m_Process.kill();
        m_Process.waitForFinished(5000);
    }
}

QString FirmwareProcess::ExecutablePath()
{
    return QStringLiteral(ZEL_FIRMWARE_PATH);
}

void FirmwareProcess::Start(const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEL_ROOT"), m_Root);
    env.insert(QStringLiteral("ZEL_PLATFORM"), QStringLiteral("sim"));
    env.insert(QStringLiteral("ZEL_TCP_PORT"), QString::number(m_TcpPort));
    m_Process.setProcessEnvironment(env);
    m_Process.setProcessChannelMode(QProcess::SeparateChannels);
    m_Process.start(ExecutablePath(), arguments);
    m_Process.waitForStarted(10000);
}

QString FirmwareProcess::LogText() const
{
    QFile f(m_Root + QStringLiteral("/user/debuglog"));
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
    ::kill(static_cast<pid_t>(m_Process.processId()), SIGTERM);
    if (!m_Process.waitForFinished(timeoutMs))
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
    m_Stdout += m_Process.readAllStandardOutput();
    return QString::fromUtf8(m_Stdout);
}
