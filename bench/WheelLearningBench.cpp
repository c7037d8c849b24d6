// The learning's brightness sum over the centre 20 x 20 pixels of a full
// 652 x 488 frame, beside cv::sum over the same square seen as a 16-bit
// matrix (it sums every pixel, without the cell weighting).
#include "camera/WheelLearning.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace
{
constexpr uint32_t W = 652;
constexpr uint32_t H = 488;

CameraRawFrame& Frame()
{
    static CameraRawFrame frame = []
    {
        CameraRawFrame f(W, H);
        f.m_Width = W;
        f.m_Height = H;
        uint16_t* p = f.GetImageData();
        for (uint32_t i = 0; i < W * H; ++i)
            p[i] = static_cast<uint16_t>((i * 2654435761u >> 9) & 0x0FFF);
        return f;
    }();
    return frame;
}

void BM_ImageIntensity(benchmark::State& state)
{
    const CameraRawFrame& frame = Frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(WheelLearning::ImageIntensity(frame));
}
BENCHMARK(BM_ImageIntensity);

void BM_CvSumOfTheSquare(benchmark::State& state)
{
    CameraRawFrame& frame = Frame();
    const cv::Mat all(H, W, CV_16UC1, frame.GetImageData());
    const cv::Mat square = all(cv::Rect(W / 2 - 10, H / 2 - 10, 20, 20));
    for (auto _ : state)
        benchmark::DoNotOptimize(cv::sum(square)[0]);
}
BENCHMARK(BM_CvSumOfTheSquare);
} // namespace
