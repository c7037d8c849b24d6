// The simulated camera's frames of the head scene: a 652 x 488 frame with the
// scene's map kept (every frame but the first after a change), and the map
// itself (made once per scene and pixel grid).
#include "sim/board/chips/SimFrameRenderer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
SimFrameInputs Inputs(const QJsonObject& scene)
{
    QString error;
    SimFrameInputs in;
    in.sensor.answering = in.sensor.configured = in.sensor.running = true;
    in.sensor.arrayWidth = in.sensor.width = 2608;
    in.sensor.arrayHeight = in.sensor.height = 1952;
    in.sensor.factor = 4;
    in.sensor.gain.fill(16);
    in.sensor.offset = {41, 39, 46, 39};
    in.sensor.exposureS = 0.05;
    in.white.fill(0.35);
    in.slotWavelength = 550;
    in.scene = SimScene::Make(scene, &error);
    in.formatWidth = 652;
    in.formatHeight = 488;
    return in;
}

const QJsonObject TWO_COLOURS{
    {"type", "head"}, {"slider", "MEAS"}, {"sample", "two"}, {"focus_bar", true}, {"blur_mm", 0.3}};

void BM_HeadFrame(benchmark::State& state)
{
    SimFrameInputs in = Inputs(TWO_COLOURS);
    std::vector<uint16_t> frame(652 * 488);
    for (auto _ : state)
    {
        in.seed += 1;
        SimFrameRenderer(in).Render(frame.data());
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_HeadFrame)->Unit(benchmark::kMillisecond);

void BM_HeadSceneMap(benchmark::State& state)
{
    for (auto _ : state)
    {
        SimFrameInputs in = Inputs(TWO_COLOURS);
        benchmark::DoNotOptimize(SimFrameRenderer(in).Expected(0, 0));
    }
}
BENCHMARK(BM_HeadSceneMap)->Unit(benchmark::kMillisecond);
} // namespace
