// Reflectance to XYZ and XYZ to L*a*b* under D65_10: over a million spectra held one after
// another, and over a reflectance image held as one plane per band (the pipeline's layout),
// where each pixel's spectrum is gathered across the planes.

#include "ColorMath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr size_t kSpectra = 1000000;
constexpr int kPlaneWidth = 1296; // half-resolution frame of the 5 MP sensor
constexpr int kPlaneHeight = 972;

std::vector<double> MakeSpectra(size_t n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> level(2.0, 90.0), centre(400.0, 700.0), width(20.0, 120.0);
    std::vector<double> s(n * NUM_REFLS);
    for (size_t k = 0; k < n; ++k)
    {
        const double base = level(rng), peak = level(rng), c = centre(rng), w = width(rng);
        for (int i = 0; i < NUM_REFLS; ++i)
        {
            const double x = (400.0 + 10.0 * i - c) / w;
            s[k * NUM_REFLS + i] = base + (peak - base) * std::exp(-x * x);
        }
    }
    return s;
}

const std::vector<double>& Spectra()
{
    static const std::vector<double> s = MakeSpectra(kSpectra);
    return s;
}

void BM_ReflToXYZ(benchmark::State& state)
{
    const std::vector<double>& s = Spectra();
    for (auto _ : state)
        for (size_t k = 0; k < kSpectra; ++k)
        {
            XYZCOORD xyz;
            ColorMath_ReflToXYZ(&s[k * NUM_REFLS], D65_10, &xyz);
            benchmark::DoNotOptimize(xyz);
        }
    state.SetItemsProcessed(state.iterations() * kSpectra);
}
BENCHMARK(BM_ReflToXYZ)->Unit(benchmark::kMillisecond);

void BM_ReflToXYZThenLab(benchmark::State& state)
{
    const std::vector<double>& s = Spectra();
    for (auto _ : state)
        for (size_t k = 0; k < kSpectra; ++k)
        {
            XYZCOORD xyz;
            CIELABCOORD lab;
            ColorMath_ReflToXYZ(&s[k * NUM_REFLS], D65_10, &xyz);
            ColorMath_XYZToCIELab(&xyz, D65_10, &lab);
            benchmark::DoNotOptimize(lab);
        }
    state.SetItemsProcessed(state.iterations() * kSpectra);
}
BENCHMARK(BM_ReflToXYZThenLab)->Unit(benchmark::kMillisecond);

std::vector<XYZCOORD> MakeXYZ()
{
    const std::vector<double>& s = Spectra();
    std::vector<XYZCOORD> xyz(kSpectra);
    for (size_t k = 0; k < kSpectra; ++k)
        ColorMath_ReflToXYZ(&s[k * NUM_REFLS], D65_10, &xyz[k]);
    return xyz;
}

void BM_XYZToLab(benchmark::State& state)
{
    const std::vector<XYZCOORD> xyz = MakeXYZ();
    for (auto _ : state)
        for (size_t k = 0; k < kSpectra; ++k)
        {
            CIELABCOORD lab;
            ColorMath_XYZToCIELab(&xyz[k], D65_10, &lab);
            benchmark::DoNotOptimize(lab);
        }
    state.SetItemsProcessed(state.iterations() * kSpectra);
}
BENCHMARK(BM_XYZToLab)->Unit(benchmark::kMillisecond);

// The floor for the L*a*b* conversion: its three cube roots.
void BM_ThreeCubeRoots(benchmark::State& state)
{
    const std::vector<XYZCOORD> xyz = MakeXYZ();
    for (auto _ : state)
        for (size_t k = 0; k < kSpectra; ++k)
        {
            double r[3] = {std::cbrt(xyz[k].X / 94.811), std::cbrt(xyz[k].Y / 100.0),
                           std::cbrt(xyz[k].Z / 107.304)};
            benchmark::DoNotOptimize(r);
        }
    state.SetItemsProcessed(state.iterations() * kSpectra);
}
BENCHMARK(BM_ThreeCubeRoots)->Unit(benchmark::kMillisecond);

void BM_ImagePlaneBandByBand(benchmark::State& state)
{
    const size_t pixels = size_t(kPlaneWidth) * kPlaneHeight;
    std::vector<std::vector<double>> planes(NUM_REFLS, std::vector<double>(pixels));
    {
        const std::vector<double>& s = Spectra();
        for (size_t p = 0; p < pixels; ++p)
            for (int i = 0; i < NUM_REFLS; ++i)
                planes[i][p] = s[(p % kSpectra) * NUM_REFLS + i];
    }
    std::vector<CIELABCOORD> out(pixels);
    for (auto _ : state)
    {
        for (size_t p = 0; p < pixels; ++p)
        {
            double refl[NUM_REFLS];
            for (int i = 0; i < NUM_REFLS; ++i)
                refl[i] = planes[i][p];
            XYZCOORD xyz;
            ColorMath_ReflToXYZ(refl, D65_10, &xyz);
            ColorMath_XYZToCIELab(&xyz, D65_10, &out[p]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_ImagePlaneBandByBand)->Unit(benchmark::kMillisecond);

} // namespace
