// A fresh firmware process on a fresh root, from its start to the first
// answer over TCP, on the default time scale with the heaters starting warm.

#include "blackbox/FirmwareProcess.h"
#include "client/ZelTestClient.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

namespace
{
void BM_BootToFirstTcpAnswer(benchmark::State& state)
{
    for (auto _ : state)
    {
        QTemporaryDir root;
        FirmwareProcess process(root.path());
        QElapsedTimer elapsed;
        elapsed.start();
        process.Start();
        bool answered = false;
        SCP answer;
        while (!answered && elapsed.elapsed() < 60000)
        {
            ZelTestClient client;
            answered = client.Connect("127.0.0.1", process.TcpPort()) &&
                       client.Send(QStringLiteral("POWER GET"), &answer);
            if (!answered)
                QThread::msleep(5);
        }
        state.SetIterationTime(elapsed.elapsed() / 1000.0);
        if (!answered)
            state.SkipWithError("no answer");
        state.PauseTiming();
        process.Terminate();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BootToFirstTcpAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
