// Total answers per second with 1, 10, 100 and 500 connections, each keeping
// a few commands in flight, against the running firmware; beside it the
// loopback floor: the same driver against a trivial in-process echo server
// that answers each frame with itself, so the ratio shows the firmware's
// own share of the cost.

#include "blackbox/FirmwareProcess.h"
#include "blackbox/ManyConnections.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Commands each connection keeps in flight, and the seconds asked for each run; both are the same
// for the firmware and the echo server, which the ratio needs.
constexpr int kDepth = 4;
constexpr double kSeconds = 2.0;

struct Instrument
{
    QTemporaryDir root;
    // Declared after root, so it is destroyed first and the directory outlives the firmware
    // running in it.
    std::unique_ptr<FirmwareProcess> process;
    bool ready = false;

    Instrument()
    {
        // Comes before the firmware starts; the largest run alone needs 500 sockets in this
        // process.
        ManyConnections::EnsureFileLimit(2000);
        process = std::make_unique<FirmwareProcess>(root.path());
        ready = process->StartAndWaitForBoot();
    }
};

Instrument& TheInstrument()
{
    static Instrument instrument;
    return instrument;
}

// One thread, poll() over every connection, each byte echoed back.
class EchoServer
{
public:
    EchoServer()
    {
        // Non-blocking, so the accept loop in Serve ends with -1 once no connection is waiting
        // instead of hanging there.
        m_Listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_Listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_Listen, 4096);
        // The address was bound with port 0, so the kernel picked a free port, and getsockname is
        // how it becomes known.
        socklen_t len = sizeof addr;
        ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_Port = ntohs(addr.sin_port);
        // Started last, since Serve uses m_Listen as soon as it runs.
        m_Thread = std::thread([this] { Serve(); });
    }
    ~EchoServer()
    {
        // The thread must be joined before the listening socket is closed, because Serve still
        // polls it. It sees the flag after at most one 50 ms poll timeout when idle.
        m_Stop = true;
        m_Thread.join();
        ::close(m_Listen);
    }
    quint16 Port() const { return m_Port; }

private:
    void Serve()
    {
        // Entry 0 is always the listening socket, and the connections follow it.
        std::vector<pollfd> fds{{m_Listen, POLLIN, 0}};
        char buffer[65536];
        while (!m_Stop)
        {
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            // Walks from the last entry down to 1, so that an erase shifts only entries already
            // visited: with three entries it visits 2, then 1.
            for (size_t i = fds.size(); i-- > 1;)
            {
                if (fds[i].revents == 0)
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                {
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + long(i));
                    continue;
                }
                ::send(fds[i].fd, buffer, size_t(n), MSG_NOSIGNAL);
            }
            // Accepting waits until the connections are served, so the loop above never meets an
            // entry that has not been polled.
            if (fds[0].revents & POLLIN)
            {
                int fd;
                while ((fd = ::accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
                {
                    // Turns off Nagle's algorithm, which could hold back small answers and inflate
                    // the floor.
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    fds.push_back({fd, POLLIN, 0});
                }
            }
        }
        for (size_t i = 1; i < fds.size(); ++i)
            ::close(fds[i].fd);
    }

    int m_Listen = -1;
    quint16 m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

void Run(benchmark::State& state, quint16 port)
{
    const int connections = int(state.range(0));
    ManyConnections many;
    if (!many.Open(port, connections))
    {
        state.SkipWithError("could not connect");
        return;
    }
    int64_t answers = 0;
    double seconds = 0;
    for (auto _ : state)
    {
        const ManyConnections::Result r = many.Run(kDepth, 0, kSeconds);
        // One failed or misrouted answer voids the run, so no rate is reported from a partly
        // broken exchange.
        if (r.failed != 0 || r.misrouted != 0)
        {
            state.SkipWithError(r.firstProblem.toUtf8().constData());
            break;
        }
        answers += r.answers;
        seconds += r.seconds;
        // The benchmark's time is the driver's own measured span, not the wall time of the loop
        // body.
        state.SetIterationTime(r.seconds);
    }
    state.counters["answers_per_s"] = seconds > 0 ? double(answers) / seconds : 0;
    // The inverse of the total rate, not a round trip: 40,000 answers in 2 s make 20,000 per
    // second and 50 us each, whatever the number of connections.
    state.counters["us_per_answer"] = answers > 0 ? seconds * 1e6 / double(answers) : 0;
}

void BM_FirmwareAnswers(benchmark::State& state)
{
    Instrument& inst = TheInstrument();
    if (!inst.ready)
    {
        state.SkipWithError("firmware did not start");
        return;
    }
    Run(state, inst.process->TcpPort());
}

void BM_LoopbackEchoFloor(benchmark::State& state)
{
    // Each run has its own server, which outlives the connections because Run closes over them
    // before it returns.
    EchoServer echo;
    Run(state, echo.Port());
}

BENCHMARK(BM_FirmwareAnswers)->Arg(1)->Arg(10)->Arg(100)->Arg(500)->Iterations(1)->UseManualTime();
BENCHMARK(BM_LoopbackEchoFloor)->Arg(1)->Arg(10)->Arg(100)->Arg(500)->Iterations(1)->UseManualTime();
} // namespace
