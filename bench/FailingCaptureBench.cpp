// A capture device whose every dequeue fails, on the running firmware: the
// share of a core the whole process uses while the preview streams, and how
// long another host waits for ACCESS GET LEVEL while a first host's CAMERA
// GET RAWIMAGE fails, beside the same question on an idle instrument. The goals:
// under 10 % of a core, answers within 50 ms.

#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "protocol/BCP.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
struct Instrument
{
    QTemporaryDir root;
    std::unique_ptr<FirmwareProcess> process;
    CommandClient first;
    CommandClient other;
    bool ready = false;

    bool Control(const QByteArray& line)
    {
        return ControlClient::AskOnce(ControlClient::SocketPath(root.path()), line).value("ok").toBool();
    }
    // The process's user and system time in seconds.
    double CpuSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process->ProcessId()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0.0;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
    }

    Instrument()
    {
        QDir().mkpath(root.path() + "/sim");
        if (!FirmwareProcess::WriteTestSecrets(root.path()))
            return;
        process = std::make_unique<FirmwareProcess>(root.path());
        if (!process->StartAndWaitForBoot() || !first.Connect("127.0.0.1", process->TcpPort()) ||
            !other.Connect("127.0.0.1", process->TcpPort()))
            return;
        ready = Ask(first, "ACCESS SET level factory test-fac-pw") == "ACCESS 0x00" &&
                Control(R"({"op": "camera.set", "dequeue_errors": 1000000000})");
    }
};

Instrument& TheInstrument()
{
    static Instrument instrument;
    return instrument;
}

// The process's share of a core over the iterations' two-second waits.
template <typename Wait>
double CoreShare(Instrument& unit, benchmark::State& state, Wait wait)
{
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const double before = unit.CpuSeconds();
        QElapsedTimer timer;
        timer.start();
        wait();
        wall += timer.nsecsElapsed() / 1e9;
        cpu += unit.CpuSeconds() - before;
    }
    return wall > 0.0 ? cpu / wall : 0.0;
}

// The anchor: the same process idle, its simulated board and its pollers running.
void BM_IdleInstrument(benchmark::State& state)
{
    Instrument& unit = TheInstrument();
    if (!unit.ready)
    {
        state.SkipWithError("the firmware did not come up");
        return;
    }
    state.counters["process_core_share"] = CoreShare(unit, state, [] { QThread::msleep(2000); });
}
BENCHMARK(BM_IdleInstrument)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StreamingWithEveryDequeueFailing(benchmark::State& state)
{
    Instrument& unit = TheInstrument();
    if (!unit.ready || Ask(unit.first, "PREVIEW SET STREAMING ON") != "PREVIEW 0x00")
    {
        state.SkipWithError("the firmware did not come up");
        return;
    }
    const double share = CoreShare(unit, state, [] { QThread::msleep(2000); });
    Ask(unit.first, "PREVIEW SET STREAMING OFF");
    state.counters["process_core_share"] = share;
}
BENCHMARK(BM_StreamingWithEveryDequeueFailing)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OtherHostDuringAFailingRawImage(benchmark::State& state)
{
    Instrument& unit = TheInstrument();
    if (!unit.ready)
    {
        state.SkipWithError("the firmware did not come up");
        return;
    }
    std::vector<double> waits;
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const double before = unit.CpuSeconds();
        QElapsedTimer timer;
        timer.start();
        // The first host's frame request goes out, the other host asks at once.
        unit.first.SendRaw(WrapBCP(CommandClient::ComposeCommand("CAMERA GET RAWIMAGE", QByteArray())));
        QElapsedTimer asked;
        asked.start();
        Ask(unit.other, "ACCESS GET level");
        waits.push_back(asked.nsecsElapsed() / 1e6);
        SCP answer;
        unit.first.ReadAnswer(&answer);
        wall += timer.nsecsElapsed() / 1e9;
        cpu += unit.CpuSeconds() - before;
    }
    std::sort(waits.begin(), waits.end());
    state.counters["other_host_ms_median"] = waits[waits.size() / 2];
    state.counters["other_host_ms_max"] = waits.back();
    state.counters["process_core_share"] = cpu / wall;
}
BENCHMARK(BM_OtherHostDuringAFailingRawImage)->Iterations(20)->Unit(benchmark::kMillisecond);

// The anchor: the same question with nothing else running, the floor of a
// round trip over loopback through the firmware's command thread.
void BM_OtherHostOnAnIdleInstrument(benchmark::State& state)
{
    Instrument& unit = TheInstrument();
    if (!unit.ready)
    {
        state.SkipWithError("the firmware did not come up");
        return;
    }
    std::vector<double> waits;
    for (auto _ : state)
    {
        QElapsedTimer asked;
        asked.start();
        Ask(unit.other, "ACCESS GET level");
        waits.push_back(asked.nsecsElapsed() / 1e6);
    }
    std::sort(waits.begin(), waits.end());
    state.counters["other_host_ms_median"] = waits[waits.size() / 2];
    state.counters["other_host_ms_max"] = waits.back();
}
BENCHMARK(BM_OtherHostOnAnIdleInstrument)->Iterations(20)->Unit(benchmark::kMillisecond);
} // namespace
