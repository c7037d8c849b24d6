// Several clients of the control socket at once: one that does not read its
// answers holds up no other, keeps its answers whole and in order until it
// reads them, and is dropped when they pass the cap or it has read nothing
// for the stall time (one that reads a little now and then stays); one that
// stops sending still gets its answers. Beside a backlog of requests, clients
// that vanish and a burst of connections, each client is answered in its turn.

#include "drivers/BoardFixture.h"
#include "sim/board/SimControlServer.h"
#include "support/ControlClient.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator, which stands in for malloc's (its header is not installed with GCC's).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
// A client on a plain socket, which reads only when told to.
class RawClient
{
public:
    // A connect that waits while the server's listen queue is full, or (NonBlocking) one
    // that is refused then (EAGAIN), as a client's non-blocking connect is.
    enum Connect
    {
        Waiting,
        NonBlocking
    };
    explicit RawClient(Connect how = Waiting)
    {
        const QByteArray path = SimBoard::ControlSocketPath().toLocal8Bit();
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        m_Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (how == NonBlocking ? SOCK_NONBLOCK : 0), 0);
        if (::connect(m_Fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
        {
            m_ConnectError = errno;
            ::close(m_Fd);
            m_Fd = -1;
        }
        else if (how == NonBlocking)
            ::fcntl(m_Fd, F_SETFL, ::fcntl(m_Fd, F_GETFL) & ~O_NONBLOCK);
    }
    ~RawClient()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    bool Connected() const { return m_Fd >= 0; }
    int ConnectError() const { return m_ConnectError; }
    // The server has closed its end (answers it sent before may still be unread).
    bool ClosedByServer() const
    {
        struct pollfd p = {m_Fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
    }
    // False once the server has closed the connection.
    bool Send(const QByteArray& bytes)
    {
        for (int done = 0; done < bytes.size();)
        {
            const ssize_t n = ::send(m_Fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done),
                                     MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<int>(n);
        }
        return true;
    }
    void EndSending() { ::shutdown(m_Fd, SHUT_WR); }
    // The server has closed the connection (the bytes it sent before may still be unread).
    bool HungUp() const
    {
        struct pollfd entry = {m_Fd, 0, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLHUP);
    }
    // Bytes come in and not yet read.
    int Unread() const
    {
        int bytes = 0;
        ::ioctl(m_Fd, FIONREAD, &bytes);
        return bytes;
    }
    // Up to `bytes` of what has come in, kept for ReadAnswers; false once the connection has ended.
    bool ReadSome(int bytes)
    {
        struct pollfd entry = {m_Fd, POLLIN, 0};
        if (::poll(&entry, 1, 10000) != 1)
            return false;
        char buffer[65536];
        const ssize_t n = ::recv(m_Fd, buffer, static_cast<size_t>(std::min<int>(bytes, sizeof buffer)), 0);
        if (n <= 0)
            return false;
        m_In.append(buffer, static_cast<int>(n));
        return true;
    }
    // `count` answer lines, fewer when the connection ends or none comes for 10 s.
    std::vector<QJsonObject> ReadAnswers(int count)
    {
        std::vector<QJsonObject> answers;
        while (static_cast<int>(answers.size()) < count)
        {
            const int end = m_In.indexOf('\n');
            if (end >= 0)
            {
                answers.push_back(QJsonDocument::fromJson(m_In.left(end)).object());
                m_In.remove(0, end + 1);
            }
            else if (!ReadSome(65536))
                break;
        }
        return answers;
    }

private:
    int m_Fd = -1;
    int m_ConnectError = 0;
    QByteArray m_In;
};

class ControlSocketClientsTest : public BoardFixture
{
protected:
    // Large answers that cost the server little: a ping whose id, which the
    // answer carries back, is `ANSWER_BYTES` long and begins with its number.
    static constexpr int ANSWER_BYTES = 256 << 10;
    static QString Id(int number)
    {
        const QString start = QString::number(number) + QLatin1Char(':');
        return start + QString(ANSWER_BYTES - start.size(), QLatin1Char('x'));
    }
    static QByteArray Pings(int first, int count)
    {
        QByteArray lines;
        for (int i = first; i < first + count; ++i)
            lines += R"({"op": "ping", "id": ")" + Id(i).toLatin1() + "\"}\n";
        return lines;
    }
    // The answers `first` to `first + count - 1` of Pings(), whole and in order.
    static void ExpectPongs(const std::vector<QJsonObject>& answers, int first, int count)
    {
        ASSERT_GE(static_cast<int>(answers.size()), count);
        for (int i = 0; i < count; ++i)
        {
            const QJsonObject& answer = answers[static_cast<size_t>(i)];
            ASSERT_TRUE(answer.value("ok").toBool()) << "answer " << i;
            ASSERT_EQ(answer.value("id").toString(), Id(first + i)) << "answer " << i;
        }
    }
    // A request whose handling the test sees: a free pin set to `level` by the world.
    static QByteArray Marker(int level)
    {
        return QByteArray(R"({"op": "pin.set", "pin": 30, "level": )") + QByteArray::number(level) + "}\n";
    }
    bool MarkerHandled(int level)
    {
        return WaitFor([&] { return World().PinLevel(30) == (level != 0); }, 60000);
    }
};
} // namespace

TEST_F(ControlSocketClientsTest, AClientThatDoesNotReadHoldsUpNoOtherAndIsDroppedAfterTheStallTime)
{
    ControlClient other(SimBoard::ControlSocketPath());
    ASSERT_TRUE(other.Connected());
    // Answers well past what the sockets hold, well below the cap.
    const int requests = SimControlServer::MAX_QUEUED_BYTES / 4 / ANSWER_BYTES;
    ASSERT_GT(requests * ANSWER_BYTES, 2 << 20);
    QElapsedTimer sinceSent;
    sinceSent.start();
    RawClient late;  // reads its answers once the other has been served
    RawClient never; // reads nothing
    RawClient slow;  // reads 2 KiB a second
    ASSERT_TRUE(late.Connected() && never.Connected() && slow.Connected());
    int level = 0;
    // The slow reader first: its stall time ends before the one that reads nothing goes.
    for (RawClient* client : {&slow, &late, &never})
    {
        level = 1 - level;
        ASSERT_NE(World().PinLevel(30), level != 0);
        ASSERT_TRUE(client->Send(Pings(0, requests) + Marker(level)));
        // Every request taken and answered: the server has gone on to the marker.
        ASSERT_TRUE(MarkerHandled(level)) << "the server took no further request";
    }
    ASSERT_LT(late.Unread(), requests * ANSWER_BYTES) << "the socket held every answer";

    // The other client's pings: each answered at once, the stuck clients' answers waiting.
    int64_t slowestUs = 0;
    for (int i = 0; i < 20; ++i)
    {
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(other.Ask(R"({"op": "ping"})").value("ok").toBool());
        slowestUs = std::max<int64_t>(slowestUs, timer.nsecsElapsed() / 1000);
    }
    EXPECT_LT(slowestUs, 100000) << "a ping waited " << slowestUs << " us";

    // The late reader's answers, whole and in order.
    const std::vector<QJsonObject> answers = late.ReadAnswers(requests + 1);
    ASSERT_EQ(static_cast<int>(answers.size()), requests + 1);
    ExpectPongs(answers, 0, requests);
    EXPECT_EQ(answers.back().value("level").toInt(), 0);
    EXPECT_FALSE(late.HungUp());

    // The one that reads nothing goes once it has taken nothing for the stall time; the
    // one that reads a little now and then stays.
    QElapsedTimer waited;
    waited.start();
    while (!never.HungUp() && waited.elapsed() < 6 * SimControlServer::STALL_MS)
    {
        ASSERT_TRUE(slow.ReadSome(2048))
            << "the slow reader was dropped after " << sinceSent.elapsed() << " ms";
        QThread::msleep(1000);
    }
    ASSERT_TRUE(never.HungUp());
    EXPECT_GE(sinceSent.elapsed(), SimControlServer::STALL_MS);
    EXPECT_FALSE(slow.HungUp());
    const std::vector<QJsonObject> slowAnswers = slow.ReadAnswers(requests + 1);
    ASSERT_EQ(static_cast<int>(slowAnswers.size()), requests + 1);
    ExpectPongs(slowAnswers, 0, requests);
    EXPECT_TRUE(other.Ask(R"({"op": "ping"})").value("ok").toBool());
}

