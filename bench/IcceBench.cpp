// The colour engine's dominant colours over a 164 x 164 region (26,896 pixels) holding 25
// colours, so that the run extracts 25 candidates; the windows of those candidates beside
// a plain recount of every widening step; the normal-map factor over a half-resolution
// frame beside the angle form it replaces.

#include "ICCE_Internal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr uint32_t kSide = 164;
// Serves both as the number of hues in the region and as the capacity of the bounds array in
// BM_DominantColours, so the two must stay equal for every colour to have a slot.
constexpr int kColours = 25;

struct Region
{
    std::vector<LCH_Pixel> pixels;
    std::vector<int32_t> roi;
};

// 25 hues 14.4 degrees apart, L* alternating 40 and 60, with a little noise.
const Region& ManyColours()
{
    // Built once, on the first call, from a fixed seed, so the benchmarks here share the same
    // pixels and their times can be compared.
    static const Region region = []
    {
        Region r;
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0.0, 0.3);
        const size_t n = static_cast<size_t>(kSide) * kSide;
        for (size_t i = 0; i < n; ++i)
        {
            // Splits the index range into 25 consecutive runs of 1075 or 1076 pixels: 26896 / 25 =
            // 1075.84, so index 1075 still gives colour 0, 1076 gives 1 and the last, 26895, gives
            // 24.
            const int colour = static_cast<int>(i * kColours / n);
            // fmod keeps the sign of its dividend, so 360 is added first to keep the hue from
            // going negative. The offset of 5 puts the clusters at 5 to 350.6 degrees, so that
            // none straddles the wrap at 0.
            const double h = std::fmod(colour * 14.4 + 5.0 + noise(rng) * 0.5 + 360.0, 360.0);
            r.pixels.push_back({(colour % 2 ? 60.0 : 40.0) + noise(rng), 40.0 + noise(rng), h});
            r.roi.push_back(static_cast<int32_t>(i));
        }
        return r;
    }();
    return region;
}

// The L* and C* of each candidate's pixels, as the extraction hands them to the windows.
const std::vector<std::pair<std::vector<double>, std::vector<double>>>& CandidatePixels()
{
    // The extraction runs once, while this static is built. The window benchmarks fetch the lists
    // before their timed loops, so its cost stays out of their figures.
    static const auto lists = []
    {
        ICCE_Init();
        const Region& r = ManyColours();
        std::vector<ICCE_Candidate> candidates;
        ICCE_ComputeCandidates(r.pixels.data(), kSide, kSide, r.roi.data(),
                               static_cast<int32_t>(r.roi.size()), 25, candidates);
        std::vector<std::pair<std::vector<double>, std::vector<double>>> out;
        for (const ICCE_Candidate& c : candidates)
        {
            std::vector<double> L, C;
            for (const LCH_Pixel& p : r.pixels)
            {
                // A hue interval with hmin not below hmax runs through 0: from 350 to 10, both 355
                // and 5 are inside and 180 is not. The hue ends are exclusive, while the L and C
                // ends below are inclusive.
                const bool inHue = c.bounds.hmin < c.bounds.hmax
                                       ? (c.bounds.hmin < p.h && p.h < c.bounds.hmax)
                                       : (p.h > c.bounds.hmin || p.h < c.bounds.hmax);
                if (inHue && c.bounds.Lmin <= p.L && p.L <= c.bounds.Lmax && c.bounds.Cmin <= p.C &&
                    p.C <= c.bounds.Cmax)
                {
                    // L and C are pushed as a pair, so one index names the same pixel in both
                    // lists. PlainWindows depends on this when it picks C[i] by testing L[i].
                    L.push_back(p.L);
                    C.push_back(p.C);
                }
            }
            out.emplace_back(L, C);
        }
        return out;
    }();
    return lists;
}

// Costs a full pass over v on every call, which makes each widening step in PlainWindows linear in
// the number of pixels.
size_t CountPlain(const std::vector<double>& v, double lower, double upper)
{
    size_t n = 0;
    for (double x : v)
        n += counthelper(x, lower, upper);
    return n;
}

