// Full 652 x 488 frames through the sensor driver, the grabber and the raw
// frame's fill, on the simulated camera at the default time scale (20 ms
// exposures), beside the plain copy of the same frame. The CPU time per
// frame against the real time shows that the wait for a frame spins no core.
#include "drivers/Camera.h"
#include "drivers/FrameGrabber.h"
#include "image/ImageHelper.h"
#include "sim/board/SimBoard.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
constexpr uint16_t W = 652;
constexpr uint16_t H = 488;

// The pixels are a fixed pattern, so every run handles the same data. The mask clears the low four
// bits, which leaves multiples of 16 up to 0xFFF0: i = 1 gives 0x79B0 and i = 2 gives 0xF360.
std::vector<uint16_t> SourceFrame()
{
    std::vector<uint16_t> pixels(static_cast<size_t>(W) * H);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint16_t>((i * 2654435761u) & 0xFFF0);
    return pixels;
}

void BM_MemcpyFrame(benchmark::State& state)
{
    const std::vector<uint16_t> source = SourceFrame();
    std::vector<uint16_t> target(source.size());
    for (auto _ : state)
    {
        std::memcpy(target.data(), source.data(), source.size() * 2);
        // Together these two calls make the compiler assume that the target is read, so it cannot
        // drop a copy whose result nothing here uses.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H * 2);
}
BENCHMARK(BM_MemcpyFrame);

void BM_SetRawImage(benchmark::State& state)
{
    const std::vector<uint16_t> source = SourceFrame();
    // Built once before the loop, so the timing covers the fill and not the frame's construction.
    ZEL_Camera_Raw_Image frame(W, H);
    for (auto _ : state)
    {
        frame.SetRawImage(source.data(), W, H, 0, 0, W, H, 0.02f, eFilterWheelOPEN, false);
        benchmark::DoNotOptimize(frame.GetImageData());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H * 2);
}
BENCHMARK(BM_SetRawImage);

void BM_FrameSerialisation(benchmark::State& state)
{
    const std::vector<uint16_t> source = SourceFrame();
    ZEL_Camera_Raw_Image frame(W, H);
    frame.SetRawImage(source.data(), W, H, 0, 0, W, H, 0.02f, eFilterWheelOPEN, false);
    QByteArray bytes;
    for (auto _ : state)
    {
        frame.GetFrame(bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    // Counts the pixel bytes alone, 652 * 488 * 2 = 636352 per iteration, so the rate compares
    // directly with the plain copy's.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H * 2);
}
BENCHMARK(BM_FrameSerialisation);

void BM_FullFrameAcquisition(benchmark::State& state)
{
    QTemporaryDir root;
    // Set before the board starts, so that code reading ZEL_ROOT from here on gets the temporary
    // directory.
    qputenv("ZEL_ROOT", root.path().toLocal8Bit());
    SimBoard::Start();
    {
        // These two live in an inner scope so that, after the loop, they are destroyed before
        // SimBoard::Stop() runs.
        Camera camera;
        FrameGrabber grabber;
        if (camera.Init() < 0)
        {
            state.SkipWithError("camera did not initialise");
            return;
        }
        camera.SetBinSkip(4);
        grabber.Init();
        if (grabber.SetBorders(W, H) < 0)
        {
            state.SkipWithError("grabber did not configure");
            return;
        }
        // The same exposure as the 0.02 s passed to AcquireImage, here in microseconds.
        grabber.SetExposureUs(20000);
        ZEL_Camera_Raw_Image frame(W, H);
        for (auto _ : state)
        {
            double actual = 0.0;
            void* buffer = nullptr;
            // The grab runs only after a successful acquire, since || stops at the first negative
            // result.
            if (camera.AcquireImage(0.02, &actual) < 0 || grabber.Grab(&buffer) < 0)
            {
                state.SkipWithError("no frame");
                break;
            }
            frame.SetRawImage(static_cast<const uint16_t*>(buffer), W, H, 0, 0, W, H,
                              static_cast<float>(actual), eFilterWheelOPEN, false);
        }
        state.counters["frames_per_s"] =
            benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    }
    SimBoard::Stop();
}
// Real time decides the iteration count and the frames_per_s rate, because CPU time would miss the
// wait for each exposure. At 20 ms or more per frame, two seconds hold about 100 frames at most.
BENCHMARK(BM_FullFrameAcquisition)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace
