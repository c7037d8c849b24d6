/*
 * Checks the simulated clock and the simulated host programs through the same calls the
 * application uses. The clock tests set a time, wipe the in-memory offset and load it back from
 * its file. The tools test installs the simulated programs, runs a table of commands through
 * ToolRunner, and compares exit result, output and the log of calls. Both meet in SystemClock,
 * whose offset the simulated date command moves too.
 */
#include "sim/SimHostTools.h"
#include "base/FileManager.h"
#include "base/SystemClock.h"
#include "base/ToolRunner.h"
#include "sim/SimClock.h"
#include "support/TempRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace
{
// A log that cannot be opened reads as empty text, so it shows up as a mismatch in the comparison.
QString LogText()
{
    QFile f(SimHostTools::LogPath());
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}
} // namespace

TEST(SimClock, KeepsItsOffsetAcrossRestarts)
{
    const QDateTime target = QDateTime::fromString("2031-02-03 04:05:06", "yyyy-MM-dd HH:mm:ss");
    SimClock::Set(target);
    // Two seconds of slack, because real time runs on between setting the clock and reading it.
    EXPECT_LE(qAbs(SystemClock::Now().secsTo(target)), 2);
    EXPECT_LE(qAbs(SystemClock::NowUtc().secsTo(target.toUTC())), 2);
    // Kept so that the reloaded offset can be compared exactly, with no slack.
    const qint64 offset = SystemClock::OffsetMs();

    SystemClock::SetOffsetMs(0); // as a fresh process starts
    EXPECT_LE(qAbs(SystemClock::Now().secsTo(QDateTime::currentDateTime())), 2);
    SimClock::Load();
    EXPECT_EQ(SystemClock::OffsetMs(), offset);
    EXPECT_LE(qAbs(SystemClock::Now().secsTo(target)), 2);
}

TEST(SimClock, AnUnreadableFileLeavesTheClockAlone)
{
    QDir().mkpath(TempRoot::Path() + "/sim");
    FileManager::Instance()->SaveFile(SimClock::FilePath(), "garbage", QFileDevice::ReadOther);
    SimClock::Load();
    EXPECT_EQ(SystemClock::OffsetMs(), 0);
}

TEST(SimHostTools, RecordEveryCallAndAnswerAsTheRealTools)
{
    SimHostTools::Install();
    struct Case
    {
        const char* program;
        QStringList args;
        bool succeeds;
        const char* output; // nullptr: not compared
    };
    // The order matters: the log check below expects these ten calls in the same sequence.
    const Case cases[] = {
        {"date", {"--set=2029-12-31 23:59:00"}, true, nullptr},
        {"hwclock", {"-w"}, true, ""},
        {"hwclock", {"--bogus"}, false, ""},
        {"reboot", {}, true, ""},
        {"flash_erase", {"/dev/mtd3", "0", "0"}, true, "Erasing 128 Kibyte @ 0 -- 100 % complete\n"},
        {"flash_erase", {"/dev/mtd3"}, false, ""},
        {"nandwrite",
         {"-p", "/dev/mtd3", "/no/such/kernel"},
         true,
         "Writing data to block 0 at offset 0x0\n"},
        {"nandwrite", {"-p"}, false, ""},
        {"sync", {}, true, ""},
        {"date", {"+%s"}, false, ""},
    };
    for (const Case& c : cases)
    {
        const ToolResult r = ToolRunner::Run(c.program, c.args, 1000);
        EXPECT_EQ(r.Succeeded(), c.succeeds) << c.program;
        if (c.output != nullptr)
        {
            EXPECT_EQ(r.m_Output, QByteArray(c.output)) << c.program;
        }
    }
    // Setting the date must move only the simulated clock; currentDateTime still reads the
    // machine's own.
    EXPECT_EQ(QDateTime::currentDateTime().date().year() == 2029, false);
    EXPECT_EQ(SystemClock::Now().date(), QDate(2029, 12, 31));
    // Refused calls are logged as well, and an argument holding a space is put in quotes. This is
    // read before the next nandwrite, which would be a further call.
    EXPECT_EQ(LogText(), QString("date \"--set=2029-12-31 23:59:00\"\n"
                                 "hwclock -w\n"
                                 "hwclock --bogus\n"
                                 "reboot\n"
                                 "flash_erase /dev/mtd3 0 0\n"
                                 "flash_erase /dev/mtd3\n"
                                 "nandwrite -p /dev/mtd3 /no/such/kernel\n"
                                 "nandwrite -p\n"
                                 "sync\n"
                                 "date +%s\n"));

    // Block by block for an image that exists.
    FileManager::Instance()->SaveFile(fvDEV, "kernel", QByteArray(300 * 1024, 'k'), QFileDevice::ReadOther);
    // Blocks are 128 KiB (0x20000), so 300 KiB takes two full blocks and a partly filled third, at
    // offset 0x40000.
    const ToolResult r =
        ToolRunner::Run("nandwrite", {"-p", "/dev/mtd3", TempRoot::Path() + "/dev/kernel"}, 1000);
    EXPECT_EQ(r.m_Output, QByteArray("Writing data to block 0 at offset 0x0\n"
                                     "Writing data to block 1 at offset 0x20000\n"
                                     "Writing data to block 2 at offset 0x40000\n"));
}
