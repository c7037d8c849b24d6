/*
 * Checks the conversions between XYZ and the other colour spaces, the forms that start from a
 * spectrum, the preview colour and the rounding helpers. Fixed points such as the white point,
 * published values and black pin down the forward formulas, and round trips check the inverses
 * against them. Refusals are tested with sentinels: a null pointer or a pair out of range must
 * return 0 and write nothing. The white points depend on the selected weighting-table set, which
 * is global state, so the one test that switches it restores set 5 on exit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ColorLibTestSupport.h"

namespace
{

// White point of D65_10 with Y scaled to 100. The checks below allow as little as 1e-4, so these
// figures have to match the library's own white closely.
const XYZCOORD kWhiteD65_10 = {{94.811, 100.000, 107.304}};

TEST(ColorMathSpaces, WhitePointIsL100Neutral)
{
    CIELABCOORD lab;
    ASSERT_EQ(1, ColorMath_XYZToCIELab(&kWhiteD65_10, D65_10, &lab));
    EXPECT_NEAR(100.0, lab.L, 1e-4);
    EXPECT_NEAR(0.0, lab.a, 1e-4);
    EXPECT_NEAR(0.0, lab.b, 1e-4);
    CIELUVCOORD luv;
    ASSERT_EQ(1, ColorMath_XYZToCIELUV(&kWhiteD65_10, D65_10, &luv));
    EXPECT_NEAR(100.0, luv.L, 1e-3);
    EXPECT_NEAR(0.0, luv.u, 1e-3);
    EXPECT_NEAR(0.0, luv.v, 1e-3);
    CIELABCOORD hunter;
    ASSERT_EQ(1, ColorMath_XYZToHunterLab(&kWhiteD65_10, D65_10, &hunter));
    EXPECT_NEAR(100.0, hunter.L, 1e-3);
    EXPECT_NEAR(0.0, hunter.a, 1e-3);
}

// sRGB red under D65 2-degree: CIELAB 53.24, 80.09, 67.20.
TEST(ColorMathSpaces, PublishedLabOfSrgbRed)
{
    const XYZCOORD red = {{41.246, 21.267, 1.933}};
    CIELABCOORD lab;
    ASSERT_EQ(1, ColorMath_XYZToCIELab(&red, D65_2, &lab));
    EXPECT_NEAR(53.24, lab.L, 0.01);
    EXPECT_NEAR(80.09, lab.a, 0.02);
    EXPECT_NEAR(67.20, lab.b, 0.02);
}

TEST(ColorMathSpaces, DarkColoursUseTheLinearBranchWithEachFunctionsOwnFactor)
{
    // Y / 100 = 0.005 lies below the 0.008856 limit, where L is a plain multiple of q. The Lab
    // form gives 903.292 x 0.005 = 4.51646 and the LCh form 903.3 x 0.005 = 4.5165. The tolerance
    // of 1e-5 is finer than the gap of 4e-5, so merging the two factors would fail here.
    const XYZCOORD dark = {{0.4, 0.5, 0.6}}; // q = 0.005
    CIELABCOORD lab;
    CIELCHCOORD lch;
    ASSERT_EQ(1, ColorMath_XYZToCIELab(&dark, D65_10, &lab));
    ASSERT_EQ(1, ColorMath_XYZToCIELCH(&dark, D65_10, &lch));
    EXPECT_NEAR(4.51646, lab.L, 1e-5);
    EXPECT_NEAR(4.5165, lch.L, 1e-5);
}

TEST(ColorMathSpaces, ZeroXAndZGiveNoChromaInLchButNotInLab)
{
    // The Lab formula taken literally gives a of about -223.4 and b of about 89.4, a chroma near
    // 240. The LCh forms instead treat X = Z = 0 as colourless and return zero chroma, while Lab
    // keeps the large values.
    const XYZCOORD onlyY = {{0.0, 20.0, 0.0}};
    CIELCHCOORD lch;
    CIELABCOORD lab;
    ASSERT_EQ(1, ColorMath_XYZToCIELCH(&onlyY, D65_10, &lch));
    EXPECT_EQ(0.0, lch.C);
    EXPECT_EQ(0.0, lch.h);
    EXPECT_NEAR(116.0 * std::cbrt(0.2) - 16.0, lch.L, 1e-9);
    ASSERT_EQ(1, ColorMath_XYZToCIELab(&onlyY, D65_10, &lab));
    // 0.137931034 is 16 / 116, the value the linear branch gives for a ratio of zero.
    EXPECT_NEAR(500.0 * (0.137931034 - std::cbrt(0.2)), lab.a, 1e-6);
    EXPECT_NEAR(200.0 * (std::cbrt(0.2) - 0.137931034), lab.b, 1e-6);
    ASSERT_EQ(1, ColorMath_XYZTouvLCH(&onlyY, D65_10, &lch));
    EXPECT_EQ(0.0, lch.C);
}

TEST(ColorMathSpaces, LabToLchRoundsToTwoDecimalsFirst)
{
    struct Case
    {
        CIELABCOORD lab;
        double C, h;
    };
    // In the first row 0.004 rounds to 0, so the hue is exactly 270; unrounded it would be about
    // 270.08 and fail. In the second, -0.006 becomes -0.01, which gives chroma 0.01 and hue 180.
    // The last two rows check the quadrant: the same 3-4-5 triangle turned by 180 degrees.
    const Case cases[] = {
        {{{50, 0.004, -3}}, 3.0, 270.0},
        {{{50, -0.006, 0}}, 0.01, 180.0},
        {{{50, 3, 4}}, 5.0, 53.130102},
        {{{50, -3, -4}}, 5.0, 233.130102},
    };
    for (const Case& c : cases)
    {
        CIELCHCOORD lch;
        ASSERT_EQ(1, ColorMath_CIELabToCIELCH(&c.lab, &lch));
        EXPECT_EQ(50.0, lch.L);
        EXPECT_NEAR(c.C, lch.C, 1e-5);
        EXPECT_NEAR(c.h, lch.h, 1e-4);
    }
}

TEST(ColorMathSpaces, ZeroSumChromaticityFailsWithZeroedOutputs)
{
    const XYZCOORD black = {{0, 0, 0}};
    double x = kSentinel, y = kSentinel, z = kSentinel;
    // A zero sum is a failure that still writes zeros, unlike a null pointer or a bad pair, where
    // the outputs keep their old values. Callers that ignore the return value get 0 instead of a
    // NaN.
    EXPECT_EQ(0, ColorMath_XYZToxyz(&black, &x, &y, &z));
    EXPECT_EQ(0.0, x);
    EXPECT_EQ(0.0, y);
    EXPECT_EQ(0.0, z);
    CIEYXYCOORD yxy = {{kSentinel, kSentinel, kSentinel}};
    EXPECT_EQ(0, ColorMath_XYZToCIEYxy(&black, D65_10, &yxy));
    EXPECT_EQ(0.0, yxy.Y);
    EXPECT_EQ(0.0, yxy.x);
}

TEST(ColorMathSpaces, PreviewColour)
{
    // The starting pattern fills all four bytes, so comparing with 0 also proves that the unused
    // top byte is cleared.
    COLORREF cr = 0xDEADBEEF;
    const XYZCOORD black = {{0, 0, 0}};
    ASSERT_EQ(1, ColorMath_XYZtoRGB(&black, &cr));
    EXPECT_EQ(0u, cr);
    ASSERT_EQ(1, ColorMath_XYZtoRGB(&kWhiteD65_10, &cr));
    EXPECT_EQ(0x00FFFFFFu, cr);
    const XYZCOORD red = {{41.246, 21.267, 1.933}}; // green and blue come out negative
    ASSERT_EQ(1, ColorMath_XYZtoRGB(&red, &cr));
    // A COLORREF keeps red in the lowest byte, with green and blue above it. Negative components
    // must be clamped to 0; wrapping them into a byte would light up the two upper channels.
    EXPECT_GT(cr & 0xFF, 0u);
    EXPECT_EQ(0u, (cr >> 8) & 0xFFFF);
    Spectrum s = Flat(100.0);
    ASSERT_EQ(1, ColorMath_ReflToRGB(s.data(), D65_10, &cr));
    EXPECT_EQ(0x00FFFFFFu, cr);
}

TEST(ColorMathSpaces, GammaCurvePassesItsAnchorsAndNeverFalls)
{
    const int idx[] = {0, 3, 4, 10, 50, 100, 250, 500, 750, 900, 993, 994, 999};
    const int val[] = {0, 0, 5, 35, 91, 115, 156, 198, 229, 245, 254, 255, 255};
    for (size_t i = 0; i < sizeof(idx) / sizeof(idx[0]); ++i)
        EXPECT_EQ(val[i], FGAMMA[idx[i]]) << idx[i];
    // The anchors leave most of the 1000 entries unchecked, and the rising order bounds those:
    // entries 50 to 100, for instance, must stay between 91 and 115.
    for (int i = 1; i < 1000; ++i)
        EXPECT_LE(FGAMMA[i - 1], FGAMMA[i]) << i;
}

TEST(ColorMathSpaces, RgbToXyzIsNotSupported)
{
    COLORREF cr = 0xFFFFFF;
    XYZCOORD xyz = {{kSentinel, kSentinel, kSentinel}};
    // Even a valid colour and pair are refused, and the output stays untouched, so callers cannot
    // take the record for a result.
    EXPECT_EQ(0, ColorMath_RGBToXYZ(&cr, D65_10, &xyz));
    EXPECT_EQ(kSentinel, xyz.X);
}

TEST(ColorMathSpaces, RoundingHelpers)
{
    // Halves round away from zero on both sides, so 2.5 and -2.5 give 3 and -3. Adding 0.5 and
    // truncating would get the negative case wrong.
    EXPECT_EQ(3, ColorMathHelper_Round(2.5));
    EXPECT_EQ(-3, ColorMathHelper_Round(-2.5));
    EXPECT_EQ(2, ColorMathHelper_Round(2.49));
    EXPECT_EQ(-2, ColorMathHelper_Round(-2.49));
    EXPECT_NEAR(1.234568, ColorMathHelper_Round6(1.2345675), 1e-12);
    // Rounds in place to two decimals. The extra 0.000001 keeps the value clear of the tie, since
    // 1.005 has no exact double and the nearest one lies slightly below it.
    double d = 1.005001;
    ColorMathHelper_MungeValue(&d);
    EXPECT_DOUBLE_EQ(1.01, d);
    d = -1.005001;
    ColorMathHelper_MungeValue(&d);
    EXPECT_DOUBLE_EQ(-1.01, d);
    EXPECT_NEAR(3.0, ColorMathHelper_cuberoot(27.0f), 1e-5);
}

// Forward then inverse conversions give the colour back, for light and dark colours and
// several pairs.
TEST(ColorMathSpaces, RoundTripsThroughEverySpace)
{
    // The fifth colour is the dark one: Y / 100 = 0.006 is under 0.008856 and takes the linear
    // branch, while the others use the cube root for Y.
    const XYZCOORD colours[] = {{{41.2, 21.3, 1.9}},  {{35.8, 71.5, 11.9}}, {{18.0, 7.2, 95.0}},
                                {{20.0, 20.0, 20.0}}, {{0.5, 0.6, 0.4}},    {{90.0, 95.0, 100.0}}};
    // TL84_10 converts only while table set 5 is selected, so this loop relies on that set being
    // in force.
    for (int pair : {D65_10, D65_2, A_10, F11_2, TL84_10})
        for (const XYZCOORD& c : colours)
        {
            // One record receives each inverse in turn, so its checks must follow directly after
            // the call that filled it.
            XYZCOORD back;
            CIELABCOORD lab;
            ASSERT_EQ(1, ColorMath_XYZToCIELab(&c, pair, &lab));
            ASSERT_EQ(1, ColorMath_CIELabToXYZ(&lab, pair, &back));
            // The tolerance grows with the coordinate, and the added 1 keeps it from vanishing
            // near zero: about 0.0096 for 95 and 0.00014 for 0.4.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c.Coord[k], back.Coord[k], 1e-4 * (1 + c.Coord[k])) << "Lab " << pair << " " << k;

            CIELCHCOORD lch;
            ASSERT_EQ(1, ColorMath_XYZToCIELCH(&c, pair, &lch));
            ASSERT_EQ(1, ColorMath_CIELCHToXYZ(&lch, pair, &back));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c.Coord[k], back.Coord[k], 1e-4 * (1 + c.Coord[k])) << "LCh " << pair << " " << k;

            ASSERT_EQ(1, ColorMath_XYZToabLCH(&c, pair, &lch));
            ASSERT_EQ(1, ColorMath_abLCHToXYZ(&lch, pair, &back));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c.Coord[k], back.Coord[k], 1e-3 * (1 + c.Coord[k])) << "abLCh " << pair;

            CIELUVCOORD luv;
            ASSERT_EQ(1, ColorMath_XYZToCIELUV(&c, pair, &luv));
            ASSERT_EQ(1, ColorMath_CIELuvToXYZ(&luv, pair, &back));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c.Coord[k], back.Coord[k], 1e-3 * (1 + c.Coord[k])) << "Luv " << pair << " " << k;

            ASSERT_EQ(1, ColorMath_XYZTouvLCH(&c, pair, &lch));
            ASSERT_EQ(1, ColorMath_uvLCHToXYZ(&lch, pair, &back));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c.Coord[k], back.Coord[k], 1e-3 * (1 + c.Coord[k])) << "uvLCh " << pair;

            CIEYXYCOORD yxy;
            ASSERT_EQ(1, ColorMath_XYZToCIEYxy(&c, pair, &yxy));
            ASSERT_EQ(1, ColorMath_CIEYxyToXYZ(&yxy, pair, &back));
            // This tolerance is far tighter than the others because the conversion consists of
            // plain ratios that undo each other, with no roots or powers.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c.Coord[k], back.Coord[k], 1e-9 * (1 + c.Coord[k]));

            CIELABCOORD hunter;
            ASSERT_EQ(1, ColorMath_XYZToHunterLab(&c, pair, &hunter));
            ASSERT_EQ(1, ColorMath_HunterLabToXYZ(&hunter, pair, &back));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c.Coord[k], back.Coord[k], 1e-3 * (1 + c.Coord[k])) << "Hunter " << pair;

            CIEYUVCOORD yuv;
            ASSERT_EQ(1, ColorMath_XYZToCIEYuv(&c, pair, &yuv));
            ASSERT_EQ(1, ColorMath_CIEYuvToXYZ(&yuv, pair, &back));
            // The inverse applies the cube formula throughout, so a colour from the linear branch
            // does not come back. For the dark colour, 0.6 / 100 = 0.006, just the return values
            // are checked.
            if (c.Y / pXYZN[pair].YWeightSum > 0.008856) // no linear branch on the way back
            {
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(c.Coord[k], back.Coord[k], 1e-3 * (1 + c.Coord[k])) << "Yuv " << pair;
            }
        }
}

TEST(ColorMathSpaces, LchAndLabFormsConvertBothWays)
{
    const CIELCHCOORD lch = {{60.0, 40.0, 135.0}};
    CIELABCOORD lab;
    ASSERT_EQ(1, ColorMath_LChToCIELab(&lch, &lab));
    // At 135 degrees a and b are 40 x cos and 40 x sin, that is -28.2843 and 28.2843.
    EXPECT_NEAR(-28.2843, lab.a, 1e-4);
    EXPECT_NEAR(28.2843, lab.b, 1e-4);
    CIELCHCOORD back;
    ASSERT_EQ(1, ColorMath_CIELabToCIELCH(&lab, &back));
    // The way back rounds a and b to two decimals first: -28.28 and 28.28 give a chroma of 39.994.
    // The tolerance of 0.01 leaves room for that and should not be tightened.
    EXPECT_NEAR(40.0, back.C, 0.01);
    EXPECT_NEAR(135.0, back.h, 0.02);
}

TEST(ColorMathSpaces, SpectrumFormsAgreeWithXyzForms)
{
    Spectrum s = Greenish();
    XYZCOORD xyz;
    ASSERT_EQ(1, ColorMath_ReflToXYZ(s.data(), D50_2, &xyz));
    CIELABCOORD a, b;
    ASSERT_EQ(1, ColorMath_ReflToCIELAB(s.data(), D50_2, &a));
    ASSERT_EQ(1, ColorMath_XYZToCIELab(&xyz, D50_2, &b));
    // Exact equality demands the same arithmetic in both forms. Changing the order of operations
    // in one of them can alter the last bit and fail here.
    EXPECT_EQ(a.L, b.L);
    EXPECT_EQ(a.b, b.b);
    CIELCHCOORD c, d;
    ASSERT_EQ(1, ColorMath_ReflToCIELCH(s.data(), D50_2, &c));
    ASSERT_EQ(1, ColorMath_XYZToCIELCH(&xyz, D50_2, &d));
    EXPECT_EQ(c.h, d.h);
    CIELUVCOORD e, f;
    ASSERT_EQ(1, ColorMath_ReflToCIELUV(s.data(), D50_2, &e));
    ASSERT_EQ(1, ColorMath_XYZToCIELUV(&xyz, D50_2, &f));
    EXPECT_EQ(e.u, f.u);
    CIEYXYCOORD g, h;
    ASSERT_EQ(1, ColorMath_ReflToCIEYxy(s.data(), D50_2, &g));
    ASSERT_EQ(1, ColorMath_XYZToCIEYxy(&xyz, D50_2, &h));
    EXPECT_EQ(g.x, h.x);
    CIEYUVCOORD i, j;
    ASSERT_EQ(1, ColorMath_ReflToCIEYuv(s.data(), D50_2, &i));
    ASSERT_EQ(1, ColorMath_XYZToCIEYuv(&xyz, D50_2, &j));
    EXPECT_EQ(i.v, j.v);
    CIELABCOORD k, l;
    ASSERT_EQ(1, ColorMath_ReflToHunterLAB(s.data(), D50_2, &k));
    ASSERT_EQ(1, ColorMath_XYZToHunterLab(&xyz, D50_2, &l));
    // The Hunter forms are allowed a small difference, while the other spaces in this test must
    // match to the last bit.
    EXPECT_NEAR(k.L, l.L, 1e-4);
    EXPECT_NEAR(k.a, l.a, 1e-4);
}

// The plain formulas divide by zero on black; these give the limit instead.
TEST(ColorMathSpaces, BlackInputsGiveBlackInsteadOfNotANumber)
{
    const XYZCOORD black = {{0, 0, 0}};
    CIELABCOORD hunter = {{kSentinel, kSentinel, kSentinel}};
    ASSERT_EQ(1, ColorMath_XYZToHunterLab(&black, D65_10, &hunter));
    EXPECT_EQ(0.0, hunter.L);
    EXPECT_EQ(0.0, hunter.a);
    EXPECT_EQ(0.0, hunter.b);
    Spectrum zero = Flat(0.0);
    // The same black refuses when it comes as a spectrum but succeeds as XYZ above, so callers
    // have to handle both outcomes.
    EXPECT_EQ(0, ColorMath_ReflToHunterLAB(zero.data(), D65_10, &hunter)); // X + Y + Z = 0

    XYZCOORD xyz;
    // The inverse divides by L to recover the chromaticity, so L = 0 needs its own path that
    // yields black.
    const CIELUVCOORD luv = {{0.0, 0.0, 0.0}};
    ASSERT_EQ(1, ColorMath_CIELuvToXYZ(&luv, D65_10, &xyz));
    EXPECT_EQ(0.0, xyz.X);
    EXPECT_EQ(0.0, xyz.Z);
    const CIEYXYCOORD yxyBlack = {{0.0, 0.3, 0.0}};
    ASSERT_EQ(1, ColorMath_CIEYxyToXYZ(&yxyBlack, D65_10, &xyz));
    EXPECT_EQ(0.0, xyz.X);
    // With y = 0, X = x Y / y has a value to settle on only when Y is 0 too. A Y of 10 has no
    // finite answer, so the call refuses and leaves the output alone.
    const CIEYXYCOORD yxyBad = {{10.0, 0.3, 0.0}};
    xyz.X = kSentinel;
    EXPECT_EQ(0, ColorMath_CIEYxyToXYZ(&yxyBad, D65_10, &xyz));
    EXPECT_EQ(kSentinel, xyz.X);
}

// Every conversion refuses a null record or a pair out of range and leaves its output alone.
TEST(ColorMathSpaces, RefusalsLeaveOutputsUntouched)
{
    const XYZCOORD c = {{20, 30, 40}};
    const CIELABCOORD lab = {{50, 10, 10}};
    const CIELCHCOORD lch = {{50, 10, 10}};
    const CIELUVCOORD luv = {{50, 10, 10}};
    const CIEYXYCOORD yxy = {{20, 0.3, 0.3}};
    const CIEYUVCOORD yuv = {{20, 10, 10}};
    Spectrum s = Flat(50);
    using Call = std::function<bool_t(int, double*)>;
    // Each entry hides the record types behind a plain double pointer, which works because these
    // records are laid out as three doubles. The lambdas capture the inputs by reference and must
    // not outlive them. A new conversion with a pair belongs in this list.
    const std::vector<Call> calls = {
        [&](int p, double* o) { return ColorMath_XYZToCIELab(&c, p, (LPCIELABCOORD)o); },
        [&](int p, double* o) { return ColorMath_ReflToCIELAB(s.data(), p, (LPCIELABCOORD)o); },
        [&](int p, double* o) { return ColorMath_XYZToCIELCH(&c, p, (LPCIELCHCOORD)o); },
        [&](int p, double* o) { return ColorMath_ReflToCIELCH(s.data(), p, (LPCIELCHCOORD)o); },
        [&](int p, double* o) { return ColorMath_XYZToabLCH(&c, p, (LPCIELCHCOORD)o); },
        [&](int p, double* o) { return ColorMath_XYZToCIELUV(&c, p, (LPCIELUVCOORD)o); },
        [&](int p, double* o) { return ColorMath_ReflToCIELUV(s.data(), p, (LPCIELUVCOORD)o); },
        [&](int p, double* o) { return ColorMath_XYZTouvLCH(&c, p, (LPCIELCHCOORD)o); },
        [&](int p, double* o) { return ColorMath_XYZToCIEYxy(&c, p, (LPCIEYXYCOORD)o); },
        [&](int p, double* o) { return ColorMath_ReflToCIEYxy(s.data(), p, (LPCIEYXYCOORD)o); },
        [&](int p, double* o) { return ColorMath_XYZToCIEYuv(&c, p, (LPCIEYUVCOORD)o); },
        [&](int p, double* o) { return ColorMath_ReflToCIEYuv(s.data(), p, (LPCIEYUVCOORD)o); },
        [&](int p, double* o) { return ColorMath_XYZToHunterLab(&c, p, (LPCIELABCOORD)o); },
        [&](int p, double* o) { return ColorMath_ReflToHunterLAB(s.data(), p, (LPCIELABCOORD)o); },
        [&](int p, double* o) { return ColorMath_LabToXYZ(&lab, p, (LPXYZCOORD)o); },
        [&](int p, double* o) { return ColorMath_CIELabToXYZ(&lab, p, (LPXYZCOORD)o); },
        [&](int p, double* o) { return ColorMath_CIELCHToXYZ(&lch, p, (LPXYZCOORD)o); },
        [&](int p, double* o) { return ColorMath_abLCHToXYZ(&lch, p, (LPXYZCOORD)o); },
        [&](int p, double* o) { return ColorMath_CIELuvToXYZ(&luv, p, (LPXYZCOORD)o); },
        [&](int p, double* o) { return ColorMath_uvLCHToXYZ(&lch, p, (LPXYZCOORD)o); },
        [&](int p, double* o) { return ColorMath_CIEYxyToXYZ(&yxy, p, (LPXYZCOORD)o); },
        [&](int p, double* o) { return ColorMath_CIEYuvToXYZ(&yuv, p, (LPXYZCOORD)o); },
        [&](int p, double* o) { return ColorMath_HunterLabToXYZ(&lab, p, (LPXYZCOORD)o); },
    };
    for (size_t i = 0; i < calls.size(); ++i)
    {
        // The pair indexes the white-point table, so the range check has to come before the lookup
        // on both sides, for negative values as well as large ones.
        for (int pair : {-1, 32})
        {
            double out[3] = {kSentinel, kSentinel, kSentinel};
            EXPECT_EQ(0, calls[i](pair, out)) << i << " pair " << pair;
            EXPECT_EQ(kSentinel, out[0]) << i;
            EXPECT_EQ(kSentinel, out[2]) << i;
        }
        // The pair is valid here, which leaves the null output as the sole reason to refuse.
        EXPECT_EQ(0, calls[i](D65_10, nullptr)) << i;
    }
    // Null inputs.
    XYZCOORD xyz = {{kSentinel, kSentinel, kSentinel}};
    EXPECT_EQ(0, ColorMath_XYZToCIELab(nullptr, D65_10, (LPCIELABCOORD)&xyz));
    EXPECT_EQ(0, ColorMath_ReflToCIELAB(nullptr, D65_10, (LPCIELABCOORD)&xyz));
    EXPECT_EQ(0, ColorMath_LabToXYZ(nullptr, D65_10, &xyz));
    EXPECT_EQ(0, ColorMath_CIELCHToXYZ(nullptr, D65_10, &xyz));
    EXPECT_EQ(0, ColorMath_uvLCHToXYZ(nullptr, D65_10, &xyz));
    EXPECT_EQ(0, ColorMath_CIELabToCIELCH(nullptr, (LPCIELCHCOORD)&xyz));
    EXPECT_EQ(0, ColorMath_LChToCIELab(nullptr, (LPCIELABCOORD)&xyz));
    EXPECT_EQ(0, ColorMath_XYZtoRGB(nullptr, nullptr));
    // Just the middle output is null. The function must test all three pointers before writing the
    // first, or X would already have changed.
    EXPECT_EQ(0, ColorMath_XYZToxyz(&c, &xyz.X, nullptr, &xyz.Z));
    EXPECT_EQ(kSentinel, xyz.X);
    EXPECT_EQ(kSentinel, xyz.Y);
}

TEST(ColorMathSpaces, WhitePointOnlyPairsConvertInSet5ButNotInSet6)
{
    // The destructor selects set 5 again on every way out, including the early return of a failed
    // ASSERT. Without it, later tests in the same process would run on set 6.
    TableSet5Guard guard;
    const XYZCOORD c = {{20, 30, 40}};
    CIELABCOORD lab;
    EXPECT_EQ(1, ColorMath_XYZToCIELab(&c, TL84_10, &lab));
    WeightTable_SelectColorTable(COLOR_TABLE_6);
    // The first conversion has filled the record, so the sentinel must be set again for the
    // refusal to be visible.
    lab.L = kSentinel;
    EXPECT_EQ(0, ColorMath_XYZToCIELab(&c, TL84_10, &lab));
    EXPECT_EQ(kSentinel, lab.L);
}

} // namespace
