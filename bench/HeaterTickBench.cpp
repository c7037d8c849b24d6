// The heater control tick on the simulated board, in process, beside its
// anchor: the one converter pass that the tick makes to read the
// temperatures. The rest of the tick (three duty writes, the bookkeeping)
// is the difference between the two.

#include "base/StartUp.h"
#include "instrument/HeaterManager.h"
#include "instrument/Temperature.h"
#include "sim/board/SimBoard.h"
#include "sim/board/chips/SimThermal.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace
{
void BM_ConverterPass(benchmark::State& state)
{
    double temperatures[4];
    for (auto _ : state)
    {
        Temperature::Instance()->GetAllTemperatures(temperatures);
        benchmark::DoNotOptimize(temperatures);
    }
}
BENCHMARK(BM_ConverterPass);

void BM_HeaterTick(benchmark::State& state)
{
    HeaterManager* heaters = HeaterManager::Instance();
    for (auto _ : state)
        heaters->OnTimer();
}
BENCHMARK(BM_HeaterTick);
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root;
    qputenv("ZEL_ROOT", root.path().toUtf8());
    qputenv("ZEL_PLATFORM", "sim");
    QCoreApplication app(argc, argv);
    StartUp::RegisterMetaTypes();
    SimBoard::Start();
    // One lamp per regulation level, so every tick writes three duty cycles.
    SimThermal& thermal = SimBoard::Chip<SimThermal>("thermal");
    const double held[] = {45.5, 47.0, 48.3};
    for (int lamp = 1; lamp <= 3; ++lamp)
        thermal.Apply(QJsonObject{{"lamp", lamp}, {"temperature", held[lamp - 1]}, {"hold", true}});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SimBoard::Stop();
    return 0;
}
