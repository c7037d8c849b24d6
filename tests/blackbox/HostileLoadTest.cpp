// The firmware under hostile load and hostile input, from outside: a flooding
// connection beside a working one, hundreds of hosts connecting at once,
// answers for connections that have gone, password guessing, and the
// refusals of names and leftover words.

#include "blackbox/FirmwareProcess.h"
#include "blackbox/ManyConnections.h"
#include "host/client/CommandClient.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// SetUp stores it in the secrets file, the factory logins send it, and the password test searches
// the log for it, so it must be a text the log would not contain for another reason.
const char* const kFactoryPassword = "test-fac-pw";

// Holds one firmware process and the helpers that talk to it. SetUp starts nothing: each test
// calls Boot itself, so that it can first raise a limit, set an environment variable or place a
// settings file.
class HostileLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile secrets(TempRoot::Path() + "/secrets.ini");
        ASSERT_TRUE(secrets.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The QByteArray around the literal makes each + a concatenation; two bare char pointers
        // could not be added.
        secrets.write(QByteArray("[General]\nDEVELOPER_PASSWORD=test-dev-pw\nFACTORY_PASSWORD=") +
                      kFactoryPassword + "\n");
        secrets.close();
        secrets.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Whatever the firmware is to find at its start must be in place before this call. After
    // Terminate or Kill it is called again, to start the firmware on the same root.
    void Boot() { ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString(); }

    // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. The caller
    // gets a client object even when the connection failed.
    std::unique_ptr<CommandClient> Connect()
    {
        auto client = std::make_unique<CommandClient>();
        EXPECT_TRUE(client->Connect("127.0.0.1", m_Fw.TcpPort())) << client->ErrorString().toStdString();
        return client;
    }
    // A failed exchange comes back as text too, so the caller's comparison with the expected
    // answer fails and prints the transport's error.
    static QString Ask(CommandClient& client, const QString& text, const QByteArray& binary = QByteArray())
    {
        SCP answer;
        if (!client.Send(text, binary, &answer, 10000))
            return QStringLiteral("<no answer: %1>").arg(client.ErrorString());
        // The binary part is dropped first, so that comparisons see the words of the answer alone.
        answer.ClearBinary();
        return QString::fromUtf8(answer.GetFullSCP());
    }
    int LogCount(const QString& text) const { return m_Fw.LogText().count(text); }

    // A plain blocking socket to the command port.
    int RawConnection() const
    {
        // Close-on-exec keeps the descriptor out of programs started later, which would otherwise
        // hold the connection open after the test closes it.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_Fw.TcpPort());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Either failure gives -1, with no descriptor left open. On success the caller owns the
        // descriptor and closes it.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }

    FirmwareProcess m_Fw{TempRoot::Path()};
};

// Takes its own copy because it sorts. The index is p times the count, rounded down: of 10 values,
// 0.5 takes index 5 and 0.99 takes index 9, the largest. For p = 1 the index 10 is held to 9.
double Percentile(std::vector<double> values, double p)
{
    // With no values, size() - 1 would wrap to a huge number and the index would fall outside the
    // vector.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}
} // namespace

TEST_F(HostileLoadTest, StartByteFloodDoesNotHoldAnotherClient)
{
    Boot();
    auto worker = Connect();
    const int flooder = RawConnection();
    ASSERT_GE(flooder, 0);
    // The flood is judged by the lines added after this count, so it is taken before the thread
    // starts.
    const int linesBefore = LogCount("without a valid frame skipped");

    // Runs of start bytes, each a whole number of refused headers, with a valid
    // frame between them so the connection is never closed as garbage only.
    QByteArray block(5 * 100000, '\x7E');
    block += WrapBCP("FLOOD GET");
    std::atomic<bool> stop{false};
    std::atomic<int64_t> sent{0};
    std::thread flood(
        [&]
        {
            char sink[65536];
            while (!stop.load())
            {
                // MSG_NOSIGNAL turns a connection closed by the firmware into an error return;
                // without it SIGPIPE would end the whole test program.
                const ssize_t n = ::send(flooder, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
                // Throws away what the firmware has sent back, without waiting for more, so that
                // unread answers do not fill the buffers and stall the flood.
                while (::recv(flooder, sink, sizeof sink, MSG_DONTWAIT) > 0)
                {
                }
            }
        });

    QElapsedTimer timer;
    timer.start();
    std::vector<double> latencies;
    while (timer.elapsed() < 3000)
    {
        QElapsedTimer one;
        one.start();
        const QString answer = Ask(*worker, "PARAM GET CALWHITETIMEOUT");
        latencies.push_back(one.nsecsElapsed() / 1e6);
        ASSERT_EQ(answer, QString("PARAM 0x00 24"));
    }
    const double seconds = timer.elapsed() / 1000.0;
    // The flag is read between sends, so a send blocked on full buffers would not see it. The
    // shutdown makes that send return; the descriptor is closed after the join, when the thread no
    // longer uses it.
    stop = true;
    ::shutdown(flooder, SHUT_RDWR);
    flood.join();
    ::close(flooder);

    std::cout << "flood: " << sent.load() / 1e6 << " MB in " << seconds
              << " s; other client: " << latencies.size() << " answers, p50 " << Percentile(latencies, 0.5)
              << " ms, p99 " << Percentile(latencies, 0.99) << " ms" << std::endl;
    // More than ten blocks, about 5 MB, must have gone out, or the latencies were not measured
    // under a flood.
    EXPECT_GT(sent.load(), 10 * block.size());
    // One line a second for the flooding connection, not one per byte.
    const int lines = LogCount("without a valid frame skipped") - linesBefore;
    EXPECT_GE(lines, 1);
    // A run of just over 3 seconds allows 6 lines.
    EXPECT_LE(lines, int(seconds) + 3);
    EXPECT_EQ(Ask(*worker, "ERROR GET"), QString("ERROR 0x00"));
}

TEST_F(HostileLoadTest, GarbageOnlyConnectionIsClosedAndLoggedOnce)
{
    Boot();
    const int fd = RawConnection();
    ASSERT_GE(fd, 0);
    const QByteArray garbage(64 * 1024, 'x');
    int64_t sent = 0;
    // The limit of 32 MiB, 512 full sends, ends the loop if the firmware never closes the
    // connection; the check on the sent bytes then fails.
    while (sent < 32 * 1024 * 1024)
    {
        const ssize_t n = ::send(fd, garbage.constData(), size_t(garbage.size()), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    // The firmware ends it: the read sees the end (or a reset), never an answer.
    char byte;
    timeval guard{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
    EXPECT_LT(sent, 32 * 1024 * 1024);
    // The line may reach the log later than the close reaches this socket, so it is waited for
    // before it is counted.
    ASSERT_TRUE(m_Fw.WaitForLog("Connection closed after"));
    EXPECT_EQ(LogCount("Connection closed after"), 1);
    auto c = Connect();
    EXPECT_EQ(Ask(*c, "ERROR GET"), QString("ERROR 0x00"));
}

TEST_F(HostileLoadTest, FiveHundredHostsConnectingAtOnceAreAllAnswered)
{
    const int hosts = 500;
    // The firmware inherits the limit: it needs a descriptor per connection too.
    ASSERT_TRUE(ManyConnections::EnsureFileLimit(2 * hosts));
    Boot();
    ManyConnections many;
    ASSERT_TRUE(many.Open(m_Fw.TcpPort(), hosts));
    const ManyConnections::Result r = many.Run(4, 40);
    EXPECT_EQ(r.failed, 0) << r.firstProblem.toStdString();
    EXPECT_EQ(r.misrouted, 0) << r.firstProblem.toStdString();
    // 500 hosts with 40 answers each make 20,000.
    EXPECT_EQ(r.answers, int64_t(hosts) * 40);
    std::cout << r.answers << " answers to " << hosts << " hosts in " << r.seconds << " s" << std::endl;
    many.Close();
    auto c = Connect();
    EXPECT_EQ(Ask(*c, "ERROR GET"), QString("ERROR 0x00"));
}

TEST_F(HostileLoadTest, AnswersForClosedConnectionsLeaveNoError)
{
    Boot();
    // Each connection leaves with many answers still to come.
    QByteArray burst;
    for (int k = 0; k < 300; ++k)
        burst += WrapBCP("PARAM GET CALWHITETIMEOUT");
    // 40 connections with 300 commands each make 12,000 commands whose answers nobody reads.
    for (int i = 0; i < 40; ++i)
    {
        const int fd = RawConnection();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL), burst.size());
        ::close(fd);
    }
    // Every command has been answered (or dropped) once the last connection's is.
    auto c = Connect();
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Ask(*c, "PARAM GET CALWHITETIMEOUT"), QString("PARAM 0x00 24"));
    // Leaves time for a late error to be recorded before the error list and the log are read.
    QThread::msleep(200);
    EXPECT_EQ(Ask(*c, "ERROR GET"), QString("ERROR 0x00"));
    EXPECT_FALSE(m_Fw.LogText().contains("Error: 0x20"));
}

TEST_F(HostileLoadTest, WrongPasswordsBackOffOneConnectionOnly)
{
    // Shorter than the firmware's own first delay (a setting can only shorten it).
    const int delayMs = 800;
    // Set before Boot, because a process gets its environment when it starts.
    qputenv("ZEL_ACCESS_BACKOFF_MS", QByteArray::number(delayMs));
    Boot();
    auto guesser = Connect();
    auto other = Connect();
    const QString right = QStringLiteral("ACCESS SET level factory ") + kFactoryPassword;
    QElapsedTimer sinceThird;
    for (int i = 0; i < 3; ++i)
    {
        // Restarted before each guess, so it ends up counting from just before the third was sent,
        // which is no later than the start of the firmware's delay.
        sinceThird.start();
        ASSERT_EQ(Ask(*guesser, "ACCESS SET level factory guess" + QString::number(i)),
                  QString("ACCESS 0x02"));
    }
    // Within the delay even the right password gets the wrong-password answer.
    const QString refused = Ask(*guesser, right);
    // If the answer took 800 ms or more on a slow machine, the delay may have been over, so the
    // refusal is not demanded.
    if (sinceThird.elapsed() < delayMs)
    {
        EXPECT_EQ(refused, QString("ACCESS 0x02"));
    }
    EXPECT_EQ(Ask(*guesser, "ACCESS GET level"), QString("ACCESS 0x00 user"));
    // Nobody else waits for it: the command thread never sleeps.
    EXPECT_EQ(Ask(*other, "PARAM GET CALWHITETIMEOUT"), QString("PARAM 0x00 24"));
    EXPECT_EQ(Ask(*other, right), QString("ACCESS 0x00"));

    // After the delay the right password is taken.
    QString answer;
    QElapsedTimer guard;
    guard.start();
    do
    {
        QThread::msleep(100);
        answer = Ask(*guesser, right);
    } while (answer != QString("ACCESS 0x00") && guard.elapsed() < 10000);
    EXPECT_EQ(answer, QString("ACCESS 0x00"));
    // The timer started before the delay did, so a smaller figure would mean that the password was
    // taken too early.
    EXPECT_GE(sinceThird.elapsed(), delayMs);
    EXPECT_EQ(Ask(*guesser, "ACCESS GET level"), QString("ACCESS 0x00 factory"));
    // One line for the burst, and never the password.
    EXPECT_EQ(LogCount("wrong passwords on one connection"), 1);
    EXPECT_FALSE(m_Fw.LogText().contains(kFactoryPassword));
    // The three guesses, guess0 to guess2, share this word, so one search covers them.
    EXPECT_FALSE(m_Fw.LogText().contains("guess"));
}

TEST_F(HostileLoadTest, LeftoverWordsAndForbiddenNamesAreRefused)
{
    Boot();
    auto c = Connect();
    // Gives the cases below a real file to act on. The listing after them shows that x was not
    // deleted and that no refused name was created.
    EXPECT_EQ(Ask(*c, "FILE PUT user x 0 !", "keep"), QString("FILE 0x00"));
    const struct
    {
        const char* command;
        const char* answer;
    } cases[] = {
        {"FILE DELETE user x extra", "FILE 0x03"}, {"FILE GET user x ! extra", "FILE 0x03"},
        {"FILE GET user x extra", "FILE 0x02"},    {"FILE PUT user a-b 0 !", "FILE 0xB7"},
        {"FILE PUT user -rf 0 !", "FILE 0xB7"},    {"FILE GET user a-b !", "FILE 0xB7"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(Ask(*c, k.command, "data"), QString(k.answer)) << k.command;
    EXPECT_EQ(Ask(*c, "FILE LIST user"), QString("FILE 0x00 debuglog x"));
    // At the factory level, so that the refusals below are about the leftover word and not about
    // the access level.
    ASSERT_EQ(Ask(*c, QStringLiteral("ACCESS SET level factory ") + kFactoryPassword),
              QString("ACCESS 0x00"));
    EXPECT_EQ(Ask(*c, "FILE BACKUP now"), QString("FILE 0x03"));
    EXPECT_EQ(Ask(*c, "FILE RESTORE now"), QString("FILE 0x03"));
}

TEST_F(HostileLoadTest, HandWrittenParameterIsLoadedAsWritten)
{
    QDir().mkpath(TempRoot::Path() + "/factory");
    QFile params(TempRoot::Path() + "/factory/params.ini");
    ASSERT_TRUE(params.open(QIODevice::WriteOnly | QIODevice::Truncate));
    params.write("[General]\nMOTORRUNSPEED=500\n");
    params.close();
    Boot();
    auto c = Connect();
    ASSERT_EQ(Ask(*c, QStringLiteral("ACCESS SET level factory ") + kFactoryPassword),
              QString("ACCESS 0x00"));
    EXPECT_EQ(Ask(*c, "PARAM GET MOTORRUNSPEED"), QString("PARAM 0x00 500"));
    // A save of another value writes the hand-written one back unchanged.
    EXPECT_EQ(Ask(*c, "PARAM SET MOTORSTARTSPEED 2000"), QString("PARAM 0x00"));
    // 500 is the value it already holds, and setting it again is answered with 0x1A, not 0x00.
    EXPECT_EQ(Ask(*c, "PARAM SET MOTORRUNSPEED 500"), QString("PARAM 0x1A"));
    c.reset();
    ASSERT_EQ(m_Fw.Terminate(), 0);
    Boot();
    c = Connect();
    // The access level belongs to the connection, so the new one has to log in again.
    ASSERT_EQ(Ask(*c, QStringLiteral("ACCESS SET level factory ") + kFactoryPassword),
              QString("ACCESS 0x00"));
    EXPECT_EQ(Ask(*c, "PARAM GET MOTORRUNSPEED MOTORSTARTSPEED"), QString("PARAM 0x00 500 2000"));
}

TEST_F(HostileLoadTest, UploadCutByKillLeavesNoTemporaryFile)
{
    Boot();
    // One upload per connection at a time: a connection per volume.
    std::vector<std::unique_ptr<CommandClient>> hosts;
    for (const char* volume : {"user", "backup", "diagnostics", "analytics", "selftest"})
    {
        // The clients stay in the vector so that their connections, and the unfinished uploads on
        // them, stay open until the kill. The 3 in the command announces three more packets, which
        // are never sent.
        hosts.push_back(Connect());
        ASSERT_EQ(
            Ask(*hosts.back(), QStringLiteral("FILE PUT %1 cut.bin 3 !").arg(volume), QByteArray(1000, 'a')),
            QString("FILE 0x00"))
            << volume;
    }
    auto temporaries = [&]
    {
        QStringList found;
        QDirIterator it(TempRoot::Path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
        {
            const QString path = it.next();
            if (path.contains(".tmp-"))
                found << path;
        }
        return found;
    };
    // Shows that each of the five uploads has its temporary file before the kill; without this the
    // empty list at the end would prove nothing.
    ASSERT_EQ(temporaries().size(), 5);
    // Killed while the clients are still connected, so the firmware gets no disconnect on which it
    // could tidy up. What is left has to be removed by the next boot.
    m_Fw.Kill();
    hosts.clear();
    Boot();
    EXPECT_EQ(temporaries(), QStringList());
    auto c = Connect();
    // The cut upload must not have appeared under its final name either.
    EXPECT_EQ(Ask(*c, "FILE GET user cut.bin !"), QString("FILE 0xB4"));
}
