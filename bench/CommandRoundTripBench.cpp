// One small command's round trip over loopback TCP against the running
// firmware (started on a temporary root for the benchmark).

#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace
{
struct Instrument
{
    // Declared first and so destroyed last: the client goes, then the process, and only then is
    // the directory they ran on removed.
    QTemporaryDir root;
    std::unique_ptr<FirmwareProcess> process;
    CommandClient client;
    bool ready = false;

    Instrument()
    {
        process = std::make_unique<FirmwareProcess>(root.path());
        // The port is asked for and the connection tried only once the boot has succeeded.
        ready = process->StartAndWaitForBoot() && client.Connect("127.0.0.1", process->TcpPort());
    }
};

Instrument& TheInstrument()
{
    // Booted on the first call and shared after it, as the library may call the benchmark function
    // several times while it settles the iteration count.
    static Instrument instrument;
    return instrument;
}

void BM_CommandRoundTrip(benchmark::State& state)
{
    Instrument& inst = TheInstrument();
    if (!inst.ready)
    {
        state.SkipWithError("firmware did not start");
        return;
    }
    SCP answer;
    for (auto _ : state)
    {
        if (!inst.client.Send(QStringLiteral("PARAM GET CALWHITETIMEOUT"), &answer))
        {
            state.SkipWithError("no answer");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond);
} // namespace
