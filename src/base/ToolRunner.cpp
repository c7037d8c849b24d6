#include "ToolRunner.h"

#include "ChildProcess.h"
#include "InstallRoot.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

namespace
{
QMutex g_Lock;

QHash<QString, ToolRunner::StandIn>& StandIns()
{
    static QHash<QString, ToolRunner::StandIn> standIns;
    return standIns;
}

QString ToolName(const QString& program)
{
    return QFileInfo(program).fileName();
}
} // namespace

QStringList ToolRunner::SplitCommandLine(const QString& commandLine)
{
    return QProcess::splitCommand(commandLine);
}

bool ToolRunner::IsHostTool(const QString& program)
{
    static const QStringList tools = {
        QStringLiteral("date"),        QStringLiteral("hwclock"),   QStringLiteral("reboot"),
        QStringLiteral("flash_erase"), QStringLiteral("nandwrite"), QStringLiteral("sync"),
    };
    return tools.contains(ToolName(program));
}

bool ToolRunner::UsesStandIn(const QString& program)
{
    return InstallRoot::Platform() == InstallRoot::ePlatform::Sim && IsHostTool(program);
}

void ToolRunner::SetStandIn(const QString& tool, const StandIn& standIn)
{
    QMutexLocker lock(&g_Lock);
    // The key must be the bare file name, because Run() looks up ToolName(program): "date" is
    // found for "/bin/date". A second call for the same tool replaces the first.
    StandIns().insert(tool, standIn);
}

ToolResult ToolRunner::Run(const QString& program, const QStringList& arguments, int32_t timeoutMs)
{
    if (UsesStandIn(program))
    {
        StandIn standIn;
        {
            QMutexLocker lock(&g_Lock);
            standIn = StandIns().value(ToolName(program));
        }
        if (standIn)
            return standIn(arguments);
        ToolResult refused;
        refused.m_Error = QProcess::FailedToStart;
        refused.m_ErrorText = QStringLiteral("%1 has no stand-in on the simulated instrument").arg(program);
        return refused;
    }

    ToolResult result;
    ChildProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    result.m_Started = process.WaitForChild();
    if (result.m_Started)
    {
        result.m_Finished = process.waitForFinished(timeoutMs);
        if (!result.m_Finished)
        {
            // m_Finished stays false and the exit code -1, yet the output written so far is still
            // collected below.
            process.kill();
            process.waitForFinished(1000);
        }
        else
        {
            // A crashed child has no meaningful exit code; -1 makes Succeeded() false.
            result.m_ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        }
        result.m_Output = process.readAllStandardOutput();
    }
    result.m_Error = process.error();
    result.m_ErrorText = process.errorString();
    return result;
}

QString ToolRunner::FailureText(const QString& commandLine, const ToolResult& result)
{
    return QStringLiteral("%1 completed with value %2, exit code %3, error %4: %5")
        .arg(commandLine)
        .arg(result.m_Finished ? 1 : 0)
        .arg(result.m_ExitCode)
        .arg(result.m_Error)
        .arg(result.m_ErrorText);
}
