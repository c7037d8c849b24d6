// The simulated camera's frames of the head scene in the measurement's set-up:
// a 652 x 488 frame with the scene's map kept (every frame but the first after
// a change), and the map itself (made once per scene and pixel grid).
#include "sim/factory/SimFactory.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
SimFrameInputs Inputs()
{
    QString error;
    const std::shared_ptr<const SimScene> scene = SimScene::Make(
        QJsonObject{
            {"type", "head"}, {"slider", "MEAS"}, {"sample", "two"}, {"focus_bar", true}, {"blur_mm", 0.3}},
        &error);
    SimFrameInputs in = SimFactory::MeasurementInputs(scene, SimOptics::Knobs(), 550, true, 0.05);
    in.noise = true;
    return in;
}

void BM_HeadFrame(benchmark::State& state)
{
    SimFrameInputs in = Inputs();
    std::vector<uint16_t> frame(SimFactory::FRAME_WIDTH * SimFactory::FRAME_HEIGHT);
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
        const SimFrameInputs in = Inputs();
        benchmark::DoNotOptimize(SimFrameRenderer(in).Expected(0, 0));
    }
}
BENCHMARK(BM_HeadSceneMap)->Unit(benchmark::kMillisecond);
} // namespace
