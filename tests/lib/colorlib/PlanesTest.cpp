// The block paths give the exact path's L*a*b*: ColorMath_ReflToXYZ then ColorMath_XYZToCIELab.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ColorLibTestSupport.h"
#include "ColorMathPlanes.h"

namespace
{

// Spectra of every kind the paths must agree on: smooth ones, very dark ones (the linear branch
// of CIELAB and its threshold), negative and above-100 values, flat ones.
std::vector<double> Spectra(size_t n)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> level(-5.0, 140.0), centre(380.0, 720.0), width(10.0, 150.0),
        dark(0.0, 2.0);
    std::vector<double> s(n * NUM_REFLS);
    for (size_t k = 0; k < n; ++k)
    {
        const double base = k % 7 == 0 ? dark(rng) : level(rng), peak = level(rng), c = centre(rng),
                     w = width(rng);
        for (int i = 0; i < NUM_REFLS; ++i)
        {
            const double x = (400.0 + 10.0 * i - c) / w;
            s[k * NUM_REFLS + i] = k % 11 == 0 ? base : base + (peak - base) * std::exp(-x * x);
        }
    }
    return s;
}

void ExpectExact(const CIELABCOORD& got, const CIELABCOORD& want, size_t k)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::fabs(got.Coord[c] - want.Coord[c]), 1e-12 * std::fmax(1.0, std::fabs(want.Coord[c])))
            << "spectrum " << k << " component " << c << ": " << got.Coord[c] << " vs " << want.Coord[c];
}

TEST(ColorMathPlanes, EqualTheExactPathInBothLayoutsAndSets)
{
    TableSet5Guard guard;
    const size_t n = 1000; // not a multiple of the block, so the last block is partial
    const std::vector<double> s = Spectra(n);
    std::vector<std::vector<double>> planes(NUM_REFLS, std::vector<double>(n));
    const double* bands[NUM_REFLS];
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        for (size_t k = 0; k < n; ++k)
            planes[i][k] = s[k * NUM_REFLS + i];
        bands[i] = planes[i].data();
    }
    for (int set : {COLOR_TABLE_5, COLOR_TABLE_6})
    {
        WeightTable_SelectColorTable(set);
        for (int pair : {D65_10, A_2, F11_10, C_2})
        {
            std::vector<CIELABCOORD> blocks(n), fromPlanes(n);
            ASSERT_EQ(1, ColorMath_ReflsToCIELab(s.data(), n, pair, blocks.data()));
            ASSERT_EQ(1, ColorMath_ReflPlanesToCIELab(bands, n, pair, fromPlanes.data()));
            for (size_t k = 0; k < n; ++k)
            {
                CIELABCOORD exact;
                ASSERT_EQ(1, ColorMath_ReflToCIELAB(&s[k * NUM_REFLS], pair, &exact));
                ExpectExact(blocks[k], exact, k);
                ExpectExact(fromPlanes[k], exact, k);
            }
        }
    }
}

// A spectrum the exact path refuses leaves its result untouched and the call answers 0; its
// neighbours are converted all the same.
TEST(ColorMathPlanes, RefusedSpectraAndArguments)
{
    const size_t n = 70;
    std::vector<double> s = Spectra(n);
    s[3 * NUM_REFLS + 30] = std::nan("");
    s[65 * NUM_REFLS + 0] = INFINITY;
    std::vector<CIELABCOORD> out(n);
    for (auto& o : out)
        o.L = o.a = o.b = kSentinel;
    EXPECT_EQ(0, ColorMath_ReflsToCIELab(s.data(), n, D65_10, out.data()));
    for (size_t k = 0; k < n; ++k)
    {
        CIELABCOORD exact;
        const bool refused = !ColorMath_ReflToCIELAB(&s[k * NUM_REFLS], D65_10, &exact);
        EXPECT_EQ(k == 3 || k == 65, refused) << k;
        if (refused)
            EXPECT_EQ(kSentinel, out[k].L) << k;
        else
            ExpectExact(out[k], exact, k);
    }
    const double* bands[NUM_REFLS] = {};
    EXPECT_EQ(0, ColorMath_ReflPlanesToCIELab(bands, n, D65_10, out.data())); // null planes
    EXPECT_EQ(0, ColorMath_ReflsToCIELab(nullptr, n, D65_10, out.data()));
    EXPECT_EQ(0, ColorMath_ReflsToCIELab(s.data(), n, TL84_10, out.data())); // a pair without weights
    EXPECT_EQ(0, ColorMath_ReflsToCIELab(s.data(), n, eILLUM_OBS_NumOf, out.data()));
    EXPECT_EQ(1, ColorMath_ReflsToCIELab(s.data(), 0, D65_10, out.data()));
}

} // namespace