// The windows with a plain count of all values at every step.
void PlainWindows(const std::vector<double>& L, const std::vector<double>& C, double out[4])
{
    // Coefficients with the highest power first: the vertex formula below takes fit[0] as the
    // quadratic term and fit[1] as the linear one.
    std::vector<double> fit(3, 0.0);
    ICCE_FitLvC(L.data(), static_cast<int32_t>(L.size()), C.data(), static_cast<int32_t>(C.size()), fit);
    std::vector<double> sorted(L);
    std::sort(sorted.begin(), sorted.end());
    const double N = static_cast<double>(L.size());
    // The 75 % and 95 % ranks of the sorted L: with 1076 values, indices 807 and 1022. L must not
    // be empty, because even index 0 needs a value.
    const double lo = sorted[static_cast<size_t>(static_cast<float>(L.size()) * 0.75f)];
    const double hi = sorted[static_cast<size_t>(static_cast<float>(L.size()) * 0.95f)];
    double minL = lo, maxL = hi, x0 = (lo + hi) * 0.5;
    // Only a parabola that opens downward has a peak to centre on; otherwise the window stays lo
    // to hi with x0 midway. The peak is clamped to that range: fit[0] = -0.01 and fit[1] = 1 put
    // it at 50, which becomes 40.5 when hi is 40.5.
    if (fit[0] < 0)
    {
        x0 = std::min(std::max(-fit[1] / fit[0] * 0.5, lo), hi);
        minL = x0 - 0.5;
        maxL = x0 + 0.5;
        // Widens by 1 on both sides until half the values are inside. The limit is tested before
        // each step, so from x0 - 9.5 one more step is taken and the widest window is x0 - 10.5 to
        // x0 + 10.5, after ten steps.
        while (CountPlain(L, minL, maxL) / N < 0.5 && minL > x0 - 10.0)
        {
            minL -= 1.0;
            maxL += 1.0;
        }
    }
    double C0 = 0.0;
    ICCE_PolyVal(fit, x0, C0);
    std::vector<double> Cs;
    for (size_t i = 0; i < L.size(); ++i)
        if (counthelper(L[i], minL, maxL))
            Cs.push_back(C[i]);
    // The window reaches four times as far above C0 as below, and steps of 0.4 and 1.6 keep that
    // ratio. At most 23 steps run, ending at C0 - 10.2 and C0 + 40.8. With no C values the
    // starting window stands, and the emptiness test comes first so that nothing is divided by
    // zero.
    double minC = C0 - 1.0, maxC = C0 + 4.0;
    while (!Cs.empty() && CountPlain(Cs, minC, maxC) / static_cast<double>(Cs.size()) < 0.5 &&
           minC > C0 - 10.0)
    {
        minC -= 0.4;
        maxC += 1.6;
    }
    // The order is min L, max L, min C, max C. ICCE_ComputeLvCThresholds takes each maximum before
    // its minimum, hence the swapped addresses at its calls.
    out[0] = minL;
    out[1] = maxL;
    out[2] = minC;
    out[3] = maxC;
}

