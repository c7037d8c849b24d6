/*
 * Tests how debug lines are formatted and routed, what happens when the log file cannot grow or
 * reaches its size limit, and which errors and statuses are kept. Several cases send a message
 * through DebugLog, Error, Fatal or StartUp::Guard and then read the log file back as text. The
 * logger task, ErrorLog and DataManager are shared instances, so the exact counts expected here
 * need a process in which no earlier case has left entries behind.
 */
#include "base/DataManager.h"
#include "base/Debug.h"
#include "base/DebugLoggerTask.h"
#include "base/ErrorLog.h"
#include "base/ExceptionProofApplication.h"
#include "base/StartUp.h"
#include "support/TempRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <log4cxx/logger.h>
#include <log4cxx/rolling/rollingfileappender.h>

#include <csignal>
#include <sys/resource.h>

namespace
{
QString DebugLogText()
{
    QFile f(TempRoot::Path() + QStringLiteral("/user/debuglog"));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// Q_OBJECT gives the class its own meta-object name, which the line format test expects between
// the time and the text. It is also why the .moc file is included at the end.
class Probe : public QObject
{
    Q_OBJECT
};
} // namespace

TEST(DebugLog, LineFormat)
{
    Probe probe;
    const QRegularExpression re(QStringLiteral(
        R"(^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d-\d{4} \d\d:\d\d:\d\d\.\d{3} : Probe : hello$)"));
    EXPECT_TRUE(re.match(FormatDebugLine("hello", &probe)).hasMatch())
        << FormatDebugLine("hello", &probe).toStdString();
    EXPECT_TRUE(FormatDebugLine("x", nullptr).endsWith(" : Unknown : x"));
}

TEST(DebugLog, FileAndStdoutRoutingFollowTheThreshold)
{
    DebugLoggerTask* task = DebugLoggerTask::Instance();
    struct Case
    {
        eDebugLevel threshold;
        eDebugLevel level;
        bool inFile;
        bool onStdout;
    };
    // A line passes when its level is at least the threshold: with INFO set, FATAL passes and
    // DEBUG does not. OFF stops even FATAL.
    const Case cases[] = {
        {INFO_INT, INFO_INT, true, true},
        {INFO_INT, DEBUG_INT, false, false},
        {INFO_INT, FATAL_INT, true, true},
        {DEBUG_INT, DEBUG_INT, true, true},
        {TRACE_INT, TRACE_INT, false, true}, // the file never gets lines below DEBUG
        {ALL_INT, ALL_INT, false, true},
        {OFF_INT, FATAL_INT, false, false},
        {static_cast<eDebugLevel>(100), DEBUG_INT, false, false}, // an unknown level counts as 128
        {static_cast<eDebugLevel>(100), INFO_INT, true, true},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        task->SetThreshold(c.threshold);
        // The log file keeps the lines of earlier cases, so each case needs a text of its own to
        // search for.
        const QString marker = QStringLiteral("routing-case-%1").arg(n++);
        // GoogleTest allows one stdout capture at a time, so each has to be ended by
        // GetCapturedStdout before the next case starts.
        testing::internal::CaptureStdout();
        DebugLog(marker, nullptr, false, c.level);
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_EQ(out.contains(marker), c.onStdout) << marker.toStdString();
        EXPECT_EQ(DebugLogText().contains(marker), c.inFile) << marker.toStdString();
    }
    // The task is shared, so the last case's threshold would otherwise stay in force for the lines
    // below.
    task->SetThreshold(INFO_INT);
    EXPECT_EQ(task->Threshold(), INFO_INT);

    DebugLog("level-name-check", nullptr, false, WARN_INT);
    // The file puts the level name and a dash in front of the formatted line. The (^|\n) ties the
    // name to the start of a line.
    EXPECT_TRUE(DebugLogText().contains(
        QRegularExpression(R"((^|\n)WARN - \w{3}-\d\d-\d{4} [0-9:.]+ : Unknown : level-name-check\n)")));
}

TEST(DebugLog, ErrorLogsStatusAndRecordsBareText)
{
    Error("disk full", STATUS_FILE_WRITE_FAIL, nullptr);
    // Error puts the status in hex before the text in the log file; the entry in ErrorLog carries
    // the status name as well.
    EXPECT_TRUE(DebugLogText().contains(" : Unknown : 0xB1 - disk full\n"));
    EXPECT_TRUE(DebugLogText().contains("ERROR - "));
    ASSERT_EQ(ErrorLog::Instance()->Count(), 1);
    EXPECT_EQ(ErrorLog::Instance()->ConvertLogEntryToString(0),
              QString("0xB1 - STATUS_FILE_WRITE_FAIL - disk full"));
}

TEST(DebugLog, LinesTheFileCannotTakeAreDroppedAndCounted)
{
    DebugLog("before the limit", nullptr, false, INFO_INT);
    const QString path = TempRoot::Path() + QStringLiteral("/user/debuglog");
    const qint64 size = QFileInfo(path).size();
    ASSERT_GT(size, 0);
    // A file size limit a few bytes past the end: the next line is written in
    // part, then refused, as on a disk whose last page fills.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit unlimited;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    struct rlimit limited = unlimited;
    // Only the soft limit is lowered, so the old value can be put back without privileges. With
    // SIGXFSZ ignored, a write past the limit fails instead of ending the process. If the file
    // holds 300 bytes, the limit is 310 and only 10 bytes of the next line fit.
    limited.rlim_cur = static_cast<rlim_t>(size + 10);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    DebugLog("lost-one", nullptr, false, INFO_INT);
    DebugLog("lost-two", nullptr, true, ERROR_INT);
    // The limit holds for every file this process writes, so it is lifted before the checks.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    // Cut back to its last whole line.
    EXPECT_EQ(QFileInfo(path).size(), size);

    DebugLog("room again", nullptr, false, INFO_INT);
    // Only the text past the old end is compared. The count of 2 stands for lost-one and lost-two,
    // and the pattern is tied at both ends, so a leftover piece of either would fail it.
    const QString added = DebugLogText().mid(static_cast<int>(size));
    EXPECT_TRUE(
        QRegularExpression(
            R"(^WARN - [^\n]* : DebugLoggerTask : Debug log lines dropped while the file could not be )"
            R"(written: 2\nINFO - [^\n]* : Unknown : room again\n$)")
            .match(added)
            .hasMatch())
        << added.toStdString();
}

TEST(DebugLog, RollsOverKeepingTwoBackups)
{
    const QString dir = TempRoot::Path() + QStringLiteral("/roll");
    const QString path = dir + QStringLiteral("/debuglog");
    auto appender = DebugLoggerTask::CreateAppender(path, 4096, DebugLoggerTask::MAX_BACKUP_INDEX);
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("rolltest");
    // Keeps these lines from also going to the appenders of the parent loggers.
    logger->setAdditivity(false);
    logger->addAppender(appender);
    const std::string line(500, 'x');
    // Sixty lines of just over 500 characters make about 30 KB, more than three files of 4096
    // bytes can hold, so the oldest lines have to be discarded.
    for (int i = 0; i < 60; ++i)
        logger->forcedLog(log4cxx::Level::getInfo(), "L" + std::to_string(i) + " " + line);
    logger->removeAllAppenders();

    QDir d(dir);
    const QStringList names = d.entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(names, (QStringList{"debuglog", "debuglog.1", "debuglog.2"}));
    // The spare 600 bytes cover one whole line, so a file may pass 4096 by the line that filled
    // it.
    for (const QString& name : names)
        EXPECT_LE(QFileInfo(d.filePath(name)).size(), 4096 + 600) << name.toStdString();
    // The newest lines are in the live file, the one before in .1.
    QFile live(path);
    live.open(QIODevice::ReadOnly);
    EXPECT_TRUE(live.readAll().contains("L59 "));
    QFile first(path + ".1");
    first.open(QIODevice::ReadOnly);
    EXPECT_FALSE(first.readAll().contains("L59 "));
    EXPECT_EQ(DebugLoggerTask::MAX_FILE_SIZE, 20u * 1024u * 1024u);
}

TEST(StartUpGuard, Messages)
{
    EXPECT_TRUE(StartUp::Guard("Fine()", [] {}));
    // Guard turns an exception into a false result and a log line. A thrown status is printed in
    // hex without padding, 0x5 for the small one; for a standard exception the line ends without a
    // status and its text is left out.
    EXPECT_FALSE(StartUp::Guard("Encryption_Init()", [] { throw STATUS_FILE_PATH_INVALID; }));
    EXPECT_FALSE(StartUp::Guard("Small()", [] { throw STATUS_OP_PENDING; }));
    EXPECT_FALSE(StartUp::Guard("Other()", [] { throw std::runtime_error("boom"); }));
    const QString log = DebugLogText();
    EXPECT_TRUE(log.contains(QRegularExpression(
        "ERROR - .* : Unknown : ERR: Encryption_Init\\(\\) failed to start. status 0xb4\n")));
    EXPECT_TRUE(log.contains(" : Unknown : ERR: Small() failed to start. status 0x5\n"));
    EXPECT_TRUE(log.contains(" : Unknown : ERR: Other() failed to start.\n"));
    EXPECT_FALSE(log.contains("Fine()"));
    EXPECT_EQ(ErrorLog::Instance()->Count(), 3);
}

TEST(ErrorLog, RunsOfOneCodeKeepTheFirstEntry)
{
    ErrorLog* log = ErrorLog::Instance();
    // A zero status adds nothing, even when there is no earlier entry to compare it with.
    log->AddEntry("zero on empty", STATUS_OK);
    EXPECT_EQ(log->Count(), 0);
    log->AddEntry("first", 0xB1);
    // Same code as the entry before it, so it is folded into that run and its text is not kept.
    log->AddEntry("second", 0xB1);
    log->AddEntry("third", 0xB1);
    log->AddEntry("read", 0xB0);
    EXPECT_EQ(log->GetErrorsNew(),
              (QStringList{"0xB1 - STATUS_FILE_WRITE_FAIL - first", "0xB0 - STATUS_FILE_READ_FAIL - read"}));
    // GetErrorsNew hands out each entry once, while GetErrorsAll below still returns all three.
    EXPECT_TRUE(log->GetErrorsNew().isEmpty());
    // Recorded although 0xB1 was seen before, because the 0xB0 entry in between ended that run.
    log->AddEntry("again", 0xB1);
    EXPECT_EQ(log->GetErrorsNew(), QStringList{"0xB1 - STATUS_FILE_WRITE_FAIL - again"});
    EXPECT_EQ(log->GetErrorsAll().size(), 3);
    // Three entries have the indexes 0 to 2, so 3 is just past the end and gives an empty string.
    EXPECT_EQ(log->ConvertLogEntryToString(3), QString());
    log->Clear();
    // The last entry before Clear had this same code, so Clear must also forget the run.
    log->AddEntry("after clear", 0xB1);
    EXPECT_EQ(log->Count(), 1);
}

TEST(DataManager, FirstFatalStatusStays)
{
    DataManager* dm = DataManager::Instance();
    QSignalSpy spy(dm, &DataManager::SignalConfigUpdate);
    Fatal("heater", STATUS_HEATER_CONTROL_FAILURE, nullptr);
    // The second fatal status neither replaces the first nor sends another SignalConfigUpdate.
    Fatal("file", STATUS_FILE_WRITE_FAIL, nullptr);
    EXPECT_EQ(dm->SystemStatus(), STATUS_HEATER_CONTROL_FAILURE);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(DebugLogText().contains("FATAL - "));
}

#include "DebugLogTest.moc"
