/*
 * Drives many loopback connections to the firmware from one thread and checks that answers come
 * back on the right connection and in order. EnsureFileLimit makes room for the sockets, Open
 * connects them, and Run then keeps a set number of commands outstanding on each, either up to a
 * count or for a time. Sockets are non-blocking and served by one poll loop; per-connection
 * buffers hold unsent bytes and incomplete answers between rounds. Close releases the sockets, and
 * Open calls it first.
 */
#include "blackbox/ManyConnections.h"

#include "protocol/BCP.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The noun names the connection and the command's number, from 0: connection 3 sends C3N0, C3N1
// and so on. Run expects the same noun at the head of the answer.
QByteArray CommandFrame(size_t conn, int64_t k)
{
    return WrapBCP(QStringLiteral("C%1N%2 GET").arg(conn).arg(k).toUtf8());
}

// Takes one answer frame off the front of `in`; pad bytes before it are dropped.
bool TakeFrame(QByteArray* in, QByteArray* payload)
{
    int start = in->indexOf(char(BCP_START_BYTE));
    if (start < 0)
    {
        // Without a start byte the buffer holds nothing but padding.
        in->clear();
        return false;
    }
    // The start byte and the four length bytes must be there before the length can be read.
    // Incomplete data stays in the buffer for the next call.
    if (in->size() - start < 5)
        return false;
    const uchar* p = reinterpret_cast<const uchar*>(in->constData() + start + 1);
    const uint32_t length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    // Compared in 64 bits so that a huge length cannot wrap. The 6 is the start byte, four length
    // bytes and one byte after the payload: a payload of 10 needs 16 bytes.
    if (int64_t(in->size() - start) < int64_t(length) + 6)
        return false;
    *payload = in->mid(start + 5, int(length));
    in->remove(0, start + 6 + int(length));
    return true;
}
} // namespace

// Raises the soft limit on open files if it is too low, leaving 256 descriptors beyond the
// connections: 1000 connections need 1256. Fails when the hard limit is lower than that.
bool ManyConnections::EnsureFileLimit(int connections)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    const rlim_t needed = rlim_t(connections) + 256;
    if (limit.rlim_cur >= needed)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        return false;
    limit.rlim_cur = needed;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Starts all the connects without waiting and then polls for their completion, so they proceed
// together under a single timeout. After a failure, the sockets already made stay in m_Conns until
// Close or the next Open.
bool ManyConnections::Open(quint16 port, int connections, int timeoutMs)
{
    Close();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_Conns.resize(size_t(connections));
    for (Conn& c : m_Conns)
    {
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0)
            return false;
        const int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // EINPROGRESS is the normal result of a non-blocking connect; the outcome is collected
        // below.
        if (::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)
            return false;
    }
    // Wait until every connect has completed.
    QElapsedTimer timer;
    timer.start();
    std::vector<pollfd> fds;
    for (const Conn& c : m_Conns)
        fds.push_back({c.fd, POLLOUT, 0});
    size_t open = 0;
    while (open < fds.size() && timer.elapsed() < timeoutMs)
    {
        if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR)
            return false;
        for (pollfd& p : fds)
        {
            if (p.fd < 0 || p.revents == 0)
                continue;
            // A socket also becomes ready when its connect has failed, so readiness proves nothing
            // until SO_ERROR is read.
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len);
            if (error != 0)
                return false;
            // poll skips entries with a negative descriptor, so a finished connect is counted
            // once.
            p.fd = -1;
            ++open;
        }
    }
    return open == fds.size();
}

void ManyConnections::Close()
{
    for (Conn& c : m_Conns)
        if (c.fd >= 0)
            ::close(c.fd);
    m_Conns.clear();
}

