// Reflectance to XYZ and XYZ to L*a*b* under D65_10: over a million spectra held one after
// another, and over a reflectance image held as one plane per band (the pipeline's layout),
// where each pixel's spectrum is gathered across the planes.

#include "ColorMath.h"
#include "ColorMathPlanes.h"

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

// Reflectance to L*a*b* over the first range(0) spectra: 2048 of them stay in the core's cache
// and show the cost of the arithmetic; a million stream from memory, whose bandwidth (about
// 7 GB/s for one core here, 28 M spectra/s) then bounds every method alike.

// The plain loop over the same tables: the integration and the CIELAB formulas written out,
// with the library's cube root call. The goal is three times its rate.
void BM_PlainLoopReflToLab(benchmark::State& state)
{
    const std::vector<double>& s = Spectra();
    const size_t count = size_t(state.range(0));
    const XYZ_WEIGHTS_T& w = pILLOBS_TABLE[D65_10];
    const XYZN_T& n = pXYZN[D65_10];
    const double Xn = n.XWeightSum, Yn = n.YWeightSum, Zn = n.ZWeightSum;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 0.137931034; };
    std::vector<CIELABCOORD> out(count);
    for (auto _ : state)
    {
        for (size_t k = 0; k < count; ++k)
        {
            const double* r = &s[k * NUM_REFLS];
            double x = 0, y = 0, z = 0;
            for (int i = 0; i < NUM_REFLS; ++i)
            {
                x += w.XWeight[i] * r[i];
                y += w.YWeight[i] * r[i];
                z += w.ZWeight[i] * r[i];
            }
            const double q = y / 100000.0 / Yn, fy = f(q);
            out[k].L = q > 0.008856 ? 116.0 * fy - 16.0 : 903.292 * q;
            out[k].a = 500.0 * (f(x / 100000.0 / Xn) - fy);
            out[k].b = 200.0 * (fy - f(z / 100000.0 / Zn));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PlainLoopReflToLab)->Arg(2048)->Arg(kSpectra)->Unit(benchmark::kMicrosecond);

// The library's exact path, one spectrum per call.
void BM_ExactReflToLab(benchmark::State& state)
{
    const std::vector<double>& s = Spectra();
    const size_t count = size_t(state.range(0));
    std::vector<CIELABCOORD> out(count);
    for (auto _ : state)
    {
        for (size_t k = 0; k < count; ++k)
            ColorMath_ReflToCIELAB(&s[k * NUM_REFLS], D65_10, &out[k]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ExactReflToLab)->Arg(2048)->Arg(kSpectra)->Unit(benchmark::kMicrosecond);

// The block path over the same spectra.
void BM_ReflsToLab(benchmark::State& state)
{
    const std::vector<double>& s = Spectra();
    const size_t count = size_t(state.range(0));
    std::vector<CIELABCOORD> out(count);
    for (auto _ : state)
    {
        ColorMath_ReflsToCIELab(s.data(), count, D65_10, out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReflsToLab)->Arg(2048)->Arg(kSpectra)->Unit(benchmark::kMicrosecond);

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

// The block path over the planes themselves.
void BM_ImagePlanesToLab(benchmark::State& state)
{
    const size_t pixels = size_t(kPlaneWidth) * kPlaneHeight;
    std::vector<std::vector<double>> planes(NUM_REFLS, std::vector<double>(pixels));
    const double* bands[NUM_REFLS];
    {
        const std::vector<double>& s = Spectra();
        for (int i = 0; i < NUM_REFLS; ++i)
        {
            for (size_t p = 0; p < pixels; ++p)
                planes[i][p] = s[(p % kSpectra) * NUM_REFLS + i];
            bands[i] = planes[i].data();
        }
    }
    std::vector<CIELABCOORD> out(pixels);
    for (auto _ : state)
    {
        ColorMath_ReflPlanesToCIELab(bands, pixels, D65_10, out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_ImagePlanesToLab)->Unit(benchmark::kMillisecond);

} // namespace
