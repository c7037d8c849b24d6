#include "base/TerminalManager.h"
#include "base/FileManager.h"
#include "base/SystemClock.h"
#include "sim/SimHostTools.h"
#include "support/StatusOf.h"
#include "support/TempRoot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sys/stat.h>

namespace
{
QString Bridge(const QString& command)
{
    return TerminalManager::Instance()->Execute(command);
}

// A file that cannot be opened reads as empty text, so the caller's comparison fails.
QString ReadText(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}
} // namespace

// The length expected for seq counts each number with its line feed: 9 of 2 bytes, 90 of 3, 900 of
// 4, 9000 of 5 and the 10001 numbers from 10000 to 20000 of 6, plus the bridge's line feed, 108895
// in all.
TEST(TerminalManager, InstallsTheCommanderAndRunsProgramsThroughIt)
{
    const QString path = TempRoot::Path() + "/commander";
    ASSERT_FALSE(QFileInfo::exists(path));
    TerminalManager::Instance();
    ASSERT_TRUE(QFileInfo::exists(path));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must be
    // clear too.
    EXPECT_EQ(st.st_mode & 07777, mode_t(0755));

    // echo ends its output with a line feed of its own, so its replies end in two, while those of
    // printf end in one. $HOME; comes back as typed because no shell expands it.
    struct Case
    {
        const char* command;
        const char* reply;
    };
    // The program's output and one line feed.
    const Case cases[] = {
        {"echo hello", "hello\n\n"},
        {"test -d /", "\n"}, // a tool without output
        {"true", "\n"},
        {"printf \"a b\"", "a b\n"},
        {"printf x\\0y", "x\n"}, // cut at the NUL byte
        {"echo $HOME;", "$HOME;\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Bridge(c.command), QString(c.reply)) << c.command;
    // Long output arrives in pieces and is still one reply.
    EXPECT_EQ(Bridge("seq 1 20000").size(),
              QString("1\n").size() * 9 + 90 * 3 + 900 * 4 + 9000 * 5 + 10001 * 6 + 1);
}

TEST(TerminalManager, KeepsAnInstalledTool)
{
    // The script repeats the id it has read and announces 4 bytes, which are "old" and its line
    // feed.
    const QString path = TempRoot::Path() + "/commander";
    // An older tool that answers every request with "old".
    const QByteArray script = "#!/bin/sh\nwhile read id rest; do printf '%s ok 4\\nold\\n' \"$id\"; done\n";
    // Must be in place before the first Bridge call, which would otherwise install the regular
    // tool.
    FileManager::Instance()->SaveFile(path, script, QFileDevice::ExeOwner);
    EXPECT_EQ(Bridge("echo new"), QString("old\n"));
    EXPECT_EQ(FileManager::Instance()->GetFile(path), script);
}

TEST(TerminalManager, AToolThatFailsIsReportedAsFailing)
{
    const char* const failing[] = {"false", "no-such-program-zel", "ls /no/such/dir/zel", "sh -c \"exit 2\"",
                                   ""};
    for (const char* command : failing)
        EXPECT_EQ(StatusOf([&] { Bridge(command); }), STATUS_SYSTEM_ERROR) << command;
    // A failed command must leave the tool running and its replies in step with the requests.
    EXPECT_EQ(Bridge("echo still"), QString("still\n\n"));
}

TEST(TerminalManager, OneRequestPerCall)
{
    // A request is one line, so a line break inside it would let the rest pass as a second
    // request. The marker file would show that the second half had run.
    const QString marker = TempRoot::Path() + "/injected";
    EXPECT_EQ(StatusOf([&] { Bridge("echo a\ntouch " + marker); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(StatusOf([&] { Bridge("echo a\rtouch " + marker); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(Bridge("echo b"), QString("b\n\n"));
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST(TerminalManager, TimesOutAndNeverHandsOnStaleOutput)
{
    // Starts the tool beforehand, so that its start does not count in the time measured below.
    Bridge("true");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(StatusOf([] { Bridge("sh -c \"sleep 2.5; echo late\""); }), STATUS_FAILED_TO_INIT);
    // The bounds enclose a wait of about two seconds, which the 2.5 second sleep outlasts; the
    // upper one leaves room for a slow machine.
    EXPECT_GE(timer.elapsed(), 1900);
    EXPECT_LT(timer.elapsed(), 4000);
    // The late reply of the timed-out request must not become this one's.
    EXPECT_EQ(Bridge("echo next"), QString("next\n\n"));
}

TEST(TerminalManager, ExitEndsTheTool)
{
    EXPECT_EQ(Bridge("echo up"), QString("up\n\n"));
    // As a command line, exit reaches the tool itself, so no reply comes. The next call fails as
    // well, since the tool is not started again.
    EXPECT_EQ(StatusOf([] { Bridge("exit "); }), STATUS_FAILED_TO_INIT);
    EXPECT_EQ(StatusOf([] { Bridge("echo gone"); }), STATUS_FAILED_TO_INIT);
}

// Words go to the program one argument each, whatever they hold, and no word
// is the tool's own: a failure comes back as the tool's text, the tool stays up.
TEST(TerminalManager, WordsAreArgumentsAndFailuresAnswerTheirText)
{
    TerminalManager* bridge = TerminalManager::Instance();
    struct Case
    {
        QStringList words;
        const char* reply;
    };
    // printf repeats its format for each argument, so every pair of brackets shows where one word
    // began and ended.
    const Case cases[] = {
        {{"printf", "[%s]", "a b", "say \"hi\"", "\"", "x\""}, "[a b][say \"hi\"][\"][x\"]\n"},
        {{"echo", "$HOME", "|", "cat", ">", "x"}, "$HOME | cat > x\n\n"},
        {{"echo", "quit"}, "quit\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bridge->ExecuteWords(c.words), QString(c.reply)) << c.words.join(' ').toStdString();
    // Sent as words, these are names of programs to run. Value 0 in the text stands for a program
    // that did not run to its end, value 1 for one that did, with its exit code after it.
    for (const char* ender : {"exit", "quit"})
    {
        const QString reply = bridge->ExecuteWords({ender});
        EXPECT_TRUE(reply.contains(QString("completed with value 0"))) << reply.toStdString();
        EXPECT_FALSE(reply.contains(QString("empty command line"))) << reply.toStdString();
    }
    EXPECT_TRUE(bridge->ExecuteWords({"sh", "-c", "exit 3"}).contains("completed with value 1, exit code 3"));
    EXPECT_EQ(bridge->ExecuteWords({"echo", "still"}), QString("still\n\n"));
}

TEST(TerminalManager, ServesACallerOnAnotherThread)
{
    TerminalManager::Instance(); // on the main thread, as start-up makes it
    // Handed over under a lock of our own: QThread::wait orders the two
    // threads only inside Qt, where the thread sanitizer cannot see it.
    std::mutex lock;
    QString reply;
    STATUS_T status = STATUS_OK;
    QThread* caller = QThread::create(
        [&]
        {
            QString answer;
            STATUS_T failure = STATUS_OK;
            // An exception must not leave the thread's function, so the status is caught here and
            // carried over as a value.
            try
            {
                answer = Bridge("echo from the command thread");
            }
            catch (STATUS_T s)
            {
                failure = s;
            }
            std::lock_guard<std::mutex> hold(lock);
            reply = answer;
            status = failure;
        });
    // The main thread goes on handling events while the caller runs, so objects living on it can
    // still be served; a bare wait() would block them.
    QEventLoop loop;
    // The signal comes from another thread and is queued for this one, so it ends the loop even if
    // the caller finishes before exec() is entered.
    QObject::connect(caller, &QThread::finished, &loop, &QEventLoop::quit);
    caller->start();
    loop.exec();
    // finished is emitted while the thread is still winding down, and a QThread must not be
    // deleted before it has ended.
    caller->wait();
    delete caller;
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(reply, QString("from the command thread\n\n"));
}

TEST(TerminalManager, SimulatedHostToolsAreRefusedWithoutStandIns)
{
    for (const char* command : {"reboot", "date -s \"2030-01-01 00:00:00\"", "/sbin/hwclock -w"})
        EXPECT_EQ(StatusOf([&] { Bridge(command); }), STATUS_SYSTEM_ERROR) << command;
    EXPECT_EQ(SystemClock::OffsetMs(), 0);
}

TEST(TerminalManager, SimulatedDateMovesTheFirmwareClockOnly)
{
    SimHostTools::Install();
    const QDateTime hostBefore = QDateTime::currentDateTime();
    const QString reply = Bridge("date -s \"2030-05-06 07:08:09\"");
    EXPECT_TRUE(reply.startsWith("Mon May  6 07:08:09 ")) << reply.toStdString();
    EXPECT_TRUE(reply.endsWith(" 2030\n\n")) << reply.toStdString(); // output and the bridge's line feed

    const QDateTime expected = QDateTime::fromString("2030-05-06 07:08:09", "yyyy-MM-dd HH:mm:ss");
    // The simulated clock runs on after it is set, hence a tolerance instead of equality.
    EXPECT_LE(qAbs(SystemClock::Now().secsTo(expected)), 5);
    EXPECT_LE(qAbs(QDateTime::currentDateTime().secsTo(hostBefore)), 5); // the host's clock did not move
    EXPECT_EQ(Bridge("hwclock -w"), QString("\n"));
    EXPECT_EQ(StatusOf([] { Bridge("date -s \"not a date\""); }), STATUS_SYSTEM_ERROR);
    // The refused date must leave the earlier setting in force.
    EXPECT_LE(qAbs(SystemClock::Now().secsTo(expected)), 5);

    // The log also holds the command that failed, with the quotes around its argument.
    EXPECT_EQ(ReadText(SimHostTools::LogPath()),
              QString("date -s \"2030-05-06 07:08:09\"\nhwclock -w\ndate -s \"not a date\"\n"));
}
