#pragma once

// Runs an operating-system tool from an argument list, never through a shell.
// On the simulated instrument the tools that would change the host (its clock,
// its flash, a reboot) run as in-process stand-ins instead, and are refused
// when no stand-in is installed.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

struct ToolResult
{
    bool m_Started = false;
    bool m_Finished = false; // ended within its time limit
    int32_t m_ExitCode = -1;
    int32_t m_Error = 5; // QProcess::ProcessError; 5 (unknown) when none
    QString m_ErrorText;
    QByteArray m_Output; // standard output

    bool Succeeded() const { return m_Started && m_Finished && m_ExitCode == 0; }
};

class ToolRunner
{
public:
    using StandIn = std::function<ToolResult(const QStringList& arguments)>;

    // Blanks separate, double quotes group and are removed, three double
    // quotes in a row stand for one literal double quote.
    static QStringList SplitCommandLine(const QString& commandLine);

    // "date", "hwclock", "reboot", "flash_erase", "nandwrite", "sync", by
    // their file name (so "/bin/date" counts too).
    static bool IsHostTool(const QString& program);
    // Whether Run() takes the stand-in path for this program.
    static bool UsesStandIn(const QString& program);
    static void SetStandIn(const QString& tool, const StandIn& standIn);

    // Starts the program, waits at most timeoutMs and kills it after that.
    static ToolResult Run(const QString& program, const QStringList& arguments, int32_t timeoutMs);

    // "<command> completed with value <0|1>, exit code <n>, error <n>: <text>"
    static QString FailureText(const QString& commandLine, const ToolResult& result);
};