TEST_F(ControlSocketClientsTest, AClientWhoseAnswersPassTheCapIsDropped)
{
    ControlClient other(SimBoard::ControlSocketPath());
    ASSERT_TRUE(other.Connected());
    // Just below the cap with what the socket holds: kept, and served whole once it reads.
    const int below = SimControlServer::MAX_QUEUED_BYTES / ANSWER_BYTES - 1;
    RawClient kept;
    ASSERT_TRUE(kept.Connected());
    ASSERT_FALSE(World().PinLevel(30));
    ASSERT_TRUE(kept.Send(Pings(0, below) + Marker(1)));
    ASSERT_TRUE(MarkerHandled(1));
    EXPECT_FALSE(kept.HungUp());

    // Past the cap: dropped as its answers pile up, not after the stall time.
    QElapsedTimer timer;
    timer.start();
    RawClient dropped;
    ASSERT_TRUE(dropped.Connected());
    for (int i = 0; i < 2 * below && dropped.Send(Pings(i, 1)); ++i)
    {
    }
    ASSERT_TRUE(WaitFor([&] { return dropped.HungUp(); }, 6 * SimControlServer::STALL_MS));
    EXPECT_LT(timer.elapsed(), SimControlServer::STALL_MS);
    EXPECT_FALSE(kept.HungUp());

    const QJsonObject pong = other.Ask(R"({"op": "ping"})");
    EXPECT_TRUE(pong.value("ok").toBool()) << QJsonDocument(pong).toJson().constData();
    const std::vector<QJsonObject> answers = kept.ReadAnswers(below + 1);
    ASSERT_EQ(static_cast<int>(answers.size()), below + 1);
    ExpectPongs(answers, 0, below);
}

TEST_F(ControlSocketClientsTest, AClientThatStopsSendingGetsItsAnswers)
{
    RawClient client;
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(Pings(0, 8)));
    client.EndSending();
    const std::vector<QJsonObject> answers = client.ReadAnswers(9);
    EXPECT_EQ(answers.size(), 8u);
    ExpectPongs(answers, 0, 8);
    EXPECT_TRUE(client.HungUp());
}

namespace
{
// The loads the fairness table puts beside a client that pings.
struct Load
{
    const char* name;
    int backlog;   // trace.get requests of one client that never reads
    int vanishing; // clients that send one trace.get and close at once
    int burst;     // clients that connect together, each then asking one ping
};

void PrintTo(const Load& load, std::ostream* out)
{
    *out << load.name;
}

// The memory the process's allocator holds for it now.
size_t HeldBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Every load's requests are told apart by their ids: each trace.get answer the server
// builds is counted by its id, and each ping notes how many the backlog had then, so a
// row measures in the server's own turns what a client waited for, whatever the machine's
// speed. A row's connections are made while the test holds the world, as a long device call
// would: the server waits for it as soon as it has a request in hand, so they wait in the
// listen queue together, and the vanishing clients have gone before it looks at them.
class ControlSocketFairnessTest : public ControlSocketClientsTest, public ::testing::WithParamInterface<Load>
{
protected:
    static constexpr int TRACE_EVENTS = 300; // an answer of about 40 KB each: 300 fit the cap
    static constexpr int PINGS = 20;

