// Selecting a gain and offset set on the simulated camera: the set the
// sensor already holds writes nothing, while switching between two sets
// writes eight registers of 10 ms each (the anchor). The counter
// "writes_per_select" comes from the sensor's bus trace.

#include "camera/CameraManager.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimWorld.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace
{
CameraManager* SetUpCamera()
{
    static CameraManager* manager = []
    {
        SimBoard::Start();
        CameraManager* m = CameraManager::Instance();
        m->ReInitialize();
        // The measurement set differs from the preview set in one gain.
        m->SetRedGainMeasure(12);
        return m;
    }();
    return manager;
}

void CountWrites(benchmark::State& state, uint64_t since, int64_t selections)
{
    const size_t writes = SimBoard::World().TraceSince(since, QStringLiteral("i2c")).size();
    state.counters["writes_per_select"] = static_cast<double>(writes) / static_cast<double>(selections);
}

void BM_SelectTheSetInForce(benchmark::State& state)
{
    CameraManager* camera = SetUpCamera();
    camera->PrepareCameraForPreview();
    const uint64_t since = SimBoard::World().LastTraceSeq();
    for (auto _ : state)
        camera->PrepareCameraForPreview();
    CountWrites(state, since, state.iterations());
}
BENCHMARK(BM_SelectTheSetInForce);

// The anchor: every selection changes the set.
void BM_SelectAlternatingSets(benchmark::State& state)
{
    CameraManager* camera = SetUpCamera();
    const uint64_t since = SimBoard::World().LastTraceSeq();
    for (auto _ : state)
    {
        camera->PrepareCameraForMeas();
        camera->PrepareCameraForPreview();
    }
    CountWrites(state, since, 2 * state.iterations());
}
// Few iterations: the trace keeps the latest 20000 events.
BENCHMARK(BM_SelectAlternatingSets)->Iterations(100);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    qputenv("ZEL_ROOT", root.path().toLocal8Bit());
    qputenv("ZEL_PLATFORM", "sim");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SimBoard::Stop();
    return 0;
}
