#include "SimControlServer.h"

#include <mutex>

#include "SimBoard.h"
#include "SimWorld.h"

#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int MAX_LINE = 1 << 20;
constexpr int READ_CHUNK = 4096;
// Read of one client in one turn, while no request of it is whole.
constexpr int READ_SLICE = 16 * READ_CHUNK;
// Answers go out in pieces this small: the kernel frees a client's socket
// space by whole pieces as it reads them, so a client that reads a few KiB
// now and then makes room for the next write (it counts as taking bytes).
constexpr int WRITE_CHUNK = 4096;

QJsonObject Fail(const QString& error)
{
    QJsonObject answer;
    answer[QStringLiteral("ok")] = false;
    answer[QStringLiteral("error")] = error;
    return answer;
}

QJsonObject Ok()
{
    QJsonObject answer;
    answer[QStringLiteral("ok")] = true;
    return answer;
}
} // namespace

SimControlServer::SimControlServer() = default;

SimControlServer::~SimControlServer()
{
    Stop();
}

bool SimControlServer::Start(const QString& path)
{
    const QByteArray local = path.toLocal8Bit();
    struct sockaddr_un address = {};
    if (local.size() >= static_cast<int>(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, local.constData(), static_cast<size_t>(local.size()));

    m_ListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_ListenFd < 0)
        return false;
    ::unlink(local.constData()); // a socket left by an earlier run
    if (::bind(m_ListenFd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) < 0 ||
        ::chmod(local.constData(), 0600) < 0 || ::listen(m_ListenFd, SOMAXCONN) < 0 ||
        ::pipe2(m_WakePipe, O_CLOEXEC) < 0)
    {
        ::close(m_ListenFd);
        m_ListenFd = -1;
        return false;
    }
    m_Path = path;
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void SimControlServer::Stop()
{
    if (!m_Thread.joinable())
        return;
    const char wake = 'q';
    (void)!::write(m_WakePipe[1], &wake, 1);
    m_Thread.join();
    for (const auto& client : m_Clients)
        ::close(client.first);
    m_Clients.clear();
    ::close(m_ListenFd);
    ::close(m_WakePipe[0]);
    ::close(m_WakePipe[1]);
    m_ListenFd = m_WakePipe[0] = m_WakePipe[1] = -1;
    ::unlink(m_Path.toLocal8Bit().constData());
}

void SimControlServer::Run()
{
    using Clock = std::chrono::steady_clock;
    const auto stall = std::chrono::milliseconds(STALL_MS);
    for (;;)
    {
        // Every socket is non-blocking: a client is written only as far as it takes. A
        // client with a whole request still to answer is not read further (its requests
        // wait in its own socket) and leaves no wait in this turn's poll.
        std::vector<struct pollfd> fds = {{m_WakePipe[0], POLLIN, 0}, {m_ListenFd, POLLIN, 0}};
        int timeoutMs = -1;
        bool requestWaits = false;
        const Clock::time_point now = Clock::now();
        for (const auto& entry : m_Clients)
        {
            const Client& client = entry.second;
            const bool waiting = client.sent < client.out.size();
            const bool whole = client.lineEnd >= 0;
            requestWaits = requestWaits || whole;
            fds.push_back(
                {entry.first,
                 static_cast<short>((client.readEnded || whole ? 0 : POLLIN) | (waiting ? POLLOUT : 0)), 0});
            if (waiting)
            {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(client.lastTaken + stall - now)
                        .count();
                const int ms = static_cast<int>(std::max<int64_t>(0, left) + 1);
                timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
            }
        }
        if (::poll(fds.data(), fds.size(), requestWaits ? 0 : timeoutMs) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        // The clients come in turns: one turn takes at most one request of each (and reads
        // at most READ_SLICE bytes of it), so a backlog of one client waits behind the
        // requests of every other, never the other way round.
        if (fds[1].revents & POLLIN)
            AcceptAll();
        for (size_t i = 2; i < fds.size(); ++i)
        {
            const int fd = fds[i].fd;
            if (!Serve(fd, m_Clients.at(fd), fds[i].revents))
            {
                ::close(fd);
                m_Clients.erase(fd);
            }
        }
    }
}

void SimControlServer::AcceptAll()
{
    // Each turn takes every connection waiting, so a burst of them waits one turn.
    for (;;)
    {
        const int fd = ::accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
        {
            m_Clients[fd];
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        return; // none left (or no descriptor for it: it waits in the queue)
    }
}

bool SimControlServer::Serve(int fd, Client& client, short revents)
{
    using Clock = std::chrono::steady_clock;
    // Hung up (a close, not a half-close): nothing more reaches it, so what it asked
    // for is not answered and its answers waiting go at once.
    if (revents & (POLLHUP | POLLERR | POLLNVAL))
        return false;
    bool keep = true;
    if (client.lineEnd < 0 && (revents & POLLIN))
        keep = Read(fd, client);
    if (keep && client.lineEnd >= 0)
        keep = AnswerOne(fd, client);
    // Written at once: an answer waits for no other round of the loop, and what a
    // client has read since is seen before its stall is judged.
    if (keep && client.sent < client.out.size())
        keep = Write(fd, client);
    if (keep && client.sent < client.out.size() &&
        Clock::now() - client.lastTaken >= std::chrono::milliseconds(STALL_MS))
        keep = false; // it has taken nothing for that long
    if (keep && client.readEnded && client.lineEnd < 0 && client.sent == client.out.size())
        keep = false; // answered whole after it stopped sending
    return keep;
}

bool SimControlServer::Read(int fd, Client& client)
{
    // Until a request is whole, at most READ_SLICE bytes a turn.
    char buffer[READ_CHUNK];
    for (int taken = 0; client.lineEnd < 0 && taken < READ_SLICE; taken += READ_CHUNK)
    {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0)
        {
            // The answers to what it sent before still go out.
            client.readEnded = true;
            return true;
        }
        const int scanned = client.in.size();
        client.in.append(buffer, static_cast<int>(n));
        client.lineEnd = client.in.indexOf('\n', scanned);
        if (client.lineEnd < 0 && client.in.size() > MAX_LINE)
            return false;
    }
    return true;
}

bool SimControlServer::AnswerOne(int fd, Client& client)
{
    const QByteArray line = client.in.left(client.lineEnd).trimmed();
    client.in.remove(0, client.lineEnd + 1);
    client.lineEnd = client.in.indexOf('\n');
    // Every line is answered, an empty one too: the client waits for it.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    QJsonObject answer;
    {
        // Looked at once the world is ours (a device call may hold it a while): a client that
        // has gone meanwhile gets no answer built.
        std::unique_lock<std::recursive_mutex> worldLock;
        if (SimBoard::IsRunning())
            worldLock = std::unique_lock<std::recursive_mutex>(SimBoard::World().Mutex());
        struct pollfd entry = {fd, 0, 0};
        if (::poll(&entry, 1, 0) > 0)
            return false; // POLLHUP or POLLERR: nobody reads the answer
        answer = line.isEmpty() ? Fail(QStringLiteral("empty request: one JSON object per line"))
                 : document.isObject()
                     ? Handle(document.object())
                     : Fail(QStringLiteral("not a JSON object: %1").arg(error.errorString()));
    }
    const QByteArray bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n';
    const int waiting = client.out.size() - client.sent;
    if (waiting > 0 && bytes.size() > MAX_QUEUED_BYTES - waiting)
        return false;
    if (waiting == 0)
    {
        client.out.clear();
        client.sent = 0;
        client.lastTaken = std::chrono::steady_clock::now(); // it could take nothing before
    }
    client.out.append(bytes);
    return true;
}

bool SimControlServer::Write(int fd, Client& client)
{
    bool wrote = false;
    while (client.sent < client.out.size())
    {
        const int piece = std::min(WRITE_CHUNK, client.out.size() - client.sent);
        const ssize_t n = ::send(fd, client.out.constData() + client.sent, static_cast<size_t>(piece),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
            return false;
        client.sent += static_cast<int>(n);
        wrote = true;
    }
    if (wrote)
        client.lastTaken = std::chrono::steady_clock::now();
    if (client.sent == client.out.size())
    {
        client.out.clear();
        client.sent = 0;
    }
    else if (client.sent > MAX_LINE)
    {
        client.out.remove(0, client.sent);
        client.sent = 0;
    }
    return true;
}

QString SimControlServer::OpOf(const QJsonObject& request)
{
    return request.value(QStringLiteral("op")).toString();
}

QString SimControlServer::UnknownOp(const QString& op)
{
    return QStringLiteral("unknown op \"%1\"").arg(op);
}

bool SimControlServer::TakeInteger(const QJsonObject& request, const char* key, int64_t min, int64_t max,
                                   int64_t* out, QString* error)
{
    const QJsonValue value = request.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    const double number = value.toDouble();
    if (!value.isDouble() || number != std::floor(number) || number < static_cast<double>(min) ||
        number > static_cast<double>(max))
    {
        *error = QStringLiteral("%1 must be a whole number from %2 to %3")
                     .arg(QLatin1String(key))
                     .arg(min)
                     .arg(max);
        return false;
    }
    *out = static_cast<int64_t>(number);
    return true;
}

QJsonObject SimControlServer::Handle(const QJsonObject& request)
{
    if (!SimBoard::IsRunning())
        return Fail(QStringLiteral("board not running"));
    const QString op = OpOf(request);
    const SimWorld::ControlHandler handler = SimBoard::World().Control(op);
    if (!handler)
        return Fail(UnknownOp(op));
    const QString malformed = SimBoard::World().CheckControlForm(request);
    if (!malformed.isEmpty())
        return Fail(malformed);
    QJsonObject answer = Ok();
    // Under the world's lock, as every device call is: a model's own lock is
    // then always taken after the world's, never before it (a handler that
    // took its model's lock and then asked the world for the time deadlocked
    // against a device call holding the world and asking for the model).
    std::lock_guard<std::recursive_mutex> worldLock(SimBoard::World().Mutex());
    const QString refusal = handler(request, answer);
    if (!refusal.isEmpty())
        return Fail(refusal);
    if (request.contains(QStringLiteral("id")))
        answer[QStringLiteral("id")] = request.value(QStringLiteral("id"));
    return answer;
}
