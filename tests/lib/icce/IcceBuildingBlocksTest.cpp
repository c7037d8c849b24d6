// Parameters, records, uniformity and the hue, mode and window analysis, from the
// worked examples of their definitions.
#include "ICCE_Internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{
class IcceTest : public ::testing::Test
{
protected:
    void SetUp() override { ICCE_Init(); }
};

// A region of identical pixels of the given L*, C* and hue.
std::vector<LCH_Pixel> Pixels(size_t n, double L, double C, double h)
{
    return std::vector<LCH_Pixel>(n, LCH_Pixel{L, C, h});
}

std::vector<int32_t> Indices(size_t n)
{
    std::vector<int32_t> roi(n);
    for (size_t i = 0; i < n; ++i)
        roi[i] = static_cast<int32_t>(i);
    return roi;
}
} // namespace

TEST_F(IcceTest, ParametersHoldBothDefaultSetsAndRefuseIndicesOutside0To15)
{
    const struct
    {
        ICCE_Param param;
        float standard, normalMap;
    } table[] = {{ICCE_DeltaHFactor, 0.2f, 0.2f},
                 {ICCE_lowpct, 0.75f, 0.25f},
                 {ICCE_hipct, 0.95f, 0.75f},
                 {ICCE_MonochromeRGBUINT16Divisor, 3500.0f, 3500.0f},
                 {ICCE_filterCMinUpperRadius, 4.0f, 2.0f},
                 {ICCE_MinPixelFraction, 0.0278f, 0.0278f}};
    for (const auto& row : table)
    {
        float value = -1.0f, standard = -1.0f, normalMap = -1.0f;
        EXPECT_EQ(ICCE_GetParameter(row.param, &value), 0);
        EXPECT_EQ(ICCE_GetDefaultParameter(row.param, &standard), 0);
        EXPECT_EQ(ICCE_GetDefaultNormalMapParameter(row.param, &normalMap), 0);
        EXPECT_EQ(value, row.standard) << row.param;
        EXPECT_EQ(standard, row.standard) << row.param;
        EXPECT_EQ(normalMap, row.normalMap) << row.param;
    }
    EXPECT_EQ(ICCE_SetParameter(ICCE_MinPixelFraction, 0.5f), 0);
    for (int bad : {16, -1, 1000})
    {
        float value = 42.0f;
        EXPECT_EQ(ICCE_GetParameter(static_cast<ICCE_Param>(bad), &value), -7);
        EXPECT_EQ(ICCE_SetParameter(static_cast<ICCE_Param>(bad), 1.0f), -7);
        EXPECT_EQ(ICCE_GetDefaultParameter(static_cast<ICCE_Param>(bad), &value), -7);
        EXPECT_EQ(ICCE_GetDefaultNormalMapParameter(static_cast<ICCE_Param>(bad), &value), -7);
        EXPECT_EQ(value, 42.0f);
    }
    float value = 0.0f;
    ICCE_GetParameter(ICCE_MinPixelFraction, &value);
    EXPECT_EQ(value, 0.5f);
    ICCE_Init();
    ICCE_GetParameter(ICCE_MinPixelFraction, &value);
    EXPECT_EQ(value, 0.0278f);
}

TEST(IcceRecordTest, BoundsAreEqualOnlyWhenAllSevenFieldsAre)
{
    const LCH_Bounds a{36.0, 50.0, 52.0, 60.0, 63.0, 343.0, 164.0};
    EXPECT_TRUE(a == LCH_Bounds(a));
    for (int field = 0; field < 7; ++field)
    {
        LCH_Bounds b = a;
        double* f = &b.hue + field;
        *f = std::nextafter(*f, INFINITY);
        EXPECT_FALSE(a == b) << "field " << field;
    }
}

TEST_F(IcceTest, UniformityIsTheLargestRelativeDeviationOfTheChannels)
{
    float u = -1.0f;
    const XYZ_Pixel xyz[2] = {{10.0, 50.0, 20.0}, {30.0, 50.0, 20.0}};
    EXPECT_EQ(ICCE_GetUniformityXYZ(xyz, 2, 1, &u), 0);
    EXPECT_NEAR(u, 10.0 / std::pow(20.0, 0.25), 1e-4); // 4.7287
    const RGB_Pixel rgb[2] = {{3500, 1000, 7}, {10500, 1000, 7}};
    EXPECT_EQ(ICCE_GetUniformityRGB(rgb, 1, 2, &u), 0);
    EXPECT_NEAR(u, 1.0 / std::pow(2.0, 0.25), 1e-4); // 0.8409

    const RGB_Pixel flat[3] = {{500, 600, 700}, {500, 600, 700}, {500, 600, 700}};
    EXPECT_EQ(ICCE_GetUniformityRGBImage(RGB_Image{3, 1, const_cast<RGB_Pixel*>(flat)}, &u), 0);
    EXPECT_EQ(u, 0.0f);
    // All-zero channels are divided by the floor of the power, not by 0.
    const XYZ_Pixel black[2] = {{0, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(ICCE_GetUniformityXYZ(black, 2, 1, &u), 0);
    EXPECT_EQ(u, 0.0f);
    EXPECT_EQ(ICCE_GetUniformityXYZ(xyz, 0, 1, &u), 0);
    EXPECT_TRUE(std::isnan(u));
}

TEST_F(IcceTest, HueBinWidthFollowsTheMeanChromaAndStaysWithinTheCircle)
{
    const struct
    {
        double meanC, width;
    } table[] = {{20.0, 1.0}, {5.0, 2.0}, {3.5, 3.0}, {0.0, 1.0}, {0.01, 360.0}, {NAN, 1.0}, {1000.0, 1.0}};
    for (const auto& row : table)
    {
        const size_t n = 4;
        std::vector<LCH_Pixel> pixels = Pixels(n, 50.0, row.meanC, 10.0);
        const std::vector<int32_t> roi = Indices(n);
        int32_t histogram[ICCE_HUE_BINS] = {0};
        double width = -1.0;
        ASSERT_EQ(ICCE_ComputeHueBins(pixels.data(), n, 1, roi.data(), n, &width, histogram), 0);
        EXPECT_EQ(width, row.width) << "mean chroma " << row.meanC;
        EXPECT_EQ(histogram[static_cast<int>(10 / row.width)], 4);
    }
}

TEST_F(IcceTest, HueHistogramTruncatesToWholeDegreesAndChecksTheRegion)
{
    std::vector<LCH_Pixel> pixels = {{50, 20, 359.9}, {50, 20, 0.2}, {50, 20, 360.0}, {50, 20, 45.99}};
    int32_t histogram[ICCE_HUE_BINS] = {0};
    histogram[45] = 7; // counts already there are kept
    const int32_t roi[4] = {0, 1, 2, 3};
    double width = 0;
    ASSERT_EQ(ICCE_ComputeHueBins(pixels.data(), 2, 2, roi, 4, &width, histogram), 0);
    EXPECT_EQ(histogram[359], 1);
    EXPECT_EQ(histogram[0], 2); // a hue of exactly 360 is the circle's 0
    EXPECT_EQ(histogram[45], 8);

    // The last index must lie below width x height; nothing is written otherwise.
    const int32_t tooFar[4] = {0, 1, 2, 4};
    int32_t untouched[ICCE_HUE_BINS] = {0};
    width = -5.0;
    EXPECT_EQ(ICCE_ComputeHueBins(pixels.data(), 2, 2, tooFar, 4, &width, untouched), -6);
    double max_h = -5.0, min_h = -5.0;
    EXPECT_EQ(ICCE_ComputeHueLimits(pixels.data(), 2, 2, tooFar, 4, 0.0, 1.0, histogram, &max_h, &min_h), -6);
    EXPECT_EQ(width, -5.0);
    EXPECT_EQ(max_h, -5.0);
    EXPECT_EQ(min_h, -5.0);
    EXPECT_EQ(std::count(untouched, untouched + ICCE_HUE_BINS, 0), ICCE_HUE_BINS);
    EXPECT_EQ(ICCE_ComputeHueBins(pixels.data(), 2, 2, roi, 0, &width, untouched), -1);
}

TEST(IccePeakTest, PeakFinderKeepsPeaksApartAndWrapsAtTheEnds)
{
    const struct
    {
        std::vector<double> data;
        int32_t minDist;
        double minHeight;
        std::vector<int32_t> peaks;
    } table[] = {
        {{0, 5, 5, 0}, 1, 0.0, {1, 2}},
        {{0, 5, 5, 0}, 2, 0.0, {1}},
        {{0, 5, 5, 0}, 0, 0.0, {1, 2}}, // a distance below 1 counts as 1
        {{5, 1, 0, 1, 4}, 1, 0.0, {0}}, // index 0's left neighbour is the last value
        {{0, 5, 5, 0}, 1, 5.0, {}},     // not above the minimum height
        {{1, 3, 1, 2, 1, 3, 1}, 2, 0.0, {1, 5}},
    };
    for (const auto& row : table)
    {
        std::vector<int32_t> peaks{99};
        EXPECT_EQ(ICCE_MyFindPeaks(row.data.data(), static_cast<int32_t>(row.data.size()), row.minDist,
                                   row.minHeight, peaks),
                  0);
        EXPECT_EQ(peaks, row.peaks);
    }
}

TEST_F(IcceTest, OneDimensionalModesTheirBoundsAndHeights)
{
    std::vector<int32_t> peaks;
    std::vector<double> bounds, vals;
    EXPECT_EQ(ICCE_ComputePeaks1D({1.2, 1.7, 3.4}, peaks, bounds, vals), 0);
    EXPECT_EQ(peaks, std::vector<int32_t>({1}));
    EXPECT_EQ(bounds, std::vector<double>({1.0, 4.0}));
    EXPECT_EQ(vals, std::vector<double>({2.0}));

    // Two modes divided at the first emptiest bin between them.
    std::vector<double> two;
    for (int i = 0; i < 10; ++i)
    {
        two.push_back(20.3);
        two.push_back(40.6);
    }
    EXPECT_EQ(ICCE_ComputePeaks1D(two, peaks, bounds, vals), 0);
    EXPECT_EQ(peaks, std::vector<int32_t>({20, 40}));
    EXPECT_EQ(bounds, std::vector<double>({20.0, 21.5, 41.0}));

    // A whole largest value has a bin, and negative values count in bin 0: every mode
    // lies below the last bound.
    const struct
    {
        std::vector<double> data;
        std::vector<int32_t> peaks;
        std::vector<double> bounds;
    } edges[] = {{{0.0, 0.0, 0.0}, {0}, {0.0, 1.0}},
                 {{3.0, 3.0, 1.0}, {3}, {1.0, 4.0}},
                 {{-0.4, -0.2, 0.3, 0.1}, {0}, {-1.0, 1.0}},
                 {{}, {}, {}}};
    for (const auto& row : edges)
    {
        EXPECT_EQ(ICCE_ComputePeaks1D(row.data, peaks, bounds, vals), 0);
        EXPECT_EQ(peaks, row.peaks);
        EXPECT_EQ(bounds, row.bounds);
    }
}

TEST_F(IcceTest, LCModesSplitEachLModeByChroma)
{
    // L 30 with C 10 and 50; L 70 with C 20: three rows, shares by count; the L modes are
    // divided at the first empty bin above 30.
    std::vector<double> L, C;
    for (int i = 0; i < 30; ++i)
    {
        L.push_back(30.5);
        C.push_back(10.5);
    }
    for (int i = 0; i < 10; ++i)
    {
        L.push_back(30.5);
        C.push_back(50.5);
    }
    for (int i = 0; i < 60; ++i)
    {
        L.push_back(70.5);
        C.push_back(20.5);
    }
    std::vector<ICCE_LCRow> rows;
    std::vector<double> pct;
    ASSERT_EQ(ICCE_ComputeLCbins(L, C, rows, pct), 0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (ICCE_LCRow{30, 30, 31.5, 10, 10, 11.5}));
    EXPECT_EQ(rows[1], (ICCE_LCRow{30, 30, 31.5, 50, 11.5, 51}));
    EXPECT_EQ(rows[2], (ICCE_LCRow{70, 31.5, 71, 20, 20, 21}));
    EXPECT_NEAR(pct[0], 0.3, 1e-12);
    EXPECT_NEAR(pct[1], 0.1, 1e-12);
    EXPECT_NEAR(pct[2], 0.6, 1e-12);
    EXPECT_EQ(ICCE_ComputeLCbins({1.0, 2.0}, {1.0}, rows, pct), -1);
}

TEST_F(IcceTest, HueLimitsOfAPeakAtBinZeroWrapAndSelectAcrossZero)
{
    // A hump around 0 degrees: 358, 359, 0, 1, 2 with falling counts away from 0.
    std::vector<LCH_Pixel> pixels;
    const struct
    {
        double h;
        int count;
    } hump[] = {{357.5, 5}, {358.5, 40}, {359.5, 80}, {0.5, 100}, {1.5, 70}, {2.5, 30}, {3.5, 4}, {180.5, 3}};
    for (const auto& bin : hump)
        for (int i = 0; i < bin.count; ++i)
            pixels.push_back({50.0, 30.0, bin.h});
    const std::vector<int32_t> roi = Indices(pixels.size());
    const int32_t n = static_cast<int32_t>(pixels.size());
    int32_t histogram[ICCE_HUE_BINS] = {0};
    double width = 0;
    ASSERT_EQ(ICCE_ComputeHueBins(pixels.data(), n, 1, roi.data(), n, &width, histogram), 0);
    ASSERT_EQ(width, 1.0);
    double max_h = -1, min_h = -1;
    ASSERT_EQ(
        ICCE_ComputeHueLimits(pixels.data(), n, 1, roi.data(), n, 0.0, width, histogram, &max_h, &min_h), 0);
    EXPECT_GT(min_h, 300.0);
    EXPECT_LT(max_h, 60.0);
    std::vector<int32_t> out(pixels.size());
    int32_t count = 0;
    ASSERT_EQ(ICCE_SelectPixelsForHue(pixels.data(), roi.data(), n, max_h, min_h, out.data(), &count), 0);
    for (int32_t i = 0; i < count; ++i)
    {
        const double h = pixels[out[i]].h;
        EXPECT_TRUE(h > min_h || h < max_h) << h;
    }
    EXPECT_GT(count, 300); // the hump on both sides of 0
    EXPECT_LT(count, n);   // not the stray hue at 180
}

TEST(IcceSelectionTest, HueAndWindowLimitsAreExclusive)
{
    const std::vector<LCH_Pixel> pixels = {{50, 0, 0.0},    {50, 10, 10.0}, {50, 10, 350.0},
                                           {50, 10, 180.0}, {40, 5, 20.0},  {60, 15, 30.0}};
    const int32_t roi[6] = {0, 1, 2, 3, 4, 5};
    const struct
    {
        double max_h, min_h;
        std::vector<int32_t> kept;
    } hues[] = {
        {360.0, 0.0, {1, 2, 3, 4, 5}},   // the neutral range leaves out C* = 0 at hue 0
        {20.0, 340.0, {0, 1, 2}},        // across 0 degrees
        {180.0, 180.0, {0, 1, 2, 4, 5}}, // equal limits: every hue but that one
        {30.0, 10.0, {4}},
    };
    for (const auto& row : hues)
    {
        std::vector<int32_t> out(6, -1);
        int32_t count = -1;
        EXPECT_EQ(ICCE_SelectPixelsForHue(pixels.data(), roi, 6, row.max_h, row.min_h, out.data(), &count),
                  0);
        out.resize(static_cast<size_t>(count));
        EXPECT_EQ(out, row.kept) << row.min_h << " to " << row.max_h;
    }
    std::vector<int32_t> out(roi, roi + 6);
    int32_t count = -1;
    // In place, as the engine uses it.
    EXPECT_EQ(
        ICCE_ComputeSelectedROI(pixels.data(), out.data(), 6, 60.0, 40.0, 15.0, 0.0, out.data(), &count), 0);
    out.resize(static_cast<size_t>(count));
    EXPECT_EQ(out, std::vector<int32_t>({1, 2, 3}));
    EXPECT_EQ(ICCE_ComputeSelectedROI(pixels.data(), roi, 0, 100, 0, 100, 0, out.data(), &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(IcceTest, QuadraticFitAndItsFailures)
{
    // C = -0.01 L^2 + 1.2 L + 3, exactly.
    std::vector<double> L, C;
    for (double x = 20.0; x <= 80.0; x += 5.0)
    {
        L.push_back(x);
        C.push_back(-0.01 * x * x + 1.2 * x + 3.0);
    }
    std::vector<double> fit(3, 0.0);
    ASSERT_EQ(ICCE_FitLvC(L.data(), L.size(), C.data(), C.size(), fit), 0);
    EXPECT_NEAR(fit[0], -0.01, 1e-9);
    EXPECT_NEAR(fit[1], 1.2, 1e-7);
    EXPECT_NEAR(fit[2], 3.0, 1e-5);
    double C0 = 0.0;
    ICCE_PolyVal(fit, 60.0, C0);
    EXPECT_NEAR(C0, -36.0 + 72.0 + 3.0, 1e-6);

    EXPECT_EQ(ICCE_FitLvC(L.data(), 5, C.data(), 4, fit), -1);
    std::vector<double> two(2, 0.0);
    EXPECT_EQ(ICCE_FitLvC(L.data(), 5, C.data(), 5, two), -1);
    EXPECT_THROW(ICCE_PolyFit({1.0, 2.0}, {1.0}, fit), std::invalid_argument);
    // One L* value only: the normal equations are singular, in every build.
    const std::vector<double> same(10, 64.0), anyC(10, 30.0);
    EXPECT_ANY_THROW(ICCE_PolyFit(same, anyC, fit));
}

TEST_F(IcceTest, WindowsFollowTheFitAndFallBackToTheirPresets)
{
    // A singular fit answers -1 with the preset windows.
    const std::vector<double> same(10, 64.0), anyC(10, 30.0);
    double maxL = -1, minL = -1, maxC = -1, minC = -1;
    EXPECT_EQ(ICCE_ComputeLvCThresholds(same.data(), 10, anyC.data(), 10, &maxL, &minL, &maxC, &minC), -1);
    EXPECT_EQ((std::vector<double>{minL, maxL, minC, maxC}), (std::vector<double>{0, 100, 0, 100}));
    EXPECT_EQ(ICCE_ComputeLvCThresholds(same.data(), 0, anyC.data(), 0, &maxL, &minL, &maxC, &minC), -1);

    // C* curving up with L* (c0 > 0): the L window is the 75th to 95th percentile; the C
    // window starts 1 below and 4 above the fitted C* and moves out in steps of 0.4 and
    // 1.6 until half the C* values of the L window lie inside.
    std::vector<double> L, C;
    for (int i = 0; i < 100; ++i)
    {
        L.push_back(40.0 + 0.2 * i);
        C.push_back(10.0 + 0.1 * i + 0.002 * i * i + ((i % 2) ? 4.0 : -4.0));
    }
    ASSERT_EQ(ICCE_ComputeLvCThresholds(L.data(), 100, C.data(), 100, &maxL, &minL, &maxC, &minC), 0);
    EXPECT_EQ(minL, L[75]);
    EXPECT_EQ(maxL, L[95]);
    std::vector<double> fit(3);
    ICCE_PolyFit(L, C, fit);
    ASSERT_GT(fit[0], 0.0);
    double C0 = 0.0;
    ICCE_PolyVal(fit, (L[75] + L[95]) * 0.5, C0);
    const double steps = (C0 - 1.0 - minC) / 0.4;
    EXPECT_NEAR(steps, std::round(steps), 1e-6);
    EXPECT_GE(steps, 1.0);
    EXPECT_NEAR(maxC, C0 + 4.0 + 1.6 * std::round(steps), 1e-6);
    auto inside = [&](double lower, double upper)
    {
        int n = 0;
        for (int i = 76; i <= 95; ++i)
            n += counthelper(C[i], lower, upper);
        return n;
    };
    EXPECT_GE(inside(minC, maxC), 10);
    EXPECT_LT(inside(minC + 0.4, maxC - 1.6), 10);

    // Percentiles of 1 or more take the last L* value instead of reading past the list.
    ICCE_SetParameter(ICCE_lowpct, 1.0f);
    ICCE_SetParameter(ICCE_hipct, 3.0f);
    ASSERT_EQ(ICCE_ComputeLvCThresholds(L.data(), 100, C.data(), 100, &maxL, &minL, &maxC, &minC), 0);
    EXPECT_EQ(minL, L[99]);
    EXPECT_EQ(maxL, L[99]);

    // Parameters that would widen for ever stop at the step limit.
    ICCE_Init();
    ICCE_SetParameter(ICCE_filterPct, 2.0f);
    ICCE_SetParameter(ICCE_filterRadius, INFINITY);
    ASSERT_EQ(ICCE_ComputeLvCThresholds(L.data(), 100, C.data(), 100, &maxL, &minL, &maxC, &minC), 0);
    EXPECT_TRUE(std::isfinite(minC));
}
