#include "SimControlServer.h"

#include <mutex>

#include "SimBoard.h"
#include "SimWorld.h"

#include <QJsonDocument>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int MAX_LINE = 1 << 20;
constexpr int SEND_TIMEOUT_S = 10;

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

// False when the client is gone or takes no answer within the send timeout.
bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0)
    {
        const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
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

    m_ListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_ListenFd < 0)
        return false;
    ::unlink(local.constData()); // a socket left by an earlier run
    if (::bind(m_ListenFd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) < 0 ||
        ::chmod(local.constData(), 0600) < 0 || ::listen(m_ListenFd, 8) < 0 ||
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
    for (;;)
    {
        std::vector<struct pollfd> fds = {{m_WakePipe[0], POLLIN, 0}, {m_ListenFd, POLLIN, 0}};
        for (const auto& client : m_Clients)
            fds.push_back({client.first, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN)
        {
            const int client = ::accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
            {
                // One thread serves every client: one that reads no answers must not stop the others.
                const struct timeval timeout = {SEND_TIMEOUT_S, 0};
                ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
                m_Clients[client];
            }
        }
        for (size_t i = 2; i < fds.size(); ++i)
        {
            if (!fds[i].revents)
                continue;
            const int fd = fds[i].fd;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            QByteArray& pending = m_Clients[fd];
            if (n > 0)
                pending.append(buffer, static_cast<int>(n));
            int end;
            bool unwritable = false;
            while (!unwritable && (end = pending.indexOf('\n')) >= 0)
            {
                const QByteArray line = pending.left(end).trimmed();
                pending.remove(0, end + 1);
                // Every line is answered, an empty one too: the client waits for it.
                QJsonParseError error;
                const QJsonDocument document = QJsonDocument::fromJson(line, &error);
                const QJsonObject answer =
                    line.isEmpty() ? Fail(QStringLiteral("empty request: one JSON object per line"))
                    : document.isObject()
                        ? Handle(document.object())
                        : Fail(QStringLiteral("not a JSON object: %1").arg(error.errorString()));
                unwritable = !WriteAll(fd, QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
            }
            if (n <= 0 || unwritable || pending.size() > MAX_LINE)
            {
                ::close(fd);
                m_Clients.erase(fd);
            }
        }
    }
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