    void SetUp() override
    {
        ControlSocketClientsTest::SetUp();
        if (HasFatalFailure())
            return;
        const SimWorld::ControlHandler trace = World().Control(QStringLiteral("trace.get"));
        World().AddControl(QStringLiteral("trace."),
                           [this, trace](const QJsonObject& request, QJsonObject& answer)
                           {
                               const QString id = request.value("id").toString();
                               if (id == QLatin1String("backlog"))
                                   ++m_Backlog;
                               else if (id == QLatin1String("gone"))
                                   ++m_Gone;
                               return trace(request, answer);
                           });
        const SimWorld::ControlHandler ping = World().Control(QStringLiteral("ping"));
        World().AddControl(QStringLiteral("ping"),
                           [this, ping](const QJsonObject& request, QJsonObject& answer)
                           {
                               m_BacklogAtPing[request.value("id").toString()] = m_Backlog.load();
                               return ping(request, answer);
                           });
        for (int i = 0; i < TRACE_EVENTS; ++i)
            World().Trace(QStringLiteral("load"), QStringLiteral("load"),
                          QJsonObject{{"n", i}, {"pad", QString(40, QLatin1Char('x'))}});
    }

    // How many backlog answers had been built when the ping with `id` was answered; -1 before.
    int BacklogAtPing(const QString& id)
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        const auto it = m_BacklogAtPing.find(id);
        return it == m_BacklogAtPing.end() ? -1 : it->second;
    }

    static QByteArray TraceGet(const char* id)
    {
        return QByteArray(R"({"op": "trace.get", "kind": "load", "id": ")") + id + "\"}\n";
    }
    static QByteArray Ping(const QString& id)
    {
        return R"({"op": "ping", "id": ")" + id.toLatin1() + "\"}\n";
    }

    std::atomic<int> m_Backlog{0};
    std::atomic<int> m_Gone{0};
    std::map<QString, int> m_BacklogAtPing; // under the world's lock
};
} // namespace

