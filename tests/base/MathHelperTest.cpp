/*
 * Checks the numeric helpers for curve interpolation, statistics, peaks and lines against answers
 * worked by hand or given by a formula. Curve tests sample a known polynomial, ask for values
 * between the samples and compare them with the polynomial itself. Exact comparison is used where
 * the helper must return a sample or a fixed fallback, and a tolerance where rounding is expected.
 * The tests share no changing state, so they can run in any order.
 */
#include "base/MathHelper.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A cubic in t = (wl - 550) / 100.
double Cubic(double wl)
{
    // Scaling keeps t between -1.5 and 1.5 over 400 to 700, so the terms stay of similar size. At
    // 650, t is 1 and the result is 0.4 + 0.3 - 0.2 + 0.15 = 0.65.
    const double t = (wl - 550.0) / 100.0;
    return 0.4 + 0.3 * t - 0.2 * t * t + 0.15 * t * t * t;
}

DoubleVector Wavelengths()
{
    DoubleVector wls;
    // Both ends are included, which gives 31 points.
    for (int wl = 400; wl <= 700; wl += 10)
        wls.append(wl);
    return wls;
}
} // namespace

TEST(Lagrange, PointFormsAreExactAtTheirPoints)
{
    // At one of its own points the other terms have a zero factor, so the result is compared
    // exactly.
    EXPECT_EQ(Lagrange_3Pt(1, 2, 3, 10, 20, 30, 2), 20.0);
    EXPECT_DOUBLE_EQ(Lagrange_3Pt(1, 2, 3, 10, 20, 30, 2.5), 25.0);
    EXPECT_EQ(Lagrange_2Pt(1, 3, 5, 9, 3), 9.0);
    EXPECT_DOUBLE_EQ(Lagrange_2Pt(1, 3, 5, 9, 2), 7.0);
    EXPECT_EQ(Lagrange_4Pt(1, 2, 3, 4, 1, 8, 27, 64, 4), 64.0);
    // Four points fix a cubic, so x cubed comes back between them: 2.5 cubed is 15.625.
    EXPECT_DOUBLE_EQ(Lagrange_4Pt(1, 2, 3, 4, 1, 8, 27, 64, 2.5), 15.625);
}

