// A fresh firmware process on a fresh root, from its start to the first
// answer over TCP, on the default time scale with the heaters starting warm.
// Beside the wall time it reports the process's CPU time up to that answer
// and the boot's wait for the heaters, on the simulated clock and in host
// seconds: the boot should take no longer than the two together and 0.1 s.

#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "support/ControlClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <unistd.h>

namespace
{
// User and system time of a running process, in seconds.
double CpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1.0;
    const QString text = QString::fromLatin1(stat.readAll());
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1.0;
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The heat-up wait the boot logged, in simulated milliseconds; -1 when it did not log one.
double HeatUpSimMs(const FirmwareProcess& process)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Took (\\d+)ms to heat up completely")).match(process.LogText());
    return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
}

void BM_BootToFirstTcpAnswer(benchmark::State& state)
{
    double cpuTotal = 0, heatUpSimTotal = 0, heatUpHostTotal = 0, wallTotal = 0;
    for (auto _ : state)
    {
        QTemporaryDir root;
        // Debug lines in the log, for the heat-up's own figure.
        QDir().mkpath(root.path() + QStringLiteral("/dev"));
        QFile params(root.path() + QStringLiteral("/dev/params.ini"));
        if (params.open(QIODevice::WriteOnly))
            params.write("[General]\nDEBUGLOGLEVEL=96\n");
        params.close();
        FirmwareProcess process(root.path());
        QElapsedTimer elapsed;
        elapsed.start();
        process.Start();
        bool answered = false;
        SCP answer;
        while (!answered && elapsed.elapsed() < 60000)
        {
            CommandClient client;
            answered = client.Connect("127.0.0.1", process.TcpPort()) &&
                       client.Send(QStringLiteral("POWER GET"), &answer);
            if (!answered)
                QThread::msleep(5);
        }
        const double wall = elapsed.elapsed() / 1000.0;
        state.SetIterationTime(wall);
        state.PauseTiming();
        const double cpu = CpuSeconds(process.ProcessId());
        const double scale =
            ControlClient::AskOnce(ControlClient::SocketPath(root.path()), R"({"op": "time.get"})")
                .value("scale")
                .toDouble(20.0);
        const double heatUpMs = HeatUpSimMs(process);
        if (!answered)
            state.SkipWithError("no answer");
        else if (heatUpMs < 0)
            state.SkipWithError("no heat-up figure in the log");
        wallTotal += wall;
        cpuTotal += cpu;
        heatUpSimTotal += heatUpMs / 1000.0;
        heatUpHostTotal += heatUpMs / 1000.0 / scale;
        process.Terminate();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["wall_s"] = wallTotal / n;
    state.counters["cpu_s"] = cpuTotal / n;
    state.counters["heatup_sim_s"] = heatUpSimTotal / n;
    state.counters["heatup_host_s"] = heatUpHostTotal / n;
    // Positive: the boot takes longer than its work and its wait allow.
    state.counters["over_goal_s"] = (wallTotal - cpuTotal - heatUpHostTotal) / n - 0.1;
}
BENCHMARK(BM_BootToFirstTcpAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