// With seconds above 0 the run is timed and perConnection plays no part; otherwise each connection
// stops after perConnection answers. Counters and buffers start afresh, so it can be called again
// on open connections.
ManyConnections::Result ManyConnections::Run(int depth, int64_t perConnection, double seconds, int timeoutMs)
{
    Result result;
    const bool timed = seconds > 0;
    for (Conn& c : m_Conns)
    {
        c.sent = c.answered = 0;
        c.in.clear();
        c.out.clear();
        // An entry without a socket counts as done from the start, but not as failed.
        c.done = c.fd < 0;
    }
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer idle;
    idle.start();
    auto problem = [&](const QString& text)
    {
        // Only the first problem is kept; later ones are often its consequences.
        if (result.firstProblem.isEmpty())
            result.firstProblem = text;
    };
    std::vector<pollfd> fds(m_Conns.size());
    size_t done = 0;
    for (const Conn& c : m_Conns)
        done += c.done ? 1 : 0;
    while (done < m_Conns.size())
    {
        // Worked out once a round, so the sending and the finishing checks below agree on it.
        const bool stopSending = timed && timer.elapsed() >= int64_t(seconds * 1000);
        for (size_t i = 0; i < m_Conns.size(); ++i)
        {
            Conn& c = m_Conns[i];
            // Keeps up to depth commands unanswered. With depth 4 and 10 answers in, commands are
            // queued until 14 are sent; a count of 12 would cap that at 12. Once the time is up
            // the target equals what was sent, and only the remaining answers are awaited.
            const int64_t target = timed ? (stopSending ? c.sent : c.answered + depth)
                                         : std::min<int64_t>(perConnection, c.answered + depth);
            while (!c.done && c.sent < target)
                c.out += CommandFrame(i, c.sent++);
            // POLLOUT is requested only while bytes wait to go out. An idle socket is nearly
            // always writable, and poll would return at once in every round.
            fds[i] = {c.done ? -1 : c.fd, short(POLLIN | (c.out.isEmpty() ? 0 : POLLOUT)), 0};
        }
        // The firmware's standard output is read by this thread's event loop:
        // left unread, the pipe fills and the firmware's logging blocks.
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents();
        const int ready = ::poll(fds.data(), fds.size(), 100);
        if (ready < 0 && errno != EINTR)
            break;
        // The idle clock restarts with each complete answer on whichever connection, so this ends
        // a run that has gone silent as a whole. Connections still open are then counted as
        // failed.
        if (ready == 0 && idle.elapsed() > timeoutMs)
        {
            problem(QStringLiteral("no answer for %1 ms").arg(timeoutMs));
            for (Conn& c : m_Conns)
                if (!c.done)
                {
                    c.done = true;
                    ++result.failed;
                    ++done;
                }
            break;
        }
        for (size_t i = 0; i < m_Conns.size(); ++i)
        {
            Conn& c = m_Conns[i];
            if (c.done)
                continue;
            if (fds[i].revents == 0)
            {
                // A connection that had its last answer before sending stopped.
                if (timed && stopSending && c.answered == c.sent && c.out.isEmpty())
                {
                    c.done = true;
                    ++done;
                }
                continue;
            }
            if (fds[i].revents & POLLOUT)
            {
                // MSG_NOSIGNAL keeps a closed peer from killing the process with SIGPIPE. A send
                // may take only part of the buffer, so just those bytes are removed; a send error
                // is not handled here.
                const ssize_t n = ::send(c.fd, c.out.constData(), size_t(c.out.size()), MSG_NOSIGNAL);
                if (n > 0)
                    c.out.remove(0, int(n));
            }
            if (fds[i].revents & (POLLIN | POLLERR | POLLHUP))
            {
                char buffer[65536];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                // Zero means the peer closed the connection. EAGAIN and EINTR only mean there is
                // nothing to read yet, so the connection goes on.
                if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR)))
                {
                    problem(
                        QStringLiteral("connection %1 %2").arg(i).arg(n == 0 ? "closed" : strerror(errno)));
                    c.done = true;
                    ++result.failed;
                    ++done;
                    continue;
                }
                if (n > 0)
                    c.in.append(buffer, int(n));
                QByteArray payload;
                // One read may bring several answers or only part of one; the rest stays in c.in
                // until more arrives.
                while (TakeFrame(&c.in, &payload))
                {
                    idle.restart();
                    const QByteArray noun = payload.left(payload.indexOf(' '));
                    // The expected number is the count of answers so far, so an answer out of
                    // order is caught as well as one from another connection. It is still counted
                    // as an answer, and the connection continues.
                    if (noun != QStringLiteral("C%1N%2").arg(i).arg(c.answered).toUtf8())
                    {
                        problem(QStringLiteral("connection %1 expected answer %2, got \"%3\"")
                                    .arg(i)
                                    .arg(c.answered)
                                    .arg(QString::fromUtf8(payload)));
                        ++result.misrouted;
                    }
                    ++c.answered;
                    ++result.answers;
                }
            }
            // A timed run also requires every sent command to be answered, so nothing is left in
            // flight when a connection is marked done.
            const bool finished = timed ? (stopSending && c.answered == c.sent && c.out.isEmpty())
                                        : c.answered >= perConnection;
            if (finished)
            {
                c.done = true;
                ++done;
            }
        }
    }
    // The time includes the wait for the last answers after sending stopped, so a timed run can
    // come out longer than the seconds asked for.
    result.seconds = timer.nsecsElapsed() / 1e9;
    return result;
}
