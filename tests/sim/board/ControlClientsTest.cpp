// Several clients of the control socket at once: one that does not read its
// answers holds up no other, keeps its answers whole and in order until it
// reads them, and is dropped when they pass the cap or it has read nothing
// for the stall time (one that reads a little now and then stays); one that
// stops sending still gets its answers.

#include "drivers/BoardFixture.h"
#include "sim/board/SimControlServer.h"
#include "support/ControlClient.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// A client on a plain socket, which reads only when told to.
class RawClient
{
public:
    RawClient()
    {
        const QByteArray path = SimBoard::ControlSocketPath().toLocal8Bit();
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        m_Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(m_Fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
        {
            ::close(m_Fd);
            m_Fd = -1;
        }
    }
    ~RawClient()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    bool Connected() const { return m_Fd >= 0; }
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
