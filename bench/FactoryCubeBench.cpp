// The factory reflectance cube brought to other wavelengths: 30 gray images
// of 326 x 244 pixels (79,544 curves of 30 points), through the store's
// interpolation (weights once per target wavelength, rows on 4 of OpenCV's
// threads) beside the plain loop that fits every pixel's curve on its own,
// as the per-curve interpolation does. Then one gray image read
// through the store's getters: pixel by pixel, or checked once and walked,
// and the table's entry per count.
#include "base/MathHelper.h"
#include "factory/FactoryDataManager.h"

#include "base/FileNames.h"
#include "image/Image.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include <cmath>
#include <vector>

namespace
{
constexpr uint32_t W = 326;
constexpr uint32_t H = 244;
constexpr int SLOTS = 30;

// Steps of 10 from 400 to 680 give 29 values, and 700 makes the 30 that SLOTS demands. 690 is left
// out, so the last gap is 20 wide.
DoubleVector Nominal()
{
    DoubleVector wls;
    for (int wl = 400; wl <= 680; wl += 10)
        wls << wl;
    wls << 700;
    return wls;
}

// Shifts each nominal wavelength by an amount that falls along the range: 400 becomes 401.5, 550
// (k = 15) stays, and 700 (k = 29) becomes 698.6. The order stays ascending. On the way back to
// the nominal set, 400 and 700 lie outside this range, so both ends are exercised too.
DoubleVector Actual()
{
    DoubleVector wls = Nominal();
    for (int k = 0; k < wls.size(); ++k)
        wls[k] += 1.5 - 0.1 * k;
    return wls;
}

std::vector<ZEL_Calibrated_Reflectance_Image> Cube()
{
    std::vector<ZEL_Calibrated_Reflectance_Image> cube;
    const DoubleVector wls = Nominal();
    for (int k = 0; k < SLOTS; ++k)
    {
        cube.emplace_back(W, H);
        ZEL_Calibrated_Reflectance_Image& image = cube.back();
        image.m_Width = W;
        image.m_Height = H;
        image.m_WaveLength = static_cast<uint32_t>(wls[k]);
        // The values stay between 10 and 70. Neighbouring slots differ by 0.2 in the sine's
        // argument, which makes each pixel's curve smooth, and the p term gives the pixels
        // different curves.
        for (uint32_t p = 0; p < W * H; ++p)
            image.SetImageData(p, 40 + 30 * std::sin(wls[k] / 50 + p * 1e-4));
    }
    return cube;
}

// Back and forth, so that the values stay those of a smooth curve.
void BM_InterpolateFactoryReflCube(benchmark::State& state)
{
    cv::setNumThreads(4);
    std::vector<ZEL_Calibrated_Reflectance_Image> cube = Cube();
    const DoubleVector nominal = Nominal(), actual = Actual();
    const DoubleVector factors(SLOTS, 1.0);
    bool forth = true;
    for (auto _ : state)
    {
        // The cube is both input and output, so each pass must start from the wavelengths the last
        // one left it at; the flag swaps source and target for that.
        FactoryDataManager::InterpolateFactoryReflCube(cube.data(), forth ? nominal : actual,
                                                       forth ? actual : nominal, factors);
        forth = !forth;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * W * H);
}
// Real time is measured because the work is spread over threads, and the CPU time of the calling
// thread alone would leave out the others' share.
BENCHMARK(BM_InterpolateFactoryReflCube)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainLoopPerPixelCurve(benchmark::State& state)
{
    std::vector<ZEL_Calibrated_Reflectance_Image> cube = Cube();
    const DoubleVector nominal = Nominal(), actual = Actual();
    bool forth = true;
    DoubleVector y(SLOTS);
    for (auto _ : state)
    {
        const DoubleVector& from = forth ? nominal : actual;
        const DoubleVector& to = forth ? actual : nominal;
        for (uint32_t p = 0; p < W * H; ++p)
        {
            // The whole curve is gathered before any slot is written, since every result may
            // depend on several of the old values and the cube is overwritten in place.
            for (int k = 0; k < SLOTS; ++k)
                y[k] = cube[k].GetImageData()[p];
            const DoubleVector r = InterpRefls(from, y, to, true, 0.001);
            for (int j = 0; j < SLOTS; ++j)
                cube[j].SetImageData(p, r[j]);
        }
        forth = !forth;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * W * H);
}
BENCHMARK(BM_PlainLoopPerPixelCurve)->Unit(benchmark::kMillisecond)->UseRealTime();

// A store on a root of its own, its plaque cube loaded from a file.
FactoryDataManager* StoreWithCube()
{
    // Static, so the directory outlasts every benchmark that shares the store and is removed at
    // program exit.
    static QTemporaryDir root;
    static FactoryDataManager* store = []
    {
        // The order matters from here: the root is set before FileNames builds paths from it, and
        // the file is complete before the first Instance() call, so that the store can find the
        // cube when it loads.
        qputenv("ZEL_ROOT", root.path().toLocal8Bit());
        QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
        // The file starts with a four-byte count of images, followed by the 30 serialised frames
        // in slot order.
        QByteArray bytes(4, '\0');
        PutFrameField<uint32_t>(reinterpret_cast<uint8_t*>(bytes.data()), SLOTS);
        QByteArray frame;
        for (const ZEL_Calibrated_Reflectance_Image& image : Cube())
        {
            image.GetFrame(frame);
            bytes += frame;
        }
        QFile file(FileNames::PathInVolume(fvFACTORY, FactoryDataManager::CAL_PLAQUE_CUBE_FILE));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        // Closing flushes QFile's buffer, so the store reads the whole file and not a part of it.
        file.close();
        return FactoryDataManager::Instance();
    }();
    return store;
}

void BM_ReflCubePixelEachChecked(benchmark::State& state)
{
    const FactoryDataManager* store = StoreWithCube();
    for (auto _ : state)
    {
        double sum = 0;
        // One getter call per pixel, 79,544 in a pass. The sum is the same as in the walk over the
        // pointer below, so the difference in time is the cost of the calls and their checks.
        for (uint32_t p = 0; p < W * H; ++p)
            sum += store->GetReflCubePixel(eFactoryCubeCalPlaqueReflCube, eFilterWheel550, p);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * W * H);
}
BENCHMARK(BM_ReflCubePixelEachChecked)->Unit(benchmark::kMicrosecond);

void BM_ReflCubePixelsCheckedOnce(benchmark::State& state)
{
    const FactoryDataManager* store = StoreWithCube();
    for (auto _ : state)
    {
        // Fetched inside the timed loop, so the single check for all W * H pixels counts towards
        // each pass.
        const double* pixels =
            store->GetReflCubePixels(eFactoryCubeCalPlaqueReflCube, eFilterWheel550, W * H);
        double sum = 0;
        for (uint32_t p = 0; p < W * H; ++p)
            sum += pixels[p];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * W * H);
}
BENCHMARK(BM_ReflCubePixelsCheckedOnce)->Unit(benchmark::kMicrosecond);

void BM_LUTValuePerPixel(benchmark::State& state)
{
    const FactoryDataManager* store = StoreWithCube();
    for (auto _ : state)
    {
        uint64_t sum = 0;
        // The mask wraps the index to 0 to 8191, so p = 8192 starts again at 0 and a pass walks
        // the range nearly ten times.
        for (uint32_t p = 0; p < W * H; ++p)
            sum += store->GetLUT_RGB_Value(eGREEN, p & 0x1FFF);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * W * H);
}
BENCHMARK(BM_LUTValuePerPixel)->Unit(benchmark::kMicrosecond);
} // namespace
