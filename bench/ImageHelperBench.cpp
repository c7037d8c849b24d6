// A full 688 x 502 frame through the grayscale conversion and the per-colour
// average, each beside OpenCV doing comparable work on the same pixels in the
// same run: cvtColor's Bayer-to-gray, and cv::mean over the two Bayer rows
// seen as two-channel planes (the same four colour means).
#include "image/ImageHelper.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

namespace
{
constexpr uint32_t W = 688;
constexpr uint32_t H = 502;

// The default-sized images read their capacity from the parameters, which
// live under an installation root.
void EnsureRoot()
{
    static std::unique_ptr<QTemporaryDir> root;
    if (root)
        return;
    root = std::make_unique<QTemporaryDir>();
    qputenv("ZEL_ROOT", root->path().toLocal8Bit());
}

void Fill(CameraRawFrame& frame, uint32_t waveLength)
{
    frame.m_Width = W;
    frame.m_Height = H;
    frame.m_WaveLength = waveLength;
    uint16_t* p = frame.GetImageData();
    for (uint32_t i = 0; i < W * H; ++i)
        p[i] = static_cast<uint16_t>((i * 2654435761u >> 9) & 0x0FFF);
}

cv::Mat View(CameraRawFrame& frame)
{
    return cv::Mat(static_cast<int>(H), static_cast<int>(W), CV_16UC1, frame.GetImageData());
}

void BM_ConvertFullRawFrameToGrayscale(benchmark::State& state)
{
    EnsureRoot();
    CameraRawFrame raw(W, H);
    Fill(raw, static_cast<uint32_t>(state.range(0)));
    GrayscaleImage gray;
    for (auto _ : state)
    {
        ConvertFullRawFrameToGenericGrayscale(raw, gray);
        benchmark::DoNotOptimize(gray.GetImageData());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (W / 2) * (H / 2));
}
// 550 nm (green mean) and 690 nm (all colours): the two costliest bands.
BENCHMARK(BM_ConvertFullRawFrameToGrayscale)->Arg(550)->Arg(690)->Unit(benchmark::kMicrosecond);

void BM_OpenCV_BayerToGray(benchmark::State& state)
{
    CameraRawFrame raw(W, H);
    Fill(raw, 550);
    const cv::Mat bayer = View(raw);
    cv::Mat gray;
    for (auto _ : state)
    {
        cv::cvtColor(bayer, gray, cv::COLOR_BayerGR2GRAY);
        benchmark::DoNotOptimize(gray.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (W / 2) * (H / 2));
}
BENCHMARK(BM_OpenCV_BayerToGray)->Unit(benchmark::kMicrosecond);

void BM_CalculateAvgColorsRawFrame(benchmark::State& state)
{
    CameraRawFrame raw(W, H);
    Fill(raw, 550);
    const PixelsInROI_Grayscale_Vector all =
        ConvertGrayRect_ToGrayROI(W / 2, QRect(QPoint(0, 0), QPoint(W / 2 - 1, H / 2 - 1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CalculateAvgColorsRawFrame(raw, all));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * all.size());
}
BENCHMARK(BM_CalculateAvgColorsRawFrame)->Unit(benchmark::kMicrosecond);

void BM_FindAveragePixelsCenter(benchmark::State& state)
{
    CameraRawFrame raw(W, H);
    Fill(raw, 550);
    for (auto _ : state)
        benchmark::DoNotOptimize(FindAveragePixelsCenter(raw));
}
BENCHMARK(BM_FindAveragePixelsCenter)->Unit(benchmark::kMicrosecond);

void BM_OpenCV_MeanPerColour(benchmark::State& state)
{
    CameraRawFrame raw(W, H);
    Fill(raw, 550);
    // Even rows as (green 1, red) pairs, odd rows as (blue, green 2) pairs.
    const size_t rowBytes = W * sizeof(uint16_t);
    const cv::Mat upper(static_cast<int>(H / 2), static_cast<int>(W / 2), CV_16UC2, raw.GetImageData(),
                        2 * rowBytes);
    const cv::Mat lower(static_cast<int>(H / 2), static_cast<int>(W / 2), CV_16UC2, raw.GetImageData() + W,
                        2 * rowBytes);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(cv::mean(upper));
        benchmark::DoNotOptimize(cv::mean(lower));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (W / 2) * (H / 2));
}
BENCHMARK(BM_OpenCV_MeanPerColour)->Unit(benchmark::kMicrosecond);
} // namespace
