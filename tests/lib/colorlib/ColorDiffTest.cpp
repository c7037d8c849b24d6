/*
 * Checks the colour-difference functions against tabulated results, hand-computed cases and small
 * geometric examples whose answer is plain, such as 3-4-5 triangles. Most inputs are rectangular
 * records; where a function wants lightness, chroma and hue as well, Polar() derives them so that
 * both forms describe the same colour. Later tests cover limits: weights near zero, the points
 * where a formula changes branch, the sign of hue differences and null arguments. Two tests pick
 * table rows by index, so the order of the tables matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ColorLibTestSupport.h"

namespace
{

struct LabPair
{
    CIELABCOORD s1, s2;
    double dE;
};

// Sharma, Wu and Dalal (2005), "The CIEDE2000 color-difference formula: implementation notes,
// supplementary test data, and mathematical observations", Table 1 (kL = kC = kH = 1).
const LabPair kSharma[] = {
    {{{50.0000, 2.6772, -79.7751}}, {{50.0000, 0.0000, -82.7485}}, 2.0425},
    {{{50.0000, 3.1571, -77.2803}}, {{50.0000, 0.0000, -82.7485}}, 2.8615},
    {{{50.0000, 2.8361, -74.0200}}, {{50.0000, 0.0000, -82.7485}}, 3.4412},
    {{{50.0000, -1.3802, -84.2814}}, {{50.0000, 0.0000, -82.7485}}, 1.0000},
    {{{50.0000, -1.1848, -84.8006}}, {{50.0000, 0.0000, -82.7485}}, 1.0000},
    {{{50.0000, -0.9009, -85.5211}}, {{50.0000, 0.0000, -82.7485}}, 1.0000},
    {{{50.0000, 0.0000, 0.0000}}, {{50.0000, -1.0000, 2.0000}}, 2.3669},
    {{{50.0000, -1.0000, 2.0000}}, {{50.0000, 0.0000, 0.0000}}, 2.3669},
    {{{50.0000, 2.4900, -0.0010}}, {{50.0000, -2.4900, 0.0009}}, 7.1792},
    {{{50.0000, 2.4900, -0.0010}}, {{50.0000, -2.4900, 0.0010}}, 7.1792},
    {{{50.0000, 2.4900, -0.0010}}, {{50.0000, -2.4900, 0.0011}}, 7.2195},
    {{{50.0000, 2.4900, -0.0010}}, {{50.0000, -2.4900, 0.0012}}, 7.2195},
    {{{50.0000, -0.0010, 2.4900}}, {{50.0000, 0.0009, -2.4900}}, 4.8045},
    {{{50.0000, -0.0010, 2.4900}}, {{50.0000, 0.0010, -2.4900}}, 4.8045},
    {{{50.0000, -0.0010, 2.4900}}, {{50.0000, 0.0011, -2.4900}}, 4.7461},
    {{{50.0000, 2.5000, 0.0000}}, {{50.0000, 0.0000, -2.5000}}, 4.3065},
    {{{50.0000, 2.5000, 0.0000}}, {{73.0000, 25.0000, -18.0000}}, 27.1492},
    {{{50.0000, 2.5000, 0.0000}}, {{61.0000, -5.0000, 29.0000}}, 22.8977},
    {{{50.0000, 2.5000, 0.0000}}, {{56.0000, -27.0000, -3.0000}}, 31.9030},
    {{{50.0000, 2.5000, 0.0000}}, {{58.0000, 24.0000, 15.0000}}, 19.4535},
    {{{50.0000, 2.5000, 0.0000}}, {{50.0000, 3.1736, 0.5854}}, 1.0000},
    {{{50.0000, 2.5000, 0.0000}}, {{50.0000, 3.2972, 0.0000}}, 1.0000},
    {{{50.0000, 2.5000, 0.0000}}, {{50.0000, 1.8634, 0.5757}}, 1.0000},
    {{{50.0000, 2.5000, 0.0000}}, {{50.0000, 3.2592, 0.3350}}, 1.0000},
    {{{60.2574, -34.0099, 36.2677}}, {{60.4626, -34.1751, 39.4387}}, 1.2644},
    {{{63.0109, -31.0961, -5.8663}}, {{62.8187, -29.7946, -4.0864}}, 1.2630},
    {{{61.2901, 3.7196, -5.3901}}, {{61.4292, 2.2480, -4.9620}}, 1.8731},
    {{{35.0831, -44.1164, 3.7933}}, {{35.0232, -40.0716, 1.5901}}, 1.8645},
    {{{22.7233, 20.0904, -46.6940}}, {{23.0331, 14.9730, -42.5619}}, 2.0373},
    {{{36.4612, 47.8580, 18.3852}}, {{36.2715, 50.5065, 21.2231}}, 1.4146},
    {{{90.8027, -2.0831, 1.4410}}, {{91.1528, -1.6435, 0.0447}}, 1.4441},
    {{{90.9257, -0.5406, -0.9208}}, {{88.6381, -0.8985, -0.7239}}, 1.5381},
    {{{6.7747, -0.2908, -2.4247}}, {{5.8714, -0.0985, -2.2286}}, 0.6377},
    {{{2.0776, 0.0795, -1.1350}}, {{0.9033, -0.0636, -0.5514}}, 0.9082},
};

// Hue comes out in degrees from 0 up to 360, as atan2 gives negative angles for negative b. A
// neutral colour with a and b at zero gets hue 0, so it needs no special case.
CIELCHCOORD Polar(const CIELABCOORD& lab)
{
    double h = std::atan2(lab.b, lab.a) * 180.0 / M_PI;
    if (h < 0)
        h += 360.0;
    return {{lab.L, std::hypot(lab.a, lab.b), h}};
}

// With all three weights at 1 the lightness, chroma and hue terms enter unscaled, as the table
// assumes.
const CIELCHCOORD kUnitWeights = {{1, 1, 1}};

TEST(ColorMathDiff, Ciede2000MatchesThePublishedTestData)
{
    int n = 0;
    for (const LabPair& p : kSharma)
    {
        ++n;
        const CIELCHCOORD l1 = Polar(p.s1), l2 = Polar(p.s2);
        // The table has four decimals, so half a unit of the last one is the tightest bound it
        // supports.
        EXPECT_NEAR(p.dE, ColorMath_CalcCIE2000(&p.s1, &p.s2, &l1, &l2, &kUnitWeights), 5e-5) << "pair " << n;
        // The formula is symmetric in sample and standard.
        EXPECT_NEAR(p.dE, ColorMath_CalcCIE2000(&p.s2, &p.s1, &l2, &l1, &kUnitWeights), 5e-5) << "pair " << n;
    }
    // Guards the table itself: a row dropped by mistake would otherwise pass unnoticed.
    EXPECT_EQ(34, n);
}

TEST(ColorMathDiff, Ciede2000WeightsBelowOneThousandthCountAsOneThousandth)
{
    // Index 24 is the 25th pair, with a difference of 1.2644. Inserting rows above it changes the
    // case but not the rule tested.
    const LabPair& p = kSharma[24];
    const CIELCHCOORD l1 = Polar(p.s1), l2 = Polar(p.s2);
    const CIELCHCOORD zero = {{0, 0, 0}}, milli = {{0.001, 0.001, 0.001}};
    EXPECT_DOUBLE_EQ(ColorMath_CalcCIE2000(&p.s1, &p.s2, &l1, &l2, &milli),
                     ColorMath_CalcCIE2000(&p.s1, &p.s2, &l1, &l2, &zero));
    // The weights divide every term, so three weights of 0.001 scale the whole result by 1000,
    // here to about 1264.4. The table's rounding grows by the same factor, to 0.05, which the
    // tolerance of 0.1 has to cover.
    EXPECT_NEAR(1000.0 * p.dE, ColorMath_CalcCIE2000(&p.s1, &p.s2, &l1, &l2, &zero), 0.1);
}

TEST(ColorMathDiff, Cie1976)
{
    const CIELABCOORD a = {{50, 0, 0}}, b = {{53, 4, 0}};
    // Starting from the sentinel proves that the zero below was written by the call and not left
    // over.
    double d = kSentinel;
    ASSERT_EQ(1, ColorMath_LabToDElab(&a, &a, &d));
    EXPECT_EQ(0.0, d);
    ASSERT_EQ(1, ColorMath_LabToDElab(&b, &a, &d));
    EXPECT_DOUBLE_EQ(5.0, d);
    // This one leaves out the square root: 3 squared plus 4 squared is 25, where the call above
    // gave 5. The two results must not be mixed in comparisons.
    ColorMath_BestMatchDElabSquaredCalc(&b, &a, &d);
    EXPECT_DOUBLE_EQ(25.0, d);
    const CIELCHCOORD pa = Polar(a), pb = Polar(b);
    ASSERT_EQ(1, ColorMath_LChToDELCh(&pb, &pa, &d));
    EXPECT_NEAR(5.0, d, 1e-5);
    ASSERT_EQ(1, ColorMath_HunterLabToDE(&b, &a, &d));
    EXPECT_NEAR(5.0, d, 1e-6);
    const CIELUVCOORD u1 = {{50, 0, 0}}, u2 = {{50, 3, -4}};
    ASSERT_EQ(1, ColorMath_CIELuvToDEuv(&u2, &u1, &d));
    EXPECT_NEAR(5.0, d, 1e-6);
    // Three plain components without any colour record: 9 + 16 + 144 = 169, whose root is 13.
    EXPECT_NEAR(13.0, ColorMathHelper_CalculateGenericDeltaE(3, 4, 12), 1e-6);
}

// Hand-computed with the published formulas (standard's L, C, h; CIE94 with the standard's chroma).
struct HandCase
{
    // The order matters, unlike in the CIEDE2000 test: the weights are taken from the standard, so
    // swapping the two gives another result.
    CIELABCOORD trial, standard;
    // The digits are the lightness and chroma factors handed to the functions. For the first row
    // CIE94 sums 4 + 0.219 + 4.841 = 9.060, root 3.0100; a lightness factor of 2 turns the 4 into
    // 1, giving 6.060 and 2.4617.
    double cmc21, cmc11, de94_11, de94_21;
};
const HandCase kHand[] = {
    {{{52, 22, 27}}, {{50, 20, 30}}, 4.3061, 4.5908, 3.0100, 2.4617},
    {{{68, -12, -37}}, {{70, -10, -40}}, 2.2060, 2.5863, 2.7480, 2.1335},
    {{{31, 1.25, -0.75}}, {{30, 0.5, -0.5}}, 1.3149, 1.7000, 1.2608, 0.9162},
    {{{12, 3, 4}}, {{10, 2, 5}}, 2.8543, 4.4312, 2.3836, 1.6375},
    {{{81.5, -40.2, 60.1}}, {{80, -38, 63}}, 1.7002, 1.9504, 2.2288, 1.8111},
};

TEST(ColorMathDiff, CmcAndCie94MatchHandComputedCases)
{
    for (const HandCase& c : kHand)
    {
        double d;
        ASSERT_EQ(1, ColorMath_LabToDEcmc(&c.trial, &c.standard, 2, 1, &d));
        EXPECT_NEAR(c.cmc21, d, 2e-4);
        ASSERT_EQ(1, ColorMath_LabToDEcmc(&c.trial, &c.standard, 1, 1, &d));
        EXPECT_NEAR(c.cmc11, d, 2e-4);
        ASSERT_EQ(1, ColorMath_LabToDE94(&c.trial, &c.standard, 1, 1, &d));
        EXPECT_NEAR(c.de94_11, d, 2e-4);
        ASSERT_EQ(1, ColorMath_LabToDE94(&c.trial, &c.standard, 2, 1, &d));
        EXPECT_NEAR(c.de94_21, d, 2e-4);

        // The polar forms give the same magnitudes.
        const CIELCHCOORD t = Polar(c.trial), s = Polar(c.standard);
        // Not read here, but the polar functions refuse a null pointer for the terms.
        CIELCHCOORD terms;
        ASSERT_EQ(1, ColorMath_LChToDEcmc(&t, &s, 2, 1, &terms, &d));
        EXPECT_NEAR(c.cmc21, d, 2e-4);
        ASSERT_EQ(1, ColorMath_LChToDE94(&t, &s, 1, 1, &terms, &d));
        EXPECT_NEAR(c.de94_11, d, 2e-4);
        const CIELCHCOORD coef = {{1, 1, 1}};
        // The direct form takes both representations and unlike the polar one accepts null for the
        // terms. The final 0 selects the standard's chroma for the weights.
        EXPECT_NEAR(c.de94_11, ColorMath_CalcCIE94(&c.trial, &c.standard, &t, &s, &coef, nullptr, 0), 2e-4);
    }
}

TEST(ColorMathDiff, CmcFailureValuesAndLightnessThreshold)
{
    const CIELABCOORD t = {{52, 22, 27}}, s = {{50, 20, 30}};
    // Reset before each call, so that 999.0 can only come from the call. A zero lightness or
    // chroma factor would be a division by zero and is answered with return value 0 and this
    // marker.
    double d = 0;
    EXPECT_EQ(0, ColorMath_LabToDEcmc(&t, &s, 0, 1, &d));
    EXPECT_EQ(999.0, d);
    d = 0;
    EXPECT_EQ(0, ColorMath_LabToDEcmc(&t, &s, 2, 0, &d));
    EXPECT_EQ(999.0, d);

    // A lightness difference alone is ΔL / (l SL).
    const CIELABCOORD s16 = {{16, 0, 0}}, t16 = {{17, 0, 0}};
    // A standard lightness of exactly 16 still belongs to the constant branch with SL = 0.511,
    // which gives 1 / 1.022 = 0.978474.
    ASSERT_EQ(1, ColorMath_LabToDEcmc(&t16, &s16, 2, 1, &d));
    EXPECT_NEAR(1.0 / (2 * 0.511), d, 1e-5);
    // Just above 16 the lightness formula takes over: SL is about 0.511254 and the result
    // 0.977988. The step of about 0.0005 is far larger than the tolerance, so a limit on the wrong
    // side would show.
    const CIELABCOORD s16b = {{16.001, 0, 0}}, t16b = {{17.001, 0, 0}};
    ASSERT_EQ(1, ColorMath_LabToDEcmc(&t16b, &s16b, 2, 1, &d));
    EXPECT_NEAR(0.977988, d, 1e-5);
}

TEST(ColorMathDiff, CmcHueWeightSwitchesAtExactly164And345)
{
    // Pure hue differences of equal chroma at standard hues on and just inside the limits.
    auto dH = [](double hs)
    {
        const CIELCHCOORD s = {{50, 30, hs}}, t = {{50, 30, hs + 2}};
        CIELCHCOORD terms;
        double d;
        EXPECT_EQ(1, ColorMath_LChToDEcmc(&t, &s, 1, 1, &terms, &d));
        return d;
    };
    // T = 0.36 + |0.4 cos(h + 35)| on the limits, 0.56 + |0.2 cos(h + 168)| inside.
    const double SC = 0.0638 * 30 / (1 + 0.0131 * 30) + 0.638;
    // F blends the hue-dependent T with 1. At chroma 30 it is about 0.9988, so T has nearly its
    // full effect.
    const double F = std::sqrt(std::pow(30.0, 4) / (std::pow(30.0, 4) + 1900));
    auto expected = [&](double T)
    {
        // The hue difference is a chord of the chroma circle: twice the radius times the sine of
        // half the angle, and half of 2 degrees is 1.
        const double dHab = 2 * 30 * std::sin(1.0 * M_PI / 180.0);
        return dHab / (SC * (F * T + 1 - F));
    };
    // At 164 the outer branch gives T = 0.7382 and a difference of about 0.7047; the inner one
    // would give 0.7063. The branches lie close together, so the tolerance cannot be loosened
    // much.
    EXPECT_NEAR(expected(0.36 + std::fabs(0.4 * std::cos((164 + 35) * M_PI / 180))), dH(164), 1e-4);
    EXPECT_NEAR(expected(0.56 + std::fabs(0.2 * std::cos((164.5 + 168) * M_PI / 180))), dH(164.5), 1e-4);
    EXPECT_NEAR(expected(0.36 + std::fabs(0.4 * std::cos((345 + 35) * M_PI / 180))), dH(345), 1e-4);
    EXPECT_NEAR(expected(0.56 + std::fabs(0.2 * std::cos((344.5 + 168) * M_PI / 180))), dH(344.5), 1e-4);
}

TEST(ColorMathDiff, SignedHueDifferences)
{
    // Both points have chroma 30 and lie 10 degrees either side of the hue origin, since 30 sin 10
    // is 5.209. Their a values agree, so the whole distance is the 10.418 in b.
    const CIELABCOORD lab1 = {{50, 29.544, -5.209}}, lab2 = {{50, 29.544, 5.209}};
    const CIELCHCOORD smp = {{50, 30, 350}}, std_ = {{50, 30, 10}};
    // The sample's hue number is larger, 350 against 10, yet the short way round leads backwards
    // across zero, so the sign must be negative.
    EXPECT_LT(ColorMath_CalcDeltaH(&lab1, &lab2, &smp, &std_), 0.0);
    EXPECT_GT(ColorMath_CalcDeltaH(&lab2, &lab1, &std_, &smp), 0.0);
    EXPECT_NEAR(10.418, std::fabs(ColorMath_CalcDeltaH(&lab1, &lab2, &smp, &std_)), 1e-3);

    struct Case
    {
        // Hue of the standard, then of the trial.
        double hs, ht;
        bool negative;
    };
    // The sign follows the shorter arc from standard to trial. From 200 to 10 is -190, which is
    // +170 the other way, hence positive; from 90 to 300 is +210, or -150, hence negative.
    const Case cases[] = {
        {200, 100, true}, {200, 10, false}, {90, 300, true}, {90, 120, false}, {90, 30, true}};
    for (const Case& c : cases)
    {
        const CIELCHCOORD s = {{50, 20, c.hs}}, t = {{50, 20, c.ht}};
        double dh, de;
        ASSERT_EQ(1, ColorMath_LChToDHAndDE(&t, &s, &dh, &de));
        EXPECT_EQ(c.negative, dh < 0) << c.hs << " " << c.ht;
        EXPECT_NEAR(de, std::fabs(dh), 1e-3); // equal L and C: all of ΔE is hue
    }

    CIELABCOORD dLab;
    CIELCHCOORD dLch;
    ColorMath_CalcDeltaLabLCH(&lab1, &lab2, &smp, &std_, &dLab, &dLch);
    // Differences are first argument minus second: -5.209 - 5.209 = -10.418.
    EXPECT_NEAR(-10.418, dLab.b, 1e-9);
    EXPECT_EQ(0.0, dLch.C);
    EXPECT_LT(dLch.h, 0.0);
}

TEST(ColorMathDiff, Cie94WeightsAndGeometricMeanChroma)
{
    const HandCase& c = kHand[0];
    const CIELCHCOORD t = Polar(c.trial), s = Polar(c.standard);
    const CIELCHCOORD zero = {{0, 0, 0}}, unit = {{1, 1, 1}};
    CIELCHCOORD terms;
    // Zero weights are raised to 0.001 here too, so the tabulated 3.0100 becomes about 3010.
    const double d0 = ColorMath_CalcCIE94(&c.trial, &c.standard, &t, &s, &zero, &terms, 0);
    EXPECT_NEAR(1000.0 * c.de94_11, d0, 0.5);
    EXPECT_NEAR(2000.0, terms.L, 1e-6); // ΔL = 2 over 0.001
    // With the geometric-mean chroma the chroma weight changes.
    const double dStd = ColorMath_CalcCIE94(&c.trial, &c.standard, &t, &s, &unit, nullptr, 0);
    const double dMean = ColorMath_CalcCIE94(&c.trial, &c.standard, &t, &s, &unit, nullptr, 1);
    EXPECT_NE(dStd, dMean);
    // The mean chroma is about 35.44 against the standard's 36.06. Smaller chroma means smaller
    // divisors, so the result rises, from about 3.010 to 3.021.
    EXPECT_GT(dMean, dStd); // trial chroma is lower than the standard's
}

TEST(ColorMathDiff, Din6175WeighsLabTermOnDarkNeutrals)
{
    const CIELABCOORD s = {{5, 0.5, 0.5}}, t = {{5.5, 1.0, -0.2}};
    const CIELCHCOORD ps = Polar(s), pt = Polar(t);
    // On a dark neutral, φ is close to 1: the chroma and hue weights barely matter.
    const double base = ColorMath_CalcDIN6175(&t, &s, &pt, &ps, 45, 1, 1, 1, 1, 1);
    // Only the last two weights change, by a factor of 100; a result that moves less than a tenth
    // of a percent shows that their terms hardly count for this colour.
    const double other = ColorMath_CalcDIN6175(&t, &s, &pt, &ps, 45, 1, 1, 1, 100, 100);
    EXPECT_NEAR(base, other, base * 1e-3);
    // The short form must equal the long one with all five weights at 1, to the last few bits.
    EXPECT_DOUBLE_EQ(base, ColorMath_CalcDIN6175c(&t, &s, &pt, &ps, 45));
    // On a light chromatic colour the chroma/hue term dominates.
    const CIELABCOORD s2 = {{70, 40, 30}}, t2 = {{70.5, 41, 29}};
    const CIELCHCOORD ps2 = Polar(s2), pt2 = Polar(t2);
    const double b2 = ColorMath_CalcDIN6175(&t2, &s2, &pt2, &ps2, 45, 1, 1, 1, 1, 1);
    // The reverse check: now the second and third weights are raised and the last two stay at 1.
    const double o2 = ColorMath_CalcDIN6175(&t2, &s2, &pt2, &ps2, 45, 1, 100, 100, 1, 1);
    EXPECT_NEAR(b2, o2, b2 * 1e-3);
    EXPECT_GT(ColorMath_CalcDIN6175c(&t2, &s2, &pt2, &ps2, 45),
              ColorMath_CalcDIN6175p(&t2, &s2, &pt2, &ps2, 45));
}

TEST(ColorMathDiff, NullRecordsAreRefused)
{
    const CIELABCOORD a = {{50, 0, 0}};
    const CIELCHCOORD l = {{50, 0, 0}};
    // One variable serves all the calls up to the single check below, which holds only if none of
    // them writes its result when refused. A zero CMC factor is different: it does store a value.
    double d = kSentinel;
    EXPECT_EQ(0, ColorMath_LabToDElab(&a, nullptr, &d));
    EXPECT_EQ(0, ColorMath_LabToDEcmc(nullptr, &a, 2, 1, &d));
    EXPECT_EQ(0, ColorMath_LabToDE94(&a, &a, 1, 1, nullptr));
    EXPECT_EQ(0, ColorMath_LChToDELCh(&l, nullptr, &d));
    EXPECT_EQ(0, ColorMath_LChToDHAndDE(&l, &l, nullptr, &d));
    EXPECT_EQ(0, ColorMath_LChToDEcmc(&l, &l, 2, 1, nullptr, &d));
    EXPECT_EQ(0, ColorMath_LChToDE94(&l, &l, 1, 1, nullptr, &d));
    EXPECT_EQ(0, ColorMath_HunterLabToDE(nullptr, &a, &d));
    EXPECT_EQ(0, ColorMath_CIELuvToDEuv(nullptr, nullptr, &d));
    EXPECT_EQ(kSentinel, d);
    // There is no status to test here, so the untouched sentinel is the only sign of refusal.
    ColorMath_BestMatchDElabSquaredCalc(&a, nullptr, &d);
    EXPECT_EQ(kSentinel, d);
    // Functions that return the difference itself have no separate status and report a bad
    // argument through this constant, which callers must test for before using the number.
    EXPECT_EQ(COLORMATH_BAD_DIFFERENCE, ColorMath_CalcCIE2000(&a, &a, &l, nullptr, &l));
    EXPECT_EQ(COLORMATH_BAD_DIFFERENCE, ColorMath_CalcCIE94(&a, &a, nullptr, &l, &l, nullptr, 0));
    EXPECT_EQ(COLORMATH_BAD_DIFFERENCE, ColorMath_CalcDeltaH(nullptr, &a, &l, &l));
    // All records are valid here; it is the final argument of 0 that is refused.
    EXPECT_EQ(COLORMATH_BAD_DIFFERENCE, ColorMath_CalcDIN6175c(&a, &a, &l, &l, 0.0));
}

} // namespace