void BM_DominantColours(benchmark::State& state)
{
    ICCE_Init();
    const Region& r = ManyColours();
    std::vector<int32_t> out(r.roi.size());
    int32_t found = 0;
    for (auto _ : state)
    {
        LCH_Bounds bounds[kColours];
        ICCE_ComputeDominantHues(r.pixels.data(), kSide, kSide, r.roi.data(),
                                 static_cast<int32_t>(r.roi.size()), kColours, &found, bounds);
        // The extraction gets null image and region pointers, so it must follow the dominant-hue
        // call, which supplies found and the bounds. Each colour overwrites out.
        for (int32_t k = 0; k < found; ++k)
        {
            int32_t length = 0;
            double scale = 0;
            ICCE_DominantColorExtract(nullptr, 0, 0, nullptr, static_cast<int32_t>(r.roi.size()), bounds[k],
                                      out.data(), &length, &scale);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["colours"] = found;
}
BENCHMARK(BM_DominantColours)->Unit(benchmark::kMillisecond);

void BM_Windows(benchmark::State& state)
{
    const auto& lists = CandidatePixels();
    for (auto _ : state)
        for (const auto& [L, C] : lists)
        {
            double w[4];
            ICCE_ComputeLvCThresholds(L.data(), static_cast<int32_t>(L.size()), C.data(),
                                      static_cast<int32_t>(C.size()), &w[1], &w[0], &w[3], &w[2]);
            benchmark::DoNotOptimize(w);
        }
    state.counters["candidates"] = static_cast<double>(lists.size());
}
BENCHMARK(BM_Windows)->Unit(benchmark::kMillisecond);

void BM_WindowsPlainCount(benchmark::State& state)
{
    const auto& lists = CandidatePixels();
    // Compares both forms outside the timed loop. The comparison is exact, so even a reordering of
    // the floating-point steps in PlainWindows can make it fail.
    for (const auto& [L, C] : lists)
    {
        double a[4], b[4];
        PlainWindows(L, C, a);
        ICCE_ComputeLvCThresholds(L.data(), static_cast<int32_t>(L.size()), C.data(),
                                  static_cast<int32_t>(C.size()), &b[1], &b[0], &b[3], &b[2]);
        if (!std::equal(a, a + 4, b))
            state.SkipWithError("the plain count gives other windows");
    }
    for (auto _ : state)
        for (const auto& [L, C] : lists)
        {
            double w[4];
            PlainWindows(L, C, w);
            benchmark::DoNotOptimize(w);
        }
}
BENCHMARK(BM_WindowsPlainCount)->Unit(benchmark::kMillisecond);

constexpr uint32_t kMapWidth = 1296, kMapHeight = 972;

// The records point into the heap buffers of images. Moving a Maps keeps those buffers and the
// pointers valid; a copy's records would still point at the source's images.
struct Maps
{
    std::vector<double> images[3];
    NormalMap_Image records[3];
    double cal[3] = {1.0, 1.1, 0.9};
};

const Maps& NormalMaps()
{
    static Maps maps = []
    {
        Maps m;
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> level(0.1, 1.0);
        // Three lights evenly spaced around the axis give independent directions, so the
        // determinant AngleForm divides by is not zero: about 0.92 at 45 degrees.
        const double azimuth[3] = {0.0, 120.0, 240.0};
        for (int k = 0; k < 3; ++k)
        {
            m.images[k].resize(static_cast<size_t>(kMapWidth) * kMapHeight);
            for (double& v : m.images[k])
                v = level(rng);
        }
        for (int k = 0; k < 3; ++k)
            m.records[k] = {45.0, azimuth[k], kMapWidth, kMapHeight, m.images[k].data()};
        return m;
    }();
    return maps;
}

// The factor from the normal's angles (atan2 of the solved vector), pixel by pixel.
void AngleForm(const Maps& m, std::vector<double>& factor)
{
    double light[3][3];
    for (int k = 0; k < 3; ++k)
    {
        const double t = m.records[k].PolarAngle * 0.017453292519943295;
        const double p = m.records[k].AzimuthAngle * 0.017453292519943295;
        light[k][0] = std::sin(t) * std::cos(p);
        light[k][1] = std::sin(t) * std::sin(p);
        light[k][2] = std::cos(t);
    }
    // Cramer's rule for Lt g = I, one pixel at a time.
    auto det = [](const double a[3][3])
    {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(light);
    const double sum = m.cal[0] + m.cal[1] + m.cal[2];
    // The length of factor sets the number of pixels, so it must not exceed that of the images.
    for (size_t i = 0; i < factor.size(); ++i)
    {
        double g[3];
        for (int c = 0; c < 3; ++c)
        {
            double a[3][3];
            // Column c of the light matrix is replaced by this pixel's three levels; that
            // determinant over d is component c of the normal.
            for (int r = 0; r < 3; ++r)
                for (int q = 0; q < 3; ++q)
                    a[r][q] = q == c ? m.images[r][i] : light[r][q];
            g[c] = det(a) / d;
        }
        // Only the direction of g survives, so its length does not matter. For g = (0, 0, 1) theta
        // is 0, each light contributes cos 45° times its weight times the square root of 2, the
        // weights add up to 1, and the factor is 1.
        const double theta = std::atan2(std::hypot(g[0], g[1]), g[2]);
        const double phi = std::atan2(g[1], g[0]);
        const double n[3] = {std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta),
                             std::cos(theta)};
        double total = 0.0;
        for (int k = 0; k < 3; ++k)
            total += (n[0] * light[k][0] + n[1] * light[k][1] + n[2] * light[k][2]) * std::cos(theta) *
                     (m.cal[k] / sum) * 1.4142135623730951;
        // A total of 0.05 would give 20 and is held at 10; a negative total ends at 0.1.
        factor[i] = std::min(std::max(1.0 / total, 0.1), 10.0);
    }
}

void BM_NormalMap(benchmark::State& state)
{
    const Maps& m = NormalMaps();
    std::vector<double> factor(m.images[0].size()), angles(m.images[0].size());
    AngleForm(m, angles);
    ICCE_NormalMapCompensationFactor(m.records, 3, m.cal, factor.data());
    double worst = 0.0;
    // The clamp in AngleForm keeps every divisor at 0.1 or more, so the relative difference is
    // never divided by zero.
    for (size_t i = 0; i < factor.size(); ++i)
        worst = std::max(worst, std::fabs(factor[i] - angles[i]) / std::fabs(angles[i]));
    if (!(worst < 1e-12))
        state.SkipWithError("the factor differs from the angle form");
    for (auto _ : state)
    {
        ICCE_NormalMapCompensationFactor(m.records, 3, m.cal, factor.data());
        benchmark::DoNotOptimize(factor.data());
    }
    state.counters["worst_rel_diff"] = worst;
}
BENCHMARK(BM_NormalMap)->Unit(benchmark::kMillisecond);

void BM_NormalMapAngleForm(benchmark::State& state)
{
    const Maps& m = NormalMaps();
    std::vector<double> factor(m.images[0].size());
    for (auto _ : state)
    {
        AngleForm(m, factor);
        benchmark::DoNotOptimize(factor.data());
    }
}
BENCHMARK(BM_NormalMapAngleForm)->Unit(benchmark::kMillisecond);
} // namespace