TEST(Lagrange, ReflectanceCurveIsExactOnCubicsInside)
{
    const DoubleVector wls = Wavelengths();
    DoubleVector refls;
    for (double wl : wls)
        refls.append(Cubic(wl));
    // These lie from the second interval to the last but one, where two samples exist on either
    // side and a cubic can be matched.
    for (double wl : {415.0, 455.0, 523.7, 550.0, 612.5, 680.0, 689.9})
        EXPECT_NEAR(InterpRefl(wls, refls, wl, false, 0), Cubic(wl), 1e-12) << wl;
    // At the sample points themselves the curve is the data.
    for (int i = 0; i < wls.size(); ++i)
        EXPECT_EQ(InterpRefl(wls, refls, wls[i], false, 0), refls[i]) << wls[i];
    // The first and last intervals are parabolas: exact on quadratic data.
    DoubleVector quad;
    for (double wl : wls)
        quad.append(0.001 * (wl - 500) * (wl - 500));
    // 703 lies past the last sample and is still answered from the last parabola: 0.001 x 203 x
    // 203 = 41.209.
    for (double wl : {401.0, 405.0, 695.0, 700.0, 703.0})
        EXPECT_NEAR(InterpRefl(wls, quad, wl, false, 0), 0.001 * (wl - 500) * (wl - 500), 1e-9) << wl;
    // The positions are deliberately unsorted: results must come back in the order asked.
    const DoubleVector at{455.0, 401.0, 612.5};
    const DoubleVector many = InterpRefls(wls, refls, at, false, 0);
    ASSERT_EQ(many.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(many[i], InterpRefl(wls, refls, at[i], false, 0));
}

TEST(Lagrange, ClipReplacesLowValues)
{
    const DoubleVector wls{400, 410, 420, 430, 440, 450};
    const DoubleVector refls{0.5, 0.3, -0.2, 0.3, 0.5, 0.6};
    // The sample at 420 is -0.2, at or below the threshold 0.0, so 0.001 takes its place.
    EXPECT_EQ(InterpRefl(wls, refls, 420, true, 0.0), 0.001);
    EXPECT_EQ(InterpRefl(wls, refls, 420, false, 0.0), -0.2);
    EXPECT_EQ(InterpRefl(wls, refls, 400, true, 0.0), 0.5);
    EXPECT_EQ(InterpRefl(wls, refls, 400, true, 0.5), 0.001); // at the threshold counts as low
    // This form takes the replacement from the caller as its last argument.
    EXPECT_EQ(LagrangeRefl(wls.constData(), refls.constData(), 6, 420, 0.0, 7.0), 7.0);
}

TEST(Lagrange, ShortCurvesStayInsideTheirArrays)
{
    const double wls[] = {400, 410, 420};
    const double refls[] = {1, 2, 3};
    // The count passed in, not the array's real length, limits what is used: none gives 0, one
    // gives a constant, two a line (1.5 halfway), three a parabola.
    EXPECT_EQ(LagrangeRefl_NoClip(wls, refls, 0, 405), 0.0);
    EXPECT_EQ(LagrangeRefl_NoClip(wls, refls, 1, 405), 1.0);
    EXPECT_DOUBLE_EQ(LagrangeRefl_NoClip(wls, refls, 2, 405), 1.5);
    EXPECT_DOUBLE_EQ(LagrangeRefl_NoClip(wls, refls, 3, 415), 2.5);
    (void)LagrangeRefl_NoClip(wls, refls, 3, NAN); // ends without reading past the arrays
}

TEST(Statistics, MinMaxTakesTheFirstExtremes)
{
    const DoubleVector v{3, 1, 4, 1, 5, 5};
    ArrayMinMaxData r = DoubleVectorMinMax(v, -1, -1);
    EXPECT_EQ(r.m_MinIndex, 1u);
    EXPECT_EQ(r.m_MinValue, 1.0);
    EXPECT_EQ(r.m_MaxIndex, 4u);
    EXPECT_EQ(r.m_MaxValue, 5.0);
    // The arguments are a start and a count, so elements 2 and 3 (4 and 1) are searched. The
    // indexes returned still refer to the whole vector.
    r = DoubleVectorMinMax(v, 2, 2);
    EXPECT_EQ(r.m_MinIndex, 3u);
    EXPECT_EQ(r.m_MaxIndex, 2u);
    EXPECT_EQ(r.m_MaxValue, 4.0);
    r = DoubleVectorMinMax(DoubleVector(), -1, -1);
    EXPECT_EQ(r.m_MinIndex, 0u);
    EXPECT_EQ(r.m_MaxValue, 0.0);
}

TEST(Statistics, TextbookValues)
{
    const DoubleVector v{2, 4, 4, 4, 5, 5, 7, 9};
    EXPECT_EQ(DoubleVectorSum(v), 40.0);
    EXPECT_EQ(DoubleVectorSquareSum(v), 232.0);
    EXPECT_EQ(DoubleVectorMean(v), 5.0);
    // The squared deviations sum to 32, and 32 / 8 = 4, so the divisor is N and not N - 1.
    EXPECT_DOUBLE_EQ(DoubleVectorStdDev(v), 2.0);
    EXPECT_DOUBLE_EQ(DoubleVectorAverage(v, 1, 3), 4.0);
    // A negative start is moved to 0 and the count kept: (2 + 4) / 2 = 3.
    EXPECT_DOUBLE_EQ(DoubleVectorAverage(v, -3, 2), 3.0);
    EXPECT_EQ(DoubleVectorAverage(v, 2, 0), 0.0);
    EXPECT_EQ(DoubleVectorMean(DoubleVector()), 0.0);
    EXPECT_EQ(DoubleVectorStdDev(DoubleVector()), 0.0);
    EXPECT_EQ(DoubleVectorSum(DoubleVector()), 0.0);
    // Large offsets: square sum / N - mean^2 would lose everything here.
    EXPECT_NEAR(DoubleVectorStdDev({1e9 + 1, 1e9 + 2, 1e9 + 3}), std::sqrt(2.0 / 3.0), 1e-6);
}

TEST(Statistics, ConstantDataGivesNoNaN)
{
    // Values such as 0.1 have no exact binary form, so a rounded mean could differ from them; the
    // deviation must still be exactly 0, as a correlation would divide by it.
    for (double c : {0.0, 0.1, 1e9 + 0.1, -3.7})
    {
        const DoubleVector v(17, c);
        EXPECT_EQ(DoubleVectorStdDev(v), 0.0) << c;
        EXPECT_EQ(PearsonCoeff(v, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}), 0.0) << c;
        EXPECT_EQ(PearsonCoeff(v, v), 0.0) << c;
    }
}

TEST(Statistics, Pearson)
{
    EXPECT_DOUBLE_EQ(PearsonCoeff({1, 2, 3}, {2, 4, 6}), 1.0);
    EXPECT_DOUBLE_EQ(PearsonCoeff({1, 2, 3}, {3, 2, 1}), -1.0);
    // Hand-computed: x {1,2,3,4}, y {1,3,2,4}: products of deviations sum to 4,
    // N sx sy = 4 x 1.25.
    EXPECT_DOUBLE_EQ(PearsonCoeff({1, 2, 3, 4}, {1, 3, 2, 4}), 0.8);
    EXPECT_EQ(PearsonCoeff({}, {}), 0.0);
}

TEST(Statistics, VectorOperators)
{
    EXPECT_EQ((DoubleVector{1, 2, 3} - 1.0), (DoubleVector{0, 1, 2}));
    EXPECT_EQ((DoubleVector{1, 2, 3} * DoubleVector{2, 3, 4}), (DoubleVector{2, 6, 12}));
    // Elements missing from the shorter right side count as 0, and the result keeps the left
    // side's length.
    EXPECT_EQ((DoubleVector{1, 2, 3} * DoubleVector{2}), (DoubleVector{2, 0, 0}));
}

TEST(Peaks, FullWidthAtHalfMaximum)
{
    struct Case
    {
        DoubleVector array;
        // -1 lets the function find the peak itself.
        int peakIndex;
        double percent;
        int searchWidth;
        double left;
        double right;
    };
    // The level is the percent times the peak value. For {0, 1, 4, 1, 0} it is 2, crossed a third
    // of the way from 1 to 4, at 4/3. In the sixth row it is 6, and the line through indexes 1 and
    // 2 reaches that at 5.
    const Case cases[] = {
        {{0, 1, 2, 1, 0}, -1, 0.5, -1, 1.0, 3.0},
        {{0, 1, 4, 1, 0}, -1, 0.5, -1, 4.0 / 3.0, 8.0 / 3.0},
        {{0, 1, 4, 1, 0}, 2, 0.5, -1, 4.0 / 3.0, 8.0 / 3.0},
        {{4, 4, 4, 4, 4}, -1, 0.5, -1, 0.0, 4.0},     // never drops: the search limits
        {{0, 4, 4, 4, 4, 4, 0}, 3, 0.5, 2, 2.0, 4.0}, // limits of half the search width
        {{1, 2, 3}, 2, 2.0, -1, 2.0, 5.0},  // the peak itself below the level: the line to its neighbour
        {{3, 2, 1}, 0, 2.0, -1, -3.0, 0.0}, // no neighbour: the peak's own index
    };
    for (const Case& c : cases)
    {
        const FWHMData r = DoubleVectorFWHM(c.array, c.peakIndex, c.percent, c.searchWidth);
        EXPECT_DOUBLE_EQ(r.m_Left, c.left) << c.array.size() << " peak " << c.peakIndex;
        EXPECT_DOUBLE_EQ(r.m_Right, c.right) << c.array.size() << " peak " << c.peakIndex;
    }
    const FWHMData empty = DoubleVectorFWHM({}, -1, 0.5, -1);
    EXPECT_EQ(empty.m_Left, 0.0);
    EXPECT_EQ(empty.m_Right, 0.0);
    // A peak index past the end is held to the last element.
    const FWHMData past = DoubleVectorFWHM({0, 1, 2}, 10, 0.5, -1);
    EXPECT_DOUBLE_EQ(past.m_Left, 0.0 + 1.0);
    EXPECT_DOUBLE_EQ(past.m_Right, 2.0);
}

TEST(Peaks, Derivative)
{
    // Each inner element is the left neighbour minus the right one, undivided: 0 - 4 = -4, then 1
    // - 9 = -8. The ends repeat the nearest inner result.
    EXPECT_EQ(DoubleVectorDerivative({0, 1, 4, 9, 16}, 1), (DoubleVector{-4, -4, -8, -12, -12}));
    EXPECT_EQ(DoubleVectorDerivative({0, 1, 4, 9, 16}, 0), (DoubleVector{-4, -4, -8, -12, -12}));
    EXPECT_EQ(DoubleVectorDerivative({0, 1, 4, 9, 16, 25}, 2), (DoubleVector{-16, -16, -16, -24, -24, -24}));
    // With four elements no index has neighbours two away on both sides, so the result is zeros.
    EXPECT_EQ(DoubleVectorDerivative({0, 1, 4, 9}, 2), (DoubleVector{0, 0, 0, 0}));
    EXPECT_EQ(DoubleVectorDerivative({}, 1), DoubleVector());
}

TEST(Peaks, SubsetFactoryAndLines)
{
    EXPECT_EQ(DoubleVectorSubset({1, 2, 3, 4}, 1, 2), (DoubleVector{2, 3}));
    EXPECT_EQ(DoubleVectorSubset({1, 2, 3, 4}, 3, 5), (DoubleVector{4}));
    // The third argument is the number of points, ends included: the step is (700 - 400) / 3 =
    // 100.
    EXPECT_EQ(WLFactory(400, 700, 4), (DoubleVector{400, 500, 600, 700}));
    EXPECT_EQ(WLFactory(400, 700, 1), (DoubleVector{400}));
    EXPECT_EQ(WLFactory(400, 700, 0), (DoubleVector{400}));
    EXPECT_EQ(EvalLineAtX(2.0, 1.0, 3.0), 7.0);
    // Both x values come first, then both y values: from (0, 1) to (2, 5), x = 1 gives 3.
    EXPECT_EQ(EvalLineAtX(0.0, 2.0, 1.0, 5.0, 1.0), 3.0);
    EXPECT_EQ(EvalLineAtY(2.0, 1.0, 7.0), 3.0);
    EXPECT_EQ(EvalLineAtY(0.0, 2.0, 1.0, 5.0, 3.0), 1.0);
}
