/*
 * Stands in for six host commands, so that callers of ToolRunner get plausible replies without the
 * real programs running. Install restores the kept clock offset and registers one function per
 * tool, each wrapped by Faultable. A call consults the fail list first; then its command line goes
 * to the log and a made-up ToolResult comes back. Only date changes simulated state, through
 * SimClock.
 */
#include "SimHostTools.h"

#include "SimClock.h"

#include "base/FileManager.h"
#include "base/InstallRoot.h"
#include "base/SystemClock.h"
#include "base/ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace
{
// NandWrite steps its offsets by this; it agrees with the 128 Kibyte in FlashErase's reply.
const qint64 ERASE_BLOCK = 128 * 1024;

// Plain arguments pass unchanged. An empty one becomes a pair of quotes, so it stays visible in
// the log. An inner quote is tripled, the form QProcess::splitCommand reads back: a"b is logged as
// "a"""b".
QString Quoted(const QString& argument)
{
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('"')) &&
        !argument.contains(QLatin1Char('\t')))
        return argument;
    QString escaped = argument;
    escaped.replace(QLatin1String("\""), QLatin1String("\"\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

void Record(const QString& tool, const QStringList& arguments)
{
    QString line = tool;
    for (const QString& a : arguments)
        line += QLatin1Char(' ') + Quoted(a);
    QDir().mkpath(InstallRoot::PathOf(QStringLiteral("sim")));
    FileManager::Instance()->AppendToFile(SimHostTools::LogPath(), line.toUtf8() + '\n',
                                          QFileDevice::ReadOther | QFileDevice::WriteOther);
}

ToolResult Done(const QByteArray& output)
{
    ToolResult r;
    r.m_Started = true;
    r.m_Finished = true;
    r.m_ExitCode = 0;
    r.m_Output = output;
    return r;
}

// Started and finished stay true: the tool ran and reported an error, which differs from a tool
// that could not be started.
ToolResult Failed(const QString& message)
{
    ToolResult r;
    r.m_Started = true;
    r.m_Finished = true;
    r.m_ExitCode = 1;
    r.m_ErrorText = message;
    return r;
}

// As date prints it without a format: "Fri Jan  2 03:04:05 UTC 2026".
QByteArray DateText(const QDateTime& t)
{
    // The C locale keeps day and month names English whatever the system language is.
    const QLocale c = QLocale::c();
    return QStringLiteral("%1 %2 %3 %4 %5 %6\n")
        .arg(c.toString(t, QStringLiteral("ddd")), c.toString(t, QStringLiteral("MMM")))
        .arg(t.date().day(), 2, 10, QLatin1Char(' '))
        .arg(c.toString(t, QStringLiteral("HH:mm:ss")), t.timeZoneAbbreviation(),
             QString::number(t.date().year()))
        .toUtf8();
}

// The first format that fits the whole text wins. "2026-01-02 03:04" fails the first for want of
// seconds and matches the second; a date alone means midnight. An invalid QDateTime tells the
// caller that none fitted.
QDateTime ParseDate(const QString& text)
{
    const char* const formats[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm:ss",
                                   "yyyy-MM-dd"};
    for (const char* format : formats)
    {
        QDateTime t = QDateTime::fromString(text.trimmed(), QLatin1String(format));
        if (t.isValid())
            return t;
    }
    return QDateTime();
}

ToolResult Date(const QStringList& args)
{
    // Recorded before the arguments are examined, so refused calls appear in the log too.
    Record(QStringLiteral("date"), args);
    if (args.isEmpty())
        return Done(DateText(SystemClock::Now()));
    QString text;
    bool set = false;
    if (args.size() == 2 && (args[0] == QLatin1String("-s") || args[0] == QLatin1String("--set")))
    {
        text = args[1];
        set = true;
    }
    else if (args.size() == 1 && args[0].startsWith(QLatin1String("--set=")))
    {
        // Skips the six characters of "--set=".
        text = args[0].mid(6);
        set = true;
    }
    if (!set)
        return Failed(QStringLiteral("date: the simulated tool knows only -s: %1").arg(args.join(' ')));
    const QDateTime t = ParseDate(text);
    if (!t.isValid())
        return Failed(QStringLiteral("date: invalid date '%1'").arg(text));
    SimClock::Set(t);
    // Read back through SystemClock after the change, so the reply shows the simulated time.
    return Done(DateText(SystemClock::Now()));
}

ToolResult Hwclock(const QStringList& args)
{
    Record(QStringLiteral("hwclock"), args);
    // Stays empty unless there is exactly one argument, so combinations such as "-w -u" end in the
    // failure below.
    const QString a = args.size() == 1 ? args[0] : QString();
    // There is no separate hardware clock to copy to or from: -r reads the same SystemClock, so
    // both directions just succeed.
    if (a == QLatin1String("-w") || a == QLatin1String("--systohc") || a == QLatin1String("-s") ||
        a == QLatin1String("--hctosys"))
        return Done(QByteArray());
    if (args.isEmpty() || a == QLatin1String("-r") || a == QLatin1String("--show"))
    {
        const QDateTime t = SystemClock::Now();
        const int offset = t.offsetFromUtc() / 60;
        // The sign is taken apart from the digits, so it appears once: an offset of -210 minutes
        // gives "-03:30".
        const QString zone = QStringLiteral("%1%2:%3")
                                 .arg(offset < 0 ? '-' : '+')
                                 .arg(qAbs(offset) / 60, 2, 10, QLatin1Char('0'))
                                 .arg(qAbs(offset) % 60, 2, 10, QLatin1Char('0'));
        // The three literal zeros stretch milliseconds to six decimals.
        return Done(QLocale::c().toString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz000")).toUtf8() +
                    zone.toUtf8() + '\n');
    }
    return Failed(
        QStringLiteral("hwclock: the simulated tool knows only -w, -s and -r: %1").arg(args.join(' ')));
}

ToolResult Reboot(const QStringList& args)
{
    // Nothing restarts; the caller gets a success and carries on.
    Record(QStringLiteral("reboot"), args);
    return Done(QByteArray());
}

ToolResult FlashErase(const QStringList& args)
{
    Record(QStringLiteral("flash_erase"), args);
    // Only the number of arguments is checked; the reply is the same whatever offset and block
    // count were asked for.
    if (args.size() != 3)
        return Failed(QStringLiteral("Usage: flash_erase [options] MTD_device start_offset block_count"));
    return Done(QByteArrayLiteral("Erasing 128 Kibyte @ 0 -- 100 % complete\n"));
}

ToolResult NandWrite(const QStringList& args)
{
    Record(QStringLiteral("nandwrite"), args);
    QStringList rest = args;
    // Padding flags are dropped wherever they stand, which leaves the device and the input file.
    rest.removeAll(QStringLiteral("-p"));
    rest.removeAll(QStringLiteral("--pad"));
    if (rest.size() != 2)
        return Failed(QStringLiteral("Usage: nandwrite [OPTION] MTD_DEVICE [INPUTFILE|-]"));
    QByteArray output;
    // At least 1, so an empty or missing file still reports one block. A file of 300000 bytes
    // gives three, at 0x0, 0x20000 and 0x40000. Only the size is used; the contents are not read.
    const qint64 size = qMax<qint64>(QFileInfo(rest[1]).size(), 1);
    for (qint64 block = 0; block * ERASE_BLOCK < size; ++block)
        output += "Writing data to block " + QByteArray::number(block) + " at offset 0x" +
                  QByteArray::number(block * ERASE_BLOCK, 16) + '\n';
    return Done(output);
}

ToolResult Sync(const QStringList& args)
{
    Record(QStringLiteral("sync"), args);
    return Done(QByteArray());
}

// Fault knob: a tool named on a line of "<root>/sim/fail-tools" is recorded and fails.
bool AskedToFail(const QString& tool)
{
    // Read afresh on each call, so edits take effect without a restart. Without the file no tool
    // is made to fail.
    QFile file(InstallRoot::PathOf(QStringLiteral("sim/fail-tools")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : file.readAll().split('\n'))
    {
        if (QString::fromUtf8(line.trimmed()) == tool)
            return true;
    }
    return false;
}

ToolRunner::StandIn Faultable(const QString& tool, ToolResult (*standIn)(const QStringList&))
{
    // Captures by value, because the returned function outlives this call.
    return [tool, standIn](const QStringList& args)
    {
        if (!AskedToFail(tool))
            return standIn(args);
        Record(tool, args);
        return Failed(tool + QStringLiteral(": failing as sim/fail-tools asks"));
    };
}
} // namespace

QString SimHostTools::LogPath()
{
    return InstallRoot::PathOf(QStringLiteral("sim/tools.log"));
}

void SimHostTools::Install()
{
    // Comes before the registrations, so the first date call already sees the kept offset.
    SimClock::Load();
    ToolRunner::SetStandIn(QStringLiteral("date"), Faultable(QStringLiteral("date"), Date));
    ToolRunner::SetStandIn(QStringLiteral("hwclock"), Faultable(QStringLiteral("hwclock"), Hwclock));
    ToolRunner::SetStandIn(QStringLiteral("reboot"), Faultable(QStringLiteral("reboot"), Reboot));
    ToolRunner::SetStandIn(QStringLiteral("flash_erase"),
                           Faultable(QStringLiteral("flash_erase"), FlashErase));
    ToolRunner::SetStandIn(QStringLiteral("nandwrite"), Faultable(QStringLiteral("nandwrite"), NandWrite));
    ToolRunner::SetStandIn(QStringLiteral("sync"), Faultable(QStringLiteral("sync"), Sync));
}
