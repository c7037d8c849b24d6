/*
 * Checks the single-number indices the colour library derives from reflectance spectra: whiteness,
 * yellowness, opacity, strength, metamerism, grey scale, gloss and brightness. The tests build
 * flat or smooth spectra, call the C functions, then compare the return value (1 for a result, 0
 * for a refusal) and the value left in the output. Expected numbers come from hand calculation or
 * from limits such as perfect white, black and a sample compared with itself. Outputs often start
 * at a sentinel, so a refusal that writes and a success that does not both show up. No state
 * passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ColorLibTestSupport.h"

namespace
{

// By the definition of ASTM E313 the perfect reflecting diffuser has whiteness 100 and
// yellowness 0 under each pair the indices are defined for.
TEST(ColorMathIndices, E313PerfectDiffuserIsWhite100Yellow0)
{
    Spectrum white = Flat(100.0);
    for (int pair : {C_2, C_10, D50_2, D50_10, D65_2, D65_10})
    {
        double wi = 0;
        ASSERT_EQ(1, ColorMath_ReflToWhiteE313_98(white.data(), pair, &wi)) << pair;
        EXPECT_NEAR(100.0, wi, 0.25) << pair;
        ASSERT_EQ(1, ColorMath_ReflToWhiteE313_05(white.data(), pair, &wi)) << pair;
        EXPECT_NEAR(100.0, wi, 0.25) << pair;
    }
    // Yellowness runs over four pairs and leaves out the D50 ones that whiteness accepts.
    for (int pair : {C_2, C_10, D65_2, D65_10})
    {
        // Starts far from the expected 0, so a call that returns 1 without writing its output
        // fails the check.
        double yi = 99;
        ASSERT_EQ(1, ColorMath_ReflToYellowE313_98(white.data(), pair, &yi)) << pair;
        EXPECT_NEAR(0.0, yi, 0.15) << pair;
    }
}

TEST(ColorMathIndices, E313HandComputedValues)
{
    const CIEYXYCOORD yxy = {{85.0, 0.3100, 0.3250}};
    double wi = 0;
    // The white point behind this sum is x 0.3138, y 0.3310: the sample lies 0.0038 and 0.006
    // below it, which adds 3.04 and 10.2 to Y = 85. The 98 and 05 forms must agree for this pair.
    ASSERT_EQ(1, ColorMath_CIEYxyToWhiteE313_98(&yxy, D65_10, &wi));
    EXPECT_NEAR(98.24, wi, 1e-4); // 85 + 800 x 0.0038 + 1700 x 0.006
    ASSERT_EQ(1, ColorMath_CIEYxyToWhiteE313_05(&yxy, D65_10, &wi));
    EXPECT_NEAR(98.24, wi, 1e-4);

    const XYZCOORD xyz = {{80.0, 85.0, 70.0}};
    double yi = 0;
    ASSERT_EQ(1, ColorMath_XYZtoYellowE313_98(&xyz, D65_10, &yi));
    EXPECT_NEAR(27.7859, yi, 1e-4); // 100 (1.3013 x 80 - 1.1498 x 70) / 85
    // The same XYZ under C_2 uses other factors and gives about 32.95 instead of 27.79, so the
    // pair must select the coefficients.
    ASSERT_EQ(1, ColorMath_XYZtoYellowE313_98(&xyz, C_2, &yi));
    EXPECT_NEAR(100.0 * (1.2769 * 80 - 1.0592 * 70) / 85, yi, 1e-4);
}

TEST(ColorMathIndices, E313RefusesOtherPairsAndSamplesOutsideItsRange)
{
    Spectrum white = Flat(100.0);
    double wi = 0;
    // A_2 is a valid pair the index is not defined for. Such a refusal writes -999 to the output,
    // unlike the out-of-range pairs further down, which leave it as it was.
    EXPECT_EQ(0, ColorMath_ReflToWhiteE313_98(white.data(), A_2, &wi));
    EXPECT_EQ(-999.0, wi);
    const CIEYXYCOORD grey = {{40.0, 0.3138, 0.3310}}; // WI = 40 exactly
    wi = 0;
    EXPECT_EQ(0, ColorMath_CIEYxyToWhiteE313_98(&grey, D65_10, &wi));
    EXPECT_EQ(-999.0, wi);
    // WI = 60 + 800 x 0.0338 + 1700 x 0.041 = 156.74, while the upper limit 5 Y - 280 is only 20.
    // The sample is refused with -999 although its pair is supported.
    const CIEYXYCOORD blue = {{60.0, 0.2800, 0.2900}}; // above 5 Y - 280
    wi = 0;
    EXPECT_EQ(0, ColorMath_CIEYxyToWhiteE313_98(&blue, D65_10, &wi));
    EXPECT_EQ(-999.0, wi);
    double yi = 0;
    EXPECT_EQ(0, ColorMath_ReflToYellowE313_98(white.data(), F2_10, &yi));
    EXPECT_EQ(-999.0, yi);
    // Out-of-range pairs and null records are refused untouched.
    wi = kSentinel;
    // The three calls share one output, so a write by any of them would disturb the sentinel
    // checked at the end.
    EXPECT_EQ(0, ColorMath_ReflToWhiteE313_98(white.data(), 32, &wi));
    EXPECT_EQ(0, ColorMath_XYZtoWhiteE313_98(nullptr, D65_10, &wi));
    EXPECT_EQ(0, ColorMath_ReflToYellowE313_98(white.data(), -1, &wi));
    EXPECT_EQ(kSentinel, wi);
}

TEST(ColorMathIndices, BlackSampleHasNoYellowness)
{
    Spectrum black = Flat(0.0);
    double yi = kSentinel;
    // With Y = 0 the yellowness formula would divide zero by zero. Black must count as a success
    // with exactly 0, not as a refusal or a NaN.
    ASSERT_EQ(1, ColorMath_ReflToYellowE313_98(black.data(), D65_10, &yi));
    EXPECT_EQ(0.0, yi);
    for (auto f : {ColorMath_ReflToYellowE313_73KVR, ColorMath_ReflToYellowE313_Kellwick,
                   ColorMath_ReflToYellowD1925, ColorMath_ReflToYellowD1925KVR})
    {
        yi = kSentinel;
        ASSERT_EQ(1, f(black.data(), D65_10, &yi));
        EXPECT_EQ(0.0, yi);
    }
}

TEST(ColorMathIndices, OtherWhitenessFormsOfPerfectWhite)
{
    Spectrum white = Flat(100.0);
    struct Case
    {
        // The functions in the table share this signature, so one loop can call them. A form with
        // another signature, such as the ISO one without a pair, needs its own call below.
        bool_t (*f)(const double*, int, double*);
        int pair;
        double expected, tol;
    };
    // Tolerances differ per row because rounded coefficients and white points do not cancel
    // equally well in each formula. The Taube row expects 3.388 x 118.23 - 300 = 100.56, so
    // perfect white does not land on 100 there.
    const Case cases[] = {
        {ColorMath_ReflToWhiteE313_73KVR, D65_10, 100.0, 0.02},
        {ColorMath_ReflToWhiteE313_Kellwick, D65_10, 100.0, 0.02},
        {ColorMath_ReflToWhiteBerger, D65_10, 100.0, 0.05},
        {ColorMath_ReflToWhiteBergerKVR, D65_10, 100.0, 0.05},
        {ColorMath_ReflToWhiteStensby, D65_10, 100.0, 0.05},
        {ColorMath_ReflToCIETintYellow, D65_10, 0.0, 0.05},
        {ColorMath_ReflToCIETintYellow, D65_2, 0.0, 0.05},
        {ColorMath_ReflToYellowE313_Kellwick, D65_10, 0.0, 0.01},
        {ColorMath_ReflToYellowD1925, C_2, 0.0, 0.1},
        {ColorMath_ReflToYellowD1925KVR, C_2, 0.0, 0.1},
        {ColorMath_ReflToYellowE313_73KVR, C_2, 0.0, 0.3},
        {ColorMath_ReflToWhiteTaubeKVR, C_2, 3.388 * 118.23 - 300.0, 0.3},
    };
    for (const Case& c : cases)
    {
        double v = kSentinel;
        // The streamed pointer difference is the row index, which tells which function failed.
        ASSERT_EQ(1, c.f(white.data(), c.pair, &v)) << (&c - cases);
        EXPECT_NEAR(c.expected, v, c.tol) << (&c - cases);
    }
    double iso = 0;
    ASSERT_EQ(1, ColorMath_ReflToWhiteISO_R457(white.data(), &iso));
    EXPECT_NEAR(100.0, iso, 1e-4);
    GANZ g;
    ASSERT_EQ(1, ColorMath_ReflToWhiteGanzGriessner(white.data(), D65_10, &g));
    EXPECT_NEAR(99.862, g.Whiteness, 2e-3); // from x 0.313817, y 0.330999
    EXPECT_NEAR(0.757, g.Tint, 2e-3);
}

TEST(ColorMathIndices, PairRestrictedFormsRefuseOtherPairs)
{
    Spectrum white = Flat(100.0);
    double v = kSentinel;
    EXPECT_EQ(0, ColorMath_ReflToWhiteTaubeKVR(white.data(), D65_10, &v));
    EXPECT_EQ(0, ColorMath_ReflToWhiteHunterKVR(white.data(), D65_10, &v));
    EXPECT_EQ(0, ColorMath_ReflToWhiteStensbyKVR(white.data(), D65_10, &v));
    EXPECT_EQ(0, ColorMath_ReflToCIETintYellow(white.data(), C_2, &v));
    // This check must stay ahead of the D1925 call below, which overwrites v with 0 when it
    // refuses its pair, while the four calls above leave it alone.
    EXPECT_EQ(kSentinel, v);
    GANZ g = {{kSentinel, kSentinel}};
    EXPECT_EQ(0, ColorMath_ReflToWhiteGanzGriessner(white.data(), D65_2, &g));
    EXPECT_EQ(kSentinel, g.Whiteness);
    EXPECT_EQ(0, ColorMath_ReflToYellowD1925KVR(white.data(), C_10, &v));
    EXPECT_EQ(0.0, v);
    // C_2 is accepted by the same two functions that refused D65_10, which shows that the pair
    // caused the refusal and not the spectrum.
    EXPECT_EQ(1, ColorMath_ReflToWhiteHunterKVR(white.data(), C_2, &v));
    EXPECT_EQ(1, ColorMath_ReflToWhiteStensbyKVR(white.data(), C_2, &v));
}

TEST(ColorMathIndices, OpacityAndHiding)
{
    Spectrum s = Greenish();
    double o = 0;
    // Opacity is the luminous reflectance of the first spectrum as a percentage of the second:
    // equal spectra give 100, and flat 1 against flat 2 gives 50.
    ASSERT_EQ(1, ColorMath_ReflToOpacity(s.data(), s.data(), D65_10, &o));
    EXPECT_NEAR(100.0, o, 1e-9);
    Spectrum black = Flat(0.0), dim = Flat(1.0);
    ASSERT_EQ(1, ColorMath_ReflToOpacity(s.data(), black.data(), D65_10, &o));
    // A black second spectrum makes the divisor zero; the function then succeeds with the fixed
    // value 1000 instead of infinity.
    EXPECT_EQ(1000.0, o);
    ASSERT_EQ(1, ColorMath_ReflToOpacity(dim.data(), Flat(2.0).data(), D65_10, &o));
    EXPECT_NEAR(50.0, o, 1e-9);

    // A film that hides completely has the same colour over black and over white.
    Spectrum cah;
    const Spectrum sub = Flat(90.0);
    ASSERT_EQ(1, ColorMath_ReflToFullColorAtHide(sub.data(), s.data(), s.data(), 0.0, 0.0, cah.data()));
    // The tolerance is 5 % of the band's own reflectance, so dark bands are held to a smaller
    // absolute error than light ones.
    for (int i = 0; i < NUM_REFLS; ++i)
        EXPECT_NEAR(s[i], cah[i], 0.05 * s[i]) << i;
}

TEST(ColorMathIndices, StrengthFromKubelkaMunk)
{
    Spectrum s = Greenish(), white = Flat(100.0);
    double v = 0;
    ASSERT_EQ(1, ColorMath_ReflToStrengthApt(s.data(), s.data(), &v));
    EXPECT_NEAR(100.0, v, 1e-9);
    // The standard comes first and its K/S is the divisor. At 100 % reflectance K/S is 0, so the
    // result is the fixed value 1000.
    ASSERT_EQ(1, ColorMath_ReflToStrengthApt(white.data(), s.data(), &v));
    EXPECT_EQ(1000.0, v);
    // K/S of 50 % is 0.25, of 25 % is 1.125.
    Spectrum half = Flat(50.0), quarter = Flat(25.0);
    ASSERT_EQ(1, ColorMath_ReflToStrengthApt(quarter.data(), half.data(), &v));
    EXPECT_NEAR(100.0 * 0.25 / 1.125, v, 1e-5);

    int wl = 550;
    // Band 15 is 400 + 15 x 10 = 550 nm. Making it the darkest band of the standard sets up both
    // the fixed wavelength case, 100 x 0.25 / 1.6 = 15.625, and the automatic choice below.
    quarter[15] = 20.0; // (0.8)^2 / 0.4 = 1.6
    ASSERT_EQ(1, ColorMath_ReflToStrengthChr(quarter.data(), half.data(), &v, &wl));
    EXPECT_EQ(550, wl);
    EXPECT_NEAR(100.0 * 0.25 / 1.6, v, 1e-5);
    wl = 0; // choose the band: lowest standard reflectance, 410 to 690 nm
    ASSERT_EQ(1, ColorMath_ReflToStrengthChr(quarter.data(), half.data(), &v, &wl));
    EXPECT_EQ(550, wl);
    // The spectrum ends at 700 nm, so 710 has no band and the call must refuse without writing v.
    wl = 710;
    v = kSentinel;
    EXPECT_EQ(0, ColorMath_ReflToStrengthChr(quarter.data(), half.data(), &v, &wl));
    EXPECT_EQ(kSentinel, v);
    // A reflectance this close to zero gives a K/S of about 5 million, yet a sample against itself
    // must still come to exactly 100. The sentinel left in v shows that this call wrote the
    // result.
    Spectrum tiny = Flat(0.00001);
    wl = 500;
    ASSERT_EQ(1, ColorMath_ReflToStrengthChr(tiny.data(), tiny.data(), &v, &wl));
    EXPECT_EQ(100.0, v);

    ASSERT_EQ(1, ColorMath_ReflToStrengthTri(s.data(), s.data(), &v));
    EXPECT_NEAR(100.0, v, 1e-9);
    ASSERT_EQ(1, ColorMath_ReflToStrengthTri(quarter.data(), half.data(), &v));
    EXPECT_LT(v, 100.0);
}

TEST(ColorMathIndices, ColourAtEquivalentStrength)
{
    Spectrum s = Greenish(), same, weaker;
    double hundred = 100.0, two = 200.0;
    ASSERT_EQ(1, ColorMathHelper_ColorAtEquivStrength(&hundred, s.data(), same.data()));
    for (int i = 0; i < NUM_REFLS; ++i)
        EXPECT_NEAR(s[i], same[i], 1e-3 * s[i]) << i;
    // Strength 200 means the input is twice as strong as wanted, so its K/S is halved. A band at
    // 50 % would go from K/S 0.25 to 0.125 and read about 61 %. The strict comparison holds
    // because no band of this sample is at 100 %, where K/S is already 0.
    ASSERT_EQ(1, ColorMathHelper_ColorAtEquivStrength(&two, s.data(), weaker.data()));
    for (int i = 0; i < NUM_REFLS; ++i)
        EXPECT_GT(weaker[i], s[i]) << i; // half the colorant: lighter everywhere
    // The strength divides the K/S, so zero has no result and must be refused.
    double zero = 0.0;
    EXPECT_EQ(0, ColorMathHelper_ColorAtEquivStrength(&zero, s.data(), weaker.data()));
}

TEST(ColorMathIndices, StrengthAtMinimumDifferenceImprovesTheMatch)
{
    Spectrum std_ = Greenish(), sample, adjusted;
    // Asking for the colour at strength 80 scales K/S by 100 / 80 = 1.25, so the sample differs
    // from the standard in strength and adjusting strength can bring it closer.
    double eighty = 80.0;
    ASSERT_EQ(1, ColorMathHelper_ColorAtEquivStrength(&eighty, std_.data(), sample.data()));
    double strength = -1;
    ASSERT_EQ(1, ColorMath_StrengthAtMinDE(sample.data(), std_.data(), adjusted.data(), &strength));
    CIELABCOORD ls, lt, la;
    ASSERT_EQ(1, ColorMath_ReflToCIELAB(std_.data(), D65_10, &ls));
    ASSERT_EQ(1, ColorMath_ReflToCIELAB(sample.data(), D65_10, &lt));
    ASSERT_EQ(1, ColorMath_ReflToCIELAB(adjusted.data(), D65_10, &la));
    double before, after;
    ColorMath_LabToDElab(&lt, &ls, &before);
    ColorMath_LabToDElab(&la, &ls, &after);
    EXPECT_LT(after, before);
    EXPECT_GT(strength, 0.0);
}

TEST(ColorMathIndices, Metamerism)
{
    Spectrum a = Greenish(), b = Greenish();
    for (int i = 0; i < NUM_REFLS; ++i)
        b[i] += (i % 2 ? 2.0 : -2.0);
    double m = kSentinel;
    ASSERT_EQ(1, ColorMath_ReflToMetamerism(a.data(), a.data(), D65_10, A_10, &m));
    EXPECT_EQ(0.0, m);
    ASSERT_EQ(1, ColorMath_ReflToDIN6172(a.data(), a.data(), D65_10, A_10, &m));
    EXPECT_EQ(0.0, m);
    double de;
    CIELABCOORD la, lb;
    ColorMath_ReflToCIELAB(a.data(), D65_10, &la);
    ColorMath_ReflToCIELAB(b.data(), D65_10, &lb);
    ColorMath_LabToDElab(&lb, &la, &de);
    // With the same pair given twice, this index comes to the colour difference counted once per
    // pair, hence 2 x de. The DIN form compares the two pairs with each other and so cancels to 0.
    ASSERT_EQ(1, ColorMath_ReflToMetamerism(a.data(), b.data(), D65_10, D65_10, &m));
    EXPECT_NEAR(2 * de, m, 1e-9);
    ASSERT_EQ(1, ColorMath_ReflToDIN6172(a.data(), b.data(), D65_10, D65_10, &m));
    EXPECT_EQ(0.0, m); // the same difference under both
    ASSERT_EQ(1, ColorMath_ReflToDIN6172(a.data(), b.data(), D65_10, A_10, &m));
    EXPECT_GT(m, 0.0);
    EXPECT_EQ(0, ColorMath_ReflToMetamerism(a.data(), b.data(), D65_10, 40, &m));
}

TEST(ColorMathIndices, GreyScaleRatings)
{
    Spectrum a = Greenish();
    // The ratings are written as text. Starting from "x" shows that both strings were replaced; 5
    // stands for no visible change and 1 for the strongest.
    char stain[4] = "x", color[4] = "x";
    ASSERT_EQ(1, ColorMath_ReflToGrayScale(a.data(), a.data(), stain, color));
    EXPECT_STREQ("5", stain);
    EXPECT_STREQ("5", color);
    Spectrum far = Bluish();
    ASSERT_EQ(1, ColorMath_ReflToGrayScale(far.data(), a.data(), stain, color));
    EXPECT_STREQ("1", stain);
    EXPECT_STREQ("1", color);
    Spectrum near = a;
    for (double& v : near)
        v *= 1.03; // a slight lightness change
    ASSERT_EQ(1, ColorMath_ReflToGrayScale(near.data(), a.data(), stain, color));
    EXPECT_STRNE("1", color);
    EXPECT_STRNE("5", color);
}

TEST(ColorMathIndices, GlossBrightnessAndErrorWeights)
{
    Spectrum inc = Flat(10.0), exc = Flat(5.0);
    // The gloss is 2 x (difference of the two readings) to the power 0.5, plus 1. Equal readings
    // leave the bare 1, and readings of 10 and 5 give about 5.4721.
    const double coeffs[4] = {2.0, 1.0, 0.5, 1.0};
    double g = 0;
    ASSERT_EQ(1, ColorMath_ReflToGloss60(inc.data(), inc.data(), D65_10, coeffs, &g));
    EXPECT_EQ(1.0, g);
    ASSERT_EQ(1, ColorMath_ReflToGloss60(inc.data(), exc.data(), D65_10, coeffs, &g));
    EXPECT_NEAR(2.0 * std::sqrt(5.0) + 1.0, g, 1e-5);

    double b = 0;
    Spectrum white = Flat(100.0);
    ASSERT_EQ(1, ColorMath_ReflToBrightness(white.data(), &b));
    EXPECT_NEAR(99.999, b, 1e-4); // the weights sum to 99.999

    Spectrum s = Greenish(), t = Greenish();
    double aw[NUM_REFLS], bw[NUM_REFLS];
    // Identical spectra leave no error to share out among the bands, so the weights must be plain
    // zeros rather than the result of dividing by a zero total.
    ASSERT_EQ(1, ColorMath_ReflToABErrorWeights(s.data(), t.data(), D65_10, aw, bw));
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        EXPECT_EQ(0.0, aw[i]);
        EXPECT_EQ(0.0, bw[i]);
    }
    t[20] += 5.0; // 600 nm: redder, so a* rises there
    // One of the two outputs may be null, but not both, as the refusal below shows. Band 20 holds
    // the whole difference and therefore gets the full 100, while untouched bands stay at 0.
    ASSERT_EQ(1, ColorMath_ReflToABErrorWeights(s.data(), t.data(), D65_10, aw, nullptr));
    EXPECT_NEAR(100.0, aw[20], 1e-9);
    EXPECT_EQ(0.0, aw[5]);
    EXPECT_EQ(0, ColorMath_ReflToABErrorWeights(s.data(), t.data(), D65_10, nullptr, nullptr));
    EXPECT_EQ(0, ColorMath_ReflToABErrorWeights(s.data(), t.data(), 32, aw, bw));
}

TEST(ColorMathIndices, NullPointersAreRefused)
{
    Spectrum s = Greenish();
    double v = kSentinel;
    int wl = 550;
    char a[4], b[4];
    EXPECT_EQ(0, ColorMath_ReflToWhiteBerger(nullptr, D65_10, &v));
    EXPECT_EQ(0, ColorMath_ReflToWhiteISO_R457(nullptr, &v));
    EXPECT_EQ(0, ColorMath_ReflToOpacity(s.data(), nullptr, D65_10, &v));
    // A single double stands in for the output spectrum here, so the null check has to come before
    // the first write, or the call would run past v.
    EXPECT_EQ(0, ColorMath_ReflToFullColorAtHide(s.data(), s.data(), nullptr, 0, 0, &v));
    EXPECT_EQ(0, ColorMath_ReflToStrengthApt(s.data(), nullptr, &v));
    EXPECT_EQ(0, ColorMath_ReflToStrengthChr(s.data(), s.data(), &v, nullptr));
    EXPECT_EQ(0, ColorMath_ReflToStrengthTri(nullptr, s.data(), &v));
    EXPECT_EQ(0, ColorMath_StrengthAtMinDE(s.data(), s.data(), nullptr, &v));
    EXPECT_EQ(0, ColorMath_ReflToDIN6172(s.data(), nullptr, D65_10, A_10, &v));
    EXPECT_EQ(0, ColorMath_ReflToGrayScale(s.data(), s.data(), nullptr, b));
    EXPECT_EQ(0, ColorMath_ReflToGrayScale(s.data(), s.data(), a, nullptr));
    EXPECT_EQ(0, ColorMath_ReflToGloss60(s.data(), s.data(), D65_10, nullptr, &v));
    EXPECT_EQ(0, ColorMath_ReflToBrightness(nullptr, &v));
    EXPECT_EQ(0, ColorMath_ReflToStrengthChr(s.data(), s.data(), nullptr, &wl));
    // One check at the end covers the calls above that were given v, and the next does the same
    // for the wavelength.
    EXPECT_EQ(kSentinel, v);
    EXPECT_EQ(550, wl);
}

} // namespace
