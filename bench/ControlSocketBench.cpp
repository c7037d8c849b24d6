// The world socket of a running firmware beside the loads that held it up: a client
// that sends 300 trace.get and never reads, 150 that send one and vanish, and 200
// connects in a burst, all at once. Counters: the slowest and the median of 20 pings
// from another client, the connects refused, and the firmware's resident memory
// once the loads have gone, against where it was before them (goals: every ping
// within 0.1 s, none refused, within 16 MB).

#include "blackbox/FirmwareProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
struct Instrument
{
    QTemporaryDir root;
    std::unique_ptr<FirmwareProcess> process;
    bool ready = false;

    Instrument()
    {
        process = std::make_unique<FirmwareProcess>(root.path());
        ready = process->StartAndWaitForBoot();
    }
    std::string Socket() const { return (root.path() + QStringLiteral("/sim/control.sock")).toStdString(); }
};

Instrument& TheInstrument()
{
    static Instrument instrument;
    return instrument;
}

// A connected socket, or -errno (a non-blocking connect is refused with EAGAIN when the
// server's listen queue is full).
int Connect(const std::string& path, bool nonBlocking)
{
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0)
        return fd;
    const int error = errno;
    ::close(fd);
    return -error;
}

void Send(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();)
    {
        struct pollfd entry = {fd, POLLOUT, 0};
        ::poll(&entry, 1, 10000);
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Reads until one answer line has come (or 10 s have passed); false without one.
bool AnswerLine(int fd)
{
    char c = 0;
    for (;;)
    {
        struct pollfd entry = {fd, POLLIN, 0};
        if (::poll(&entry, 1, 10000) != 1)
            return false;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
    }
}

double ResidentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

void BM_PingBesideTheLoads(benchmark::State& state)
{
    Instrument& instrument = TheInstrument();
    if (!instrument.ready)
    {
        state.SkipWithError("the firmware did not boot");
        return;
    }
    const std::string path = instrument.Socket();
    const int pinger = Connect(path, false);
    const std::string ping = "{\"op\": \"ping\"}\n";
    Send(pinger, ping);
    AnswerLine(pinger);
    double slowestMs = 0, medianMs = 0, grownMb = 0;
    int refused = 0;
    for (auto _ : state)
    {
        const double before = ResidentMb(instrument.process->ProcessId());
        const int backlog = Connect(path, false);
        std::string requests;
        for (int i = 0; i < 300; ++i)
            requests += "{\"op\": \"trace.get\"}\n";
        Send(backlog, requests);
        for (int i = 0; i < 150; ++i)
        {
            const int gone = Connect(path, true);
            if (gone < 0)
            {
                ++refused;
                continue;
            }
            Send(gone, "{\"op\": \"trace.get\"}\n");
            ::close(gone);
        }
        std::vector<int> burst;
        for (int i = 0; i < 200; ++i)
        {
            const int fd = Connect(path, true);
            if (fd < 0)
                ++refused;
            else
                burst.push_back(fd);
        }
        std::vector<double> pings;
        for (int i = 0; i < 20; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            Send(pinger, ping);
            if (!AnswerLine(pinger))
            {
                state.SkipWithError("a ping had no answer");
                break;
            }
            pings.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        for (const int fd : burst)
            ::close(fd);
        ::close(backlog);
        for (int i = 0; i < 2; ++i)
        {
            Send(pinger, ping);
            AnswerLine(pinger);
        }
        if (pings.empty())
            break;
        std::sort(pings.begin(), pings.end());
        slowestMs = std::max(slowestMs, pings.back());
        medianMs = pings[pings.size() / 2];
        grownMb = std::max(grownMb, ResidentMb(instrument.process->ProcessId()) - before);
    }
    ::close(pinger);
    state.counters["slowest_ping_ms"] = slowestMs;
    state.counters["median_ping_ms"] = medianMs;
    state.counters["refused"] = refused;
    state.counters["rss_grown_mb"] = grownMb;
}
BENCHMARK(BM_PingBesideTheLoads)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace
