/*
 * Checks the integration of a reflectance spectrum, in percent, into tristimulus values for a pair
 * of illuminant and observer, along with the per-band contributions, the filter values Rx, Ry, Rz
 * and the scaled white points. A perfect white is the main probe, because its result is the sum of
 * the pair's weights and can be compared with known white points. The weights and white points in
 * use depend on a table set selected globally, so the last test switches sets and returns to set
 * 5. Refused calls answer 0 and must leave their outputs alone.
 */
#include <gtest/gtest.h>

#include "ColorLibTestSupport.h"

namespace
{

TEST(ColorMathReflToXYZ, PerfectWhiteUnderD65_10GivesTheWeightSums)
{
    Spectrum s = Flat(100.0);
    XYZCOORD xyz;
    ASSERT_EQ(1, ColorMath_ReflToXYZ(s.data(), D65_10, &xyz));
    EXPECT_NEAR(94.809, xyz.X, 1e-9);
    EXPECT_NEAR(100.000, xyz.Y, 1e-9);
    EXPECT_NEAR(107.307, xyz.Z, 1e-9);
}

TEST(ColorMathReflToXYZ, BlackAndNegativeSpectraClampToZeroButContributionsDoNot)
{
    XYZCOORD xyz;
    Spectrum zero = Flat(0.0);
    ASSERT_EQ(1, ColorMath_ReflToXYZ(zero.data(), D65_10, &xyz));
    EXPECT_EQ(0.0, xyz.X);
    EXPECT_EQ(0.0, xyz.Y);
    EXPECT_EQ(0.0, xyz.Z);

    Spectrum neg = Flat(-5.0);
    ASSERT_EQ(1, ColorMath_ReflToXYZ(neg.data(), D65_10, &xyz));
    EXPECT_EQ(0.0, xyz.X);
    EXPECT_EQ(0.0, xyz.Y);
    EXPECT_EQ(0.0, xyz.Z);

    // The integral is raised to 0 but the contributions keep their sign, so a caller who adds them
    // up can get a negative total.
    double x[NUM_REFLS], y[NUM_REFLS], z[NUM_REFLS];
    ASSERT_EQ(1, ColorMath_ReflToXYZs(neg.data(), D65_10, x, y, z));
    double sx = 0, sy = 0, sz = 0;
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        sx += x[i];
        sy += y[i];
        sz += z[i];
    }
    // -5 % of the white's X: -0.05 x 94.809 = -4.74.
    EXPECT_NEAR(-5.0 * 0.94809, sx, 1e-9);
    EXPECT_NEAR(-5.0 * 1.0, sy, 1e-9);
    EXPECT_NEAR(-5.0 * 1.07307, sz, 1e-9);
    EXPECT_LT(x[5], 0.0);
}

TEST(ColorMathReflToXYZ, ContributionsSumToTheIntegral)
{
    Spectrum s = Greenish();
    double x[NUM_REFLS], y[NUM_REFLS], z[NUM_REFLS];
    XYZCOORD xyz;
    ASSERT_EQ(1, ColorMath_ReflToXYZs(s.data(), A_10, x, y, z));
    ASSERT_EQ(1, ColorMath_ReflToXYZ(s.data(), A_10, &xyz));
    double sx = 0, sy = 0, sz = 0;
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        sx += x[i];
        sy += y[i];
        sz += z[i];
    }
    EXPECT_NEAR(xyz.X, sx, 1e-9);
    EXPECT_NEAR(xyz.Y, sy, 1e-9);
    EXPECT_NEAR(xyz.Z, sz, 1e-9);
}

TEST(ColorMathReflToXYZ, RefusesBadArgumentsWithoutTouchingOutputs)
{
    Spectrum s = Flat(50.0);
    // There are 32 pairs, so 32 is the first index past the end; -1 covers the other side.
    for (int pair : {-1, 32, 1000})
    {
        XYZCOORD xyz = {{kSentinel, kSentinel, kSentinel}};
        EXPECT_EQ(0, ColorMath_ReflToXYZ(s.data(), pair, &xyz)) << pair;
        EXPECT_EQ(kSentinel, xyz.X);
        EXPECT_EQ(kSentinel, xyz.Z);
        RXRYRZCOORD r = {{kSentinel, kSentinel, kSentinel}};
        EXPECT_EQ(0, ColorMath_ReflToRxRyRz(s.data(), pair, &r));
        EXPECT_EQ(kSentinel, r.Rx);
        // The refused integral above left xyz at the sentinel, so it can serve again as the
        // untouched output here.
        EXPECT_EQ(0, ColorMathHelper_GetNormValence(pair, &xyz));
        EXPECT_EQ(kSentinel, xyz.Y);
    }
    XYZCOORD xyz = {{kSentinel, kSentinel, kSentinel}};
    EXPECT_EQ(0, ColorMath_ReflToXYZ(nullptr, D65_10, &xyz));
    EXPECT_EQ(kSentinel, xyz.X);
    EXPECT_EQ(0, ColorMath_ReflToXYZ(s.data(), D65_10, nullptr));
    // The initialiser sets only x[0] to the sentinel, and that is the element compared below. It
    // shows that all three pointers are checked before the first is written.
    double x[NUM_REFLS] = {kSentinel}, y[NUM_REFLS], z[NUM_REFLS];
    EXPECT_EQ(0, ColorMath_ReflToXYZs(s.data(), D65_10, x, nullptr, z));
    EXPECT_EQ(0, ColorMath_ReflToXYZs(s.data(), D65_10, x, y, nullptr));
    EXPECT_EQ(kSentinel, x[0]);
    EXPECT_EQ(0, ColorMath_ReflToRxRyRz(s.data(), D65_10, nullptr));
    EXPECT_EQ(0, ColorMathHelper_GetNormValence(D65_10, nullptr));
}

TEST(ColorMathReflToXYZ, PairsWithoutPublicSpectraFail)
{
    Spectrum s = Flat(50.0);
    // These pairs are valid indices without weights. They are refused like an index out of range,
    // and the refusal carries through to the L*a*b* conversion.
    for (int pair : {TL83_2, TL83_10, TL84_2, TL84_10, TL85_2, TL85_10, U30_2, U30_10})
    {
        XYZCOORD xyz = {{kSentinel, kSentinel, kSentinel}};
        EXPECT_EQ(0, ColorMath_ReflToXYZ(s.data(), pair, &xyz)) << pair;
        EXPECT_EQ(kSentinel, xyz.X);
        double x[NUM_REFLS], y[NUM_REFLS], z[NUM_REFLS];
        EXPECT_EQ(0, ColorMath_ReflToXYZs(s.data(), pair, x, y, z));
        CIELABCOORD lab;
        EXPECT_EQ(0, ColorMath_ReflToCIELAB(s.data(), pair, &lab));
    }
}

// Each derived row must integrate a perfect white to its own pair's white point:
// catches rows out of order and derivation faults.
TEST(ColorMathReflToXYZ, EveryDerivedRowIntegratesWhiteToItsWhitePoint)
{
    Spectrum s = Flat(100.0);
    EXPECT_EQ(32, ColorMath_GetNumIlluminantObservers());
    // The loop ends at the first pair without weights, so it relies on the pairs that have them
    // being numbered before TL83_2.
    for (int pair = 0; pair < TL83_2; ++pair)
    {
        XYZCOORD xyz;
        ASSERT_EQ(1, ColorMath_ReflToXYZ(s.data(), pair, &xyz)) << pair;
        EXPECT_NEAR(pXYZN[pair].XWeightSum, xyz.X, 0.15) << pair;
        // Y is held much closer than X and Z, 0.012 against 0.15.
        EXPECT_NEAR(pXYZN[pair].YWeightSum, xyz.Y, 0.012) << pair;
        EXPECT_NEAR(pXYZN[pair].ZWeightSum, xyz.Z, 0.15) << pair;
    }
}

TEST(ColorMathReflToXYZ, D65RowsOfSet5MatchTheirWhitePointsClosely)
{
    Spectrum s = Flat(100.0);
    XYZCOORD xyz;
    ASSERT_EQ(1, ColorMath_ReflToXYZ(s.data(), D65_2, &xyz));
    EXPECT_NEAR(95.049, xyz.X, 0.005);
    EXPECT_NEAR(99.999, xyz.Y, 0.005);
    EXPECT_NEAR(108.882, xyz.Z, 0.005);
}

TEST(ColorMathReflToXYZ, NormValenceScalesTheWhitePointByYn)
{
    XYZCOORD n;
    ASSERT_EQ(1, ColorMathHelper_GetNormValence(D65_10, &n));
    // Yn is 100 here, so the white point passes unscaled. It differs slightly from the weight sum
    // 94.809 because white points are stored apart from the weights.
    EXPECT_NEAR(94.811, n.X, 1e-4);
    EXPECT_NEAR(100.0, n.Y, 1e-4);
    EXPECT_NEAR(107.304, n.Z, 1e-4);
    ASSERT_EQ(1, ColorMathHelper_GetNormValence(D50_2, &n));
    // Yn = 99.997 scales by 0.99997, turning 96.421 into 96.418. The shift of 0.003 exceeds the
    // tolerance, so a missing factor would be caught.
    EXPECT_NEAR(96.421 * 0.99997, n.X, 1e-3);
    EXPECT_NEAR(99.997 * 0.99997, n.Y, 1e-3);
    EXPECT_NEAR(82.524 * 0.99997, n.Z, 1e-3);
}

TEST(ColorMathReflToXYZ, TristimulusFilterValuesOfPerfectWhite)
{
    Spectrum s = Flat(100.0);
    RXRYRZCOORD r;
    // Rx takes the short-wave lobe out of X, as b times Z / Zn, and divides the rest by Xn - b. Ry
    // is Y itself, and Rz is Z relative to Zn.
    ASSERT_EQ(1, ColorMath_ReflToRxRyRz(s.data(), D65_10, &r));
    // b = 17.986 (short-wave lobe), Xn 94.811, Zn 107.304.
    EXPECT_NEAR(100.0 * (94.809 - 17.986 * 107.307 / 107.304) / (94.811 - 17.986), r.Rx, 1e-3);
    EXPECT_NEAR(100.0, r.Ry, 1e-9);
    EXPECT_NEAR(100.0 * 107.307 / 107.304, r.Rz, 1e-3);
}

TEST(ColorMathReflToXYZ, Set6IsUsedUntilSet5IsSelectedAgain)
{
    TableSet5Guard guard;
    Spectrum s = Greenish();
    XYZCOORD five, six, back;
    ASSERT_EQ(1, ColorMath_ReflToXYZ(s.data(), D65_10, &five));
    // The selection is global: later calls take no set argument, yet they read the new weights,
    // and pXYZN points to the new white points.
    WeightTable_SelectColorTable(COLOR_TABLE_6);
    ASSERT_EQ(1, ColorMath_ReflToXYZ(s.data(), D65_10, &six));
    // A plain inequality is enough to show that the other weights were used; the Y check then
    // keeps the difference small.
    EXPECT_NE(five.X, six.X);
    EXPECT_NEAR(five.Y, six.Y, 0.5); // same colour, other bandpass handling
    XYZCOORD n;
    ASSERT_EQ(1, ColorMathHelper_GetNormValence(D65_10, &n));
    EXPECT_EQ(pXYZN, XYZN_TABLE6);
    EXPECT_NEAR(XYZN_TABLE6[D65_10].ZWeightSum * XYZN_TABLE6[D65_10].YWeightSum / 100.0, n.Z, 1e-3);
    // Set 6 folds the bandpass correction in: more negative weights on a line spectrum.
    EXPECT_LT(ILLOBS_WEIGHTS_TABLE6[F11_10].XWeight[13], -500);
    // A number that names no set selects set 5, as the exact match with the first result and the
    // pointer check confirm.
    WeightTable_SelectColorTable(42);
    ASSERT_EQ(1, ColorMath_ReflToXYZ(s.data(), D65_10, &back));
    EXPECT_EQ(five.X, back.X);
    EXPECT_EQ(pXYZN, XYZN_TABLE5);
}

} // namespace