TEST_P(ControlSocketFairnessTest, EachClientIsAnsweredInItsTurn)
{
    const Load load = GetParam();
    // The server asks for SOMAXCONN; the system's own limit may hold fewer.
    QFile limit(QStringLiteral("/proc/sys/net/core/somaxconn"));
    if (limit.open(QIODevice::ReadOnly) && limit.readAll().trimmed().toInt() < load.vanishing + load.burst)
        GTEST_SKIP() << "the system's listen queues hold fewer than " << load.vanishing + load.burst
                     << " connections (net.core.somaxconn)";
    const size_t heldBefore = HeldBytes();
    ControlClient pinger(SimBoard::ControlSocketPath());
    ASSERT_TRUE(pinger.Connected());
    auto backlog = std::make_unique<RawClient>();
    ASSERT_TRUE(backlog->Connected());
    if (load.backlog > 0)
    {
        QByteArray requests;
        for (int i = 0; i < load.backlog; ++i)
            requests += TraceGet("backlog");
        ASSERT_TRUE(backlog->Send(requests));
        ASSERT_TRUE(WaitFor([&] { return m_Backlog.load() >= 1; }, 60000)) << "the backlog is not served";
    }

    std::vector<std::unique_ptr<RawClient>> burst;
    int backlogAtThaw = 0;
    {
        const std::lock_guard<std::recursive_mutex> frozen(World().Mutex());
        for (int i = 0; i < load.vanishing; ++i)
        {
            RawClient gone(RawClient::NonBlocking);
            ASSERT_EQ(gone.ConnectError(), 0)
                << "connection " << i << ": " << std::strerror(gone.ConnectError());
            ASSERT_TRUE(gone.Send(TraceGet("gone")));
        }
        for (int i = 0; i < load.burst; ++i)
        {
            burst.push_back(std::make_unique<RawClient>(RawClient::NonBlocking));
            ASSERT_EQ(burst.back()->ConnectError(), 0)
                << "connection " << load.vanishing + i << ": " << std::strerror(burst.back()->ConnectError());
            ASSERT_TRUE(burst.back()->Send(Ping(QStringLiteral("burst%1").arg(i))));
        }
        backlogAtThaw = m_Backlog.load();
    }

    // Each ping is answered in the turn after it came, or the one after that: at most two
    // backlog answers are built meanwhile (the whole backlog when it is served at once).
    int mostBacklogMeanwhile = 0;
    int64_t slowestUs = 0;
    for (int i = 0; i < PINGS; ++i)
    {
        const QString id = QStringLiteral("ping%1").arg(i);
        const int before = m_Backlog.load();
        QElapsedTimer timer;
        timer.start();
        const QJsonObject pong = pinger.Ask(Ping(id).chopped(1));
        slowestUs = std::max<int64_t>(slowestUs, timer.nsecsElapsed() / 1000);
        ASSERT_TRUE(pong.value("ok").toBool()) << "ping " << i;
        ASSERT_EQ(pong.value("id").toString(), id);
        mostBacklogMeanwhile = std::max(mostBacklogMeanwhile, BacklogAtPing(id) - before);
        if (i == 0 && load.backlog > 0)
        {
            ASSERT_LT(BacklogAtPing(id), load.backlog) << "the backlog was over before the first ping";
        }
    }
    EXPECT_LE(mostBacklogMeanwhile, 2) << "backlog answers built while a ping waited";
    std::printf("%s: the slowest of %d pings took %lld us\n", load.name, PINGS,
                static_cast<long long>(slowestUs));

    // The burst, accepted whole in one turn and answered in the next: beside the answer the
    // world held up, at most one backlog answer a turn (one a connection when they are
    // accepted one a turn).
    int lastBurstAnswer = backlogAtThaw;
    for (int i = 0; i < load.burst; ++i)
    {
        const QString id = QStringLiteral("burst%1").arg(i);
        const std::vector<QJsonObject> answers = burst[static_cast<size_t>(i)]->ReadAnswers(1);
        ASSERT_EQ(answers.size(), 1u) << "connection " << load.vanishing + i << " had no answer";
        ASSERT_EQ(answers[0].value("id").toString(), id);
        lastBurstAnswer = std::max(lastBurstAnswer, BacklogAtPing(id));
    }
    EXPECT_LE(lastBurstAnswer - backlogAtThaw, 3) << "backlog answers built while the burst waited";
    if (load.backlog > 0 && load.burst > 0)
    {
        EXPECT_LT(lastBurstAnswer, load.backlog) << "the backlog was over before the burst was answered";
    }

    // The vanishing clients were looked at long before the last ping (they were accepted
    // with the burst), and not one answer was built for them.
    EXPECT_EQ(m_Gone.load(), 0) << "answers built for clients that had gone";

    // Once every client but the pinger has gone, what the server held for them is freed:
    // a ping after their hang-ups, then one more, so the turn that saw them has ended. The
    // goal is the firmware's memory within 16 MB of where it was (bench_control_socket
    // measures it); the allocator's own count here is exact, and held within 4 MiB it shows
    // the backlog's answers kept (its whole queue, over 10 MB, when it goes).
    // The backlog is over, or, on a host too slow to build it within the
    // server's patience with a client that reads nothing (the emulated build),
    // the server has dropped that client: either way its queue is to go. It
    // has stopped only when a minute passes with neither and no answer built.
    const auto over = [&] { return m_Backlog.load() == load.backlog || backlog->ClosedByServer(); };
    for (int seen = m_Backlog.load(); !over(); seen = m_Backlog.load())
    {
        ASSERT_TRUE(WaitFor([&] { return over() || m_Backlog.load() != seen; }, 60000))
            << "the backlog stopped at " << seen << " of " << load.backlog;
    }
    backlog.reset();
    burst.clear();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pinger.Ask(R"({"op": "ping"})").value("ok").toBool());
    const int64_t grownBytes = static_cast<int64_t>(HeldBytes()) - static_cast<int64_t>(heldBefore);
    std::printf("%s: %lld KiB more held after the clients went\n", load.name,
                static_cast<long long>(grownBytes >> 10));
    EXPECT_LT(grownBytes, 4 << 20) << "held after the clients went";
}

INSTANTIATE_TEST_SUITE_P(Loads, ControlSocketFairnessTest,
                         ::testing::Values(Load{"Backlog", 300, 0, 0}, Load{"Vanishing", 0, 150, 0},
                                           Load{"Burst", 0, 0, 200}, Load{"BacklogAndBurst", 300, 0, 200},
                                           Load{"AllAtOnce", 300, 150, 200}),
                         [](const ::testing::TestParamInfo<Load>& info)
                         { return std::string(info.param.name); });
