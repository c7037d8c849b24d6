#include "SimControlServer.h"

#include "SimBoard.h"
#include "SimEeprom.h"
#include "SimEvdevNode.h"
#include "SimFault.h"
#include "SimSysfsGpio.h"
#include "SimSysfsPwm.h"
#include "SimUsbGadget.h"
#include "SimWorld.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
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

bool PinArgument(const QJsonObject& request, uint32_t* pin)
{
    const QJsonValue value = request.value(QStringLiteral("pin"));
    if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() >= SimWorld::NUM_PINS)
        return false;
    *pin = static_cast<uint32_t>(value.toInt());
    return true;
}

QJsonObject EventToJson(const SimTraceEvent& event)
{
    QJsonObject object = event.data;
    object[QStringLiteral("seq")] = static_cast<double>(event.seq);
    object[QStringLiteral("t_us")] = static_cast<double>(event.timeUs);
    object[QStringLiteral("sim_us")] = static_cast<double>(event.simUs);
    object[QStringLiteral("kind")] = event.kind;
    object[QStringLiteral("device")] = event.device;
    return object;
}

void WriteAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0)
    {
        const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<size_t>(n);
    }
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
                m_Clients[client];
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
            while ((end = pending.indexOf('\n')) >= 0)
            {
                const QByteArray line = pending.left(end).trimmed();
                pending.remove(0, end + 1);
                if (line.isEmpty())
                    continue;
                QJsonParseError error;
                const QJsonDocument document = QJsonDocument::fromJson(line, &error);
                const QJsonObject answer =
                    document.isObject()
                        ? Handle(document.object())
                        : Fail(QStringLiteral("not a JSON object: %1").arg(error.errorString()));
                WriteAll(fd, QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
            }
            if (n <= 0 || pending.size() > MAX_LINE)
            {
                ::close(fd);
                m_Clients.erase(fd);
            }
        }
    }
}

QJsonObject SimControlServer::Handle(const QJsonObject& request)
{
    if (!SimBoard::IsRunning())
        return Fail(QStringLiteral("board not running"));
    SimWorld& world = SimBoard::World();
    const QString op = request.value(QStringLiteral("op")).toString();
    QJsonObject answer = Ok();

    if (op == QLatin1String("ping"))
    {
    }
    else if (op == QLatin1String("pin.get") || op == QLatin1String("pin.set"))
    {
        uint32_t pin = 0;
        if (!PinArgument(request, &pin))
            return Fail(QStringLiteral("pin must be a number from 0 to %1").arg(SimWorld::NUM_PINS - 1));
        if (op == QLatin1String("pin.set"))
        {
            const QJsonValue level = request.value(QStringLiteral("level"));
            if (!level.isDouble() && !level.isBool())
                return Fail(QStringLiteral("level must be 0 or 1"));
            world.SetPinInput(pin, level.isBool() ? level.toBool() : level.toInt() != 0);
        }
        answer[QStringLiteral("pin")] = static_cast<int>(pin);
        answer[QStringLiteral("level")] = world.PinLevel(pin) ? 1 : 0;
        answer[QStringLiteral("output")] = world.PinIsOutput(pin);
        answer[QStringLiteral("exported")] = SimBoard::Gpio().IsExported(pin);
        answer[QStringLiteral("edge")] = SimBoard::Gpio().Edge(pin);
    }
    else if (op == QLatin1String("pwm.get"))
    {
        const int chip = request.value(QStringLiteral("chip")).toInt(-1);
        if (chip < 0 || chip > 2)
            return Fail(QStringLiteral("chip must be 0, 1 or 2"));
        const SimPwmState state = SimBoard::Pwm().State(static_cast<uint32_t>(chip));
        answer[QStringLiteral("exported")] = state.exported;
        answer[QStringLiteral("period")] = static_cast<double>(state.period);
        answer[QStringLiteral("duty_cycle")] = static_cast<double>(state.duty);
        answer[QStringLiteral("enable")] = state.enabled;
    }
    else if (op == QLatin1String("trace.get"))
    {
        const uint64_t since = static_cast<uint64_t>(request.value(QStringLiteral("since")).toDouble(0));
        QJsonArray events;
        for (const SimTraceEvent& event :
             world.TraceSince(since, request.value(QStringLiteral("kind")).toString()))
            events.append(EventToJson(event));
        answer[QStringLiteral("events")] = events;
        answer[QStringLiteral("last")] = static_cast<double>(world.LastTraceSeq());
    }
    else if (op == QLatin1String("trace.clear"))
        world.ClearTrace();
    else if (op == QLatin1String("fault.set"))
    {
        const QString device = request.value(QStringLiteral("device")).toString();
        if (device.isEmpty())
            return Fail(QStringLiteral("device missing"));
        SimFault fault;
        QString error;
        if (!SimBoard::ParseFault(request, &fault, &error))
            return Fail(error);
        world.SetFault(device, fault);
    }
    else if (op == QLatin1String("fault.clear"))
    {
        const QString device = request.value(QStringLiteral("device")).toString();
        if (device.isEmpty())
            world.ClearFaults();
        else
            world.ClearFault(device);
    }
    else if (op == QLatin1String("fault.list"))
    {
        QJsonObject faults;
        const QMap<QString, SimFault> all = world.Faults();
        for (auto it = all.begin(); it != all.end(); ++it)
            faults[it.key()] = SimBoard::FaultToJson(it.value());
        answer[QStringLiteral("faults")] = faults;
    }
    else if (op == QLatin1String("eeprom.get"))
    {
        std::lock_guard<std::recursive_mutex> lock(world.Mutex());
        const std::vector<uint8_t> image = SimBoard::Eeprom().Image();
        answer[QStringLiteral("size")] = static_cast<int>(image.size());
        answer[QStringLiteral("hex")] = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<int>(image.size())).toHex());
    }
    else if (op == QLatin1String("time.get") || op == QLatin1String("time.set"))
    {
        if (op == QLatin1String("time.set"))
        {
            const double scale = request.value(QStringLiteral("scale")).toDouble(0);
            if (!(scale > 0.0))
                return Fail(QStringLiteral("scale must be above 0"));
            world.SetTimeScale(scale);
        }
        answer[QStringLiteral("scale")] = world.TimeScale();
        answer[QStringLiteral("sim_us")] = static_cast<double>(world.SimTimeUs());
    }
    else if (op == QLatin1String("key.press"))
    {
        const int code = request.value(QStringLiteral("code")).toInt(28);
        if (code < 0 || code > 0x2FF)
            return Fail(QStringLiteral("bad key code"));
        SimBoard::Keypad().PressKey(static_cast<uint16_t>(code));
    }
    else if (op.startsWith(QLatin1String("usb.")))
        answer = SimBoard::UsbGadget().HandleControl(request);
    else
        return Fail(QStringLiteral("unknown op \"%1\"").arg(op));

    if (request.contains(QStringLiteral("id")))
        answer[QStringLiteral("id")] = request.value(QStringLiteral("id"));
    return answer;
}
