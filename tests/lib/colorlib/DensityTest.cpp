/*
 * Checks the density half of the colour library through its plain functions: name lookups, filter
 * densities of whole spectra, single-band and Spectral X densities, and the print values built on
 * them, such as dot area, trap, contrast and hue. A spectrum holds reflectances in percent at 10
 * nm steps from 400 nm, so index 15 is 550 nm. The functions answer 1 or 0 and write through
 * pointers, so the tests assert the answer before they read an output. Where a refusal must write
 * nothing, the output is preset to kSentinel and compared afterwards. Expected numbers are mostly
 * worked by hand from D = log10(100 / R).
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ColorLibTestSupport.h"
#include "ColorMathDensity.h"

namespace
{

TEST(ColorMathDensity, NamesAndCounts)
{
    // The full name and the short one give the same index, and the match is case-sensitive: "A" is
    // 0 while "status a" is -1.
    EXPECT_EQ(0, ColorMath_StatusNameToIndex("Status A"));
    EXPECT_EQ(0, ColorMath_StatusNameToIndex("A"));
    EXPECT_EQ(-1, ColorMath_StatusNameToIndex("status a"));
    EXPECT_EQ(5, ColorMath_StatusNameToIndex("Spectral X"));
    EXPECT_EQ(6, ColorMath_StatusNameToIndex("HIFI"));
    EXPECT_EQ(7, ColorMath_StatusNameToIndex("C"));
    EXPECT_EQ(7, ColorMath_StatusNameToIndex("HEX"));
    EXPECT_EQ(-1, ColorMath_StatusNameToIndex(nullptr));
    EXPECT_EQ(8, ColorMath_ResponseNameToIndex("Poly Green"));
    EXPECT_EQ(8, ColorMath_ResponseNameToIndex("E"));
    // Statuses and responses are looked up in separate lists: "C" is response 1 here but status 7
    // above.
    EXPECT_EQ(1, ColorMath_ResponseNameToIndex("C"));
    EXPECT_EQ(-1, ColorMath_ResponseNameToIndex("cyan"));

    EXPECT_EQ(15, ColorMath_GetNumStatuses());
    EXPECT_EQ(9, ColorMath_GetNumResponses());
    EXPECT_EQ(6, ColorMath_GetNumStatusResponses(DENSITY_STATUS_POLYTINT));
    EXPECT_EQ(7, ColorMath_GetNumStatusResponses(DENSITY_STATUS_HIFI));
    // A count of 0 is also the answer for a valid status, so it does not by itself mean a bad
    // index. The next line asks for 15, one past the last of the 15 statuses.
    EXPECT_EQ(0, ColorMath_GetNumStatusResponses(DENSITY_STATUS_M));
    EXPECT_EQ(0, ColorMath_GetNumStatusResponses(15));
    // Preset to a value that is no response, so the comparison below proves that the call
    // translated position 4 of the status's own list into a response index.
    int resp = -1;
    EXPECT_STREQ("", ColorMath_GetStatusResponseName(DENSITY_STATUS_POLYTINT, 4, &resp));
    EXPECT_EQ(POLY_WEIGHT1_RESPONSE, resp);
    EXPECT_STREQ("", ColorMath_GetStatusName(3));
    EXPECT_STREQ("", ColorMath_GetResponseName(3));

    double a, b, c, d;
    ASSERT_EQ(1, ColorMath_GetAChromaticConstants(&a, &b, &c, &d));
    EXPECT_EQ(84, a);
    EXPECT_EQ(14, b);
    EXPECT_EQ(3, c);
    EXPECT_EQ(11, d);
    double tol = 0, band2 = 0;
    // Outputs the caller does not want may be null; the constants before and after the gap are
    // still delivered.
    ASSERT_EQ(1, ColorMath_GetSpectralXConstants(&tol, nullptr, nullptr, nullptr, &band2));
    EXPECT_EQ(2.0, tol);
    EXPECT_FLOAT_EQ(0.1, band2);
}

// Ink-like spectra: each absorbs in one third of the visible range.
Spectrum Ink(double absorbFrom, double absorbTo)
{
    // Two logistic edges, each 8 nm in scale, are multiplied. Well inside the absorbing range the
    // product is near 1 and the reflectance near 5 %; well outside it is near 0, giving 85 %. On
    // an edge it is about 0.5, so 590 nm of the cyan ink reflects about 45 %. No band reaches 0 or
    // 100, which keeps the density limits out of play.
    Spectrum s;
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        const double wl = 400 + 10 * i;
        const double in =
            1.0 / (1.0 + std::exp(-(wl - absorbFrom) / 8.0)) / (1.0 + std::exp((wl - absorbTo) / 8.0));
        s[i] = 85.0 - 80.0 * in;
    }
    return s;
}
Spectrum Cyan()
{
    // The upper edge lies past the last band, so the absorption runs to the end of the range: at
    // 700 nm the reflectance is still only about 11 %.
    return Ink(590, 720);
}
Spectrum Magenta()
{
    return Ink(500, 590);
}
Spectrum Yellow()
{
    return Ink(380, 500);
}

// The loops over published statuses need weight rows for every colour response, so a status
// without them must not be added here.
const int kPublished[] = {DENSITY_STATUS_A, DENSITY_STATUS_E, DENSITY_STATUS_T, DENSITY_STATUS_M};

// Each published row sums to 100000: a perfect white has density 0 and weighted reflectance
// 100 for every response, a black the floor's density 5.
TEST(ColorMathDensity, PublishedStatusesOfWhiteAndBlack)
{
    const Spectrum white = Flat(100.0), black = Flat(0.0), half = Flat(50.0);
    for (int status : kPublished)
        for (int resp = VISUAL_RESPONSE; resp <= YELLOW_RESPONSE; ++resp)
        {
            // Preset because the expected density is 0: a call that answered 1 without writing
            // would otherwise be hard to notice.
            double d = kSentinel;
            ASSERT_EQ(1, ColorMath_ReflToDensity(white.data(), nullptr, status, resp, &d)) << status << resp;
            EXPECT_EQ(0.0, d) << status << " " << resp;
            ASSERT_EQ(1, ColorMath_ReflToDensity(black.data(), nullptr, status, resp, &d));
            // The logarithm of a zero reflectance has no finite value, so the result stops at 5,
            // the density of 0.001 %.
            EXPECT_FLOAT_EQ(5.0, d) << status << " " << resp;
            ASSERT_EQ(1, ColorMath_ReflToDensity(half.data(), nullptr, status, resp, &d));
            // The row's weights cancel for a flat spectrum, so 50 % gives log10(100 / 50) = 0.301
            // through every filter.
            EXPECT_NEAR(std::log10(2.0), d, 1e-6) << status << " " << resp;
            // With the sample as its own paper nothing is left.
            ASSERT_EQ(1, ColorMath_ReflToDensity(half.data(), half.data(), status, resp, &d));
            EXPECT_EQ(0.0, d);
            ASSERT_EQ(1, ColorMath_ReflToReflDensity(white.data(), status, resp, &d));
            EXPECT_NEAR(100.0, d, 1e-4) << status << " " << resp;
        }
    DENSITYSTRUCT ds;
    ASSERT_EQ(1, ColorMath_ReflToDensities(white.data(), nullptr, DENSITY_STATUS_T, &ds));
    for (double v : ds.Coord)
        EXPECT_EQ(0.0, v);
    // Spectral X's visual density is the Status T visual one.
    double viaX, viaT;
    ASSERT_EQ(1, ColorMath_ReflToDensity(Cyan().data(), nullptr, DENSITY_SPECTRAL_X, 0, &viaX));
    ASSERT_EQ(1, ColorMath_ReflToDensity(Cyan().data(), nullptr, DENSITY_STATUS_T, 0, &viaT));
    // Compared exactly, not within a tolerance: both calls must use the same row and the same
    // arithmetic.
    EXPECT_EQ(viaT, viaX);
}

// An ink is densest through the filter of its complementary colour, under every published status,
// and the automatic choice of the response finds that filter.
TEST(ColorMathDensity, InksAreDensestThroughTheirOwnFilter)
{
    const struct
    {
        Spectrum s;
        int resp;
    } inks[] = {{Cyan(), CYAN_RESPONSE}, {Magenta(), MAGENTA_RESPONSE}, {Yellow(), YELLOW_RESPONSE}};
    for (int status : kPublished)
        for (const auto& ink : inks)
        {
            DENSITYSTRUCT d;
            ASSERT_EQ(1, ColorMath_ReflToDensities(ink.s.data(), nullptr, status, &d));
            double mx;
            int resp;
            // The maximum is taken here from densities already computed; the automatic choice
            // below starts again from the spectrum. Both routes have to name the same filter.
            ColorMathHelper_FindDensityMax(&d, &mx, &resp, 1);
            EXPECT_EQ(ink.resp, resp) << status;
            // A loose bound: 0.7 is a weighted reflectance of about 20 %. The filters also take in
            // bands where the ink's edge is already rising, so the 1.3 of a pure 5 % is not to be
            // expected.
            EXPECT_GT(mx, 0.7) << status;
            EXPECT_EQ(ink.resp, ColorMath_DetermineDensityResponse(ink.s.data(), status, nullptr)) << status;
        }
    // A grey is answered with the visual response.
    EXPECT_EQ(VISUAL_RESPONSE,
              ColorMath_DetermineDensityResponse(Flat(30.0).data(), DENSITY_STATUS_T, nullptr));
}

// A tint made of a fraction a of solid ink and 1 - a of paper, band by band, has the
// Murray-Davies dot area a, whatever the status; trap, contrast, hue and cast follow from the same
// weighted densities.
TEST(ColorMathDensity, PrintControlFromWeightedDensities)
{
    const Spectrum paper = Flat(90.0), solid = Cyan();
    Spectrum tint;
    // Weighted reflectance is linear in the spectrum, so for any row of weights Rt = 0.4 Rs + 0.6
    // Rp, and (Rp - Rt) / (Rp - Rs) is 0.4. That is why one expected area serves all statuses.
    for (int i = 0; i < NUM_REFLS; ++i)
        tint[i] = 0.4 * solid[i] + 0.6 * paper[i];
    for (int status : kPublished)
    {
        double area = kSentinel;
        ASSERT_EQ(1, ColorMath_ReflToDotArea(solid.data(), tint.data(), paper.data(), status, CYAN_RESPONSE,
                                             1.0, &area));
        EXPECT_NEAR(40.0, area, 1e-3) << status;
        double gain;
        // The argument after the n factor is the nominal dot in percent: a measured 40 less the
        // nominal 30 leaves a gain of 10.
        ASSERT_EQ(1, ColorMath_ReflToDotGain(solid.data(), tint.data(), paper.data(), status, CYAN_RESPONSE,
                                             1.0, 30, &gain));
        EXPECT_NEAR(10.0, gain, 1e-3);
        double ds, dt, pc;
        // Both densities are taken over the paper, as the contrast call is given the same paper;
        // absolute densities would give another ratio.
        ASSERT_EQ(1, ColorMath_ReflToDensity(solid.data(), paper.data(), status, CYAN_RESPONSE, &ds));
        ASSERT_EQ(1, ColorMath_ReflToDensity(tint.data(), paper.data(), status, CYAN_RESPONSE, &dt));
        ASSERT_EQ(1, ColorMath_ReflToPrintContrast(solid.data(), tint.data(), paper.data(), status,
                                                   CYAN_RESPONSE, &pc));
        EXPECT_NEAR(100.0 * (ds - dt) / ds, pc, 1e-9);
    }
    // Yellow printed over cyan: the overprint's blue density is that of the two inks together.
    const Spectrum yellow = Yellow();
    Spectrum over;
    // Reflectances multiply as fractions, and the division by 100 brings the product back to
    // percent: 50 over 50 gives 25. In each band the densities therefore add, 0.301 + 0.301 =
    // 0.602.
    for (int i = 0; i < NUM_REFLS; ++i)
        over[i] = solid[i] * yellow[i] / 100.0;
    double trap;
    // The order is the ink printed on top, the ink below it, then the overprint. Swapping the two
    // inks would measure the trap of the wrong one.
    ASSERT_EQ(1, ColorMath_ReflToTrap(yellow.data(), solid.data(), over.data(), nullptr, DENSITY_STATUS_T,
                                      YELLOW_RESPONSE, &trap));
    // Only near 100: densities add exactly within a band, but a filter averages reflectances over
    // many bands before the logarithm is taken.
    EXPECT_GT(trap, 80.0);
    EXPECT_LT(trap, 120.0);
    double grey, hue;
    ASSERT_EQ(1, ColorMath_ReflToHueGray(solid.data(), nullptr, DENSITY_STATUS_T, &grey, &hue));
    EXPECT_LT(grey, 40.0); // a clean ink is far from grey
    double cast, bright;
    eDIRECTION dir;
    ASSERT_EQ(1,
              ColorMath_ReflToCastBrightness(solid.data(), nullptr, DENSITY_STATUS_T, &cast, &bright, &dir));
    // Cyan is the strongest density of this ink, so the direction must start from cyan; which of
    // the two weaker ones it leans to is left open.
    EXPECT_TRUE(dir == eCyanToMagenta || dir == eCyanToYellow) << dir;
    // Murray-Davies gives n = 1 for the spectral mixture.
    double dp, dSolid, dTint, n;
    // FindNFactor takes the paper density as an argument of its own, so all three densities are
    // measured without a paper. Passing one here would subtract it twice.
    ASSERT_EQ(1, ColorMath_ReflToDensity(paper.data(), nullptr, DENSITY_STATUS_T, CYAN_RESPONSE, &dp));
    ASSERT_EQ(1, ColorMath_ReflToDensity(solid.data(), nullptr, DENSITY_STATUS_T, CYAN_RESPONSE, &dSolid));
    Spectrum half;
    // FindNFactor is told no dot area: it solves n for a 50 % dot, so the mixture has to be
    // exactly half solid and half paper.
    for (int i = 0; i < NUM_REFLS; ++i)
        half[i] = 0.5 * solid[i] + 0.5 * paper[i];
    ASSERT_EQ(1, ColorMath_ReflToDensity(half.data(), nullptr, DENSITY_STATUS_T, CYAN_RESPONSE, &dTint));
    ASSERT_EQ(1, ColorMath_FindNFactor(&dp, &dSolid, &dTint, &n));
    EXPECT_NEAR(1.0, n, 0.02);
}

// The statuses whose spectral products no public source gives still answer failure for every
// colour response, with the outputs untouched; their visual row is the ISO visual response,
// except Axt and Mx, which have no rows at all.
// Every status but Axt and Mx has the visual row of Status T, the CCR ones too.
TEST(ColorMathDensity, VisualRowIsSharedByTheOtherStatuses)
{
    Spectrum ramp;
    // Runs from 2 % at 400 nm to 92 % at 700 nm. With no two bands alike, a weight row shifted by
    // a band changes the result, which the flat spectrum cannot show.
    for (int i = 0; i < NUM_REFLS; ++i)
        ramp[i] = 2.0 + 3.0 * i;
    const Spectrum spectra[] = {Cyan(), Magenta(), Yellow(), Flat(42.0), ramp};
    const int sharing[] = {DENSITY_STATUS_I, DENSITY_STATUS_Tx,   DENSITY_STATUS_Ax,      DENSITY_STATUS_Ex,
                           DENSITY_STATUS_G, DENSITY_STATUS_HIFI, DENSITY_STATUS_POLYTINT};
    const Spectrum paper = Flat(90.0);
    for (const Spectrum& s : spectra)
    {
        double t = 0.0, tPaper = 0.0;
        ASSERT_EQ(1, ColorMath_ReflToDensity(s.data(), nullptr, DENSITY_STATUS_T, VISUAL_RESPONSE, &t));
        ASSERT_EQ(
            1, ColorMath_ReflToDensity(s.data(), paper.data(), DENSITY_STATUS_T, VISUAL_RESPONSE, &tPaper));
        // Keeps the comparisons below from passing on two zeros. Even a spectrum at 85 %
        // throughout has density 0.07, so the bound holds for the light yellow ink as well.
        EXPECT_GT(t, 0.05);
        for (int status : sharing)
        {
            double d = kSentinel;
            ASSERT_EQ(1, ColorMath_ReflToDensity(s.data(), nullptr, status, VISUAL_RESPONSE, &d)) << status;
            // Exact equality again, since a shared row leaves no room for rounding differences.
            EXPECT_EQ(t, d) << status;
            ASSERT_EQ(1, ColorMath_ReflToDensity(s.data(), paper.data(), status, VISUAL_RESPONSE, &d))
                << status;
            EXPECT_EQ(tPaper, d) << status;
            // The colour responses still need rows no public source gives.
            EXPECT_EQ(0, ColorMath_ReflToDensity(s.data(), nullptr, status, CYAN_RESPONSE, &d)) << status;
        }
    }
}

TEST(ColorMathDensity, UnpublishedStatusesAnswerFailure)
{
    const Spectrum s = Cyan();
    const int unpublished[] = {DENSITY_STATUS_I,        DENSITY_STATUS_Tx,  DENSITY_STATUS_Ax,
                               DENSITY_STATUS_Ex,       DENSITY_STATUS_G,   DENSITY_STATUS_HIFI,
                               DENSITY_STATUS_POLYTINT, DENSITY_STATUS_Axt, DENSITY_STATUS_Mx};
    for (int status : unpublished)
    {
        double d = kSentinel;
        EXPECT_EQ(0, ColorMath_ReflToDensity(s.data(), nullptr, status, CYAN_RESPONSE, &d)) << status;
        EXPECT_EQ(0, ColorMath_ReflToReflDensity(s.data(), status, MAGENTA_RESPONSE, &d)) << status;
        EXPECT_EQ(kSentinel, d);
        DENSITYSTRUCT ds;
        // The struct is filled for all responses or not at all. Most of these statuses do have a
        // visual density, yet the missing colour rows must refuse the whole call before anything
        // is written.
        ds.v = kSentinel;
        EXPECT_EQ(0, ColorMath_ReflToDensities(s.data(), nullptr, status, &ds)) << status;
        EXPECT_EQ(kSentinel, ds.v);
        // Hi-Fi and Polytint hue and greyness are measured as Status E.
        double g, h;
        const bool asE = status == DENSITY_STATUS_HIFI || status == DENSITY_STATUS_POLYTINT;
        EXPECT_EQ(asE ? 1 : 0, ColorMath_ReflToHueGray(s.data(), nullptr, status, &g, &h)) << status;
        double w[NUM_REFLS];
        int from, peak, to;
        EXPECT_EQ(0, ColorMath_GetNormalizedDensityWeights(status, YELLOW_RESPONSE, w, &from, &peak, &to));
        EXPECT_EQ(0, ColorMath_DensitytoIntegratedRefl(1.0, status, CYAN_RESPONSE, &d));
        const bool visual = status != DENSITY_STATUS_Axt && status != DENSITY_STATUS_Mx;
        // This call succeeds for most of the statuses and then overwrites d, so the sentinel check
        // on d has to stay above it.
        EXPECT_EQ(visual ? 1 : 0, ColorMath_ReflToReflDensity(s.data(), status, VISUAL_RESPONSE, &d))
            << status;
    }
    double d = kSentinel;
    // ReflToDensity answers the visual response of Spectral X, but the weighted reflectance of the
    // same pair is refused.
    EXPECT_EQ(0, ColorMath_ReflToReflDensity(s.data(), DENSITY_SPECTRAL_X, VISUAL_RESPONSE, &d));
    EXPECT_EQ(kSentinel, d);
    int centres[3];
    double r[7], g[7], b[7];
    EXPECT_EQ(0, ColorMath_GetHiFiConstants(centres, r, g, b));
    EXPECT_EQ(0, ColorMath_GetPolytintConstants(centres, r, g));
}

TEST(ColorMathDensity, NormalizedWeightsAndIntegratedReflectance)
{
    double w[NUM_REFLS];
    // All three come back as wavelengths in nm, not as indices, hence the (peak - 400) / 10 below.
    int from = 0, peak = 0, to = 0;
    ASSERT_EQ(1,
              ColorMath_GetNormalizedDensityWeights(DENSITY_STATUS_T, YELLOW_RESPONSE, w, &from, &peak, &to));
    // The row is rescaled so that its largest weight becomes 100.
    EXPECT_EQ(100.0, w[(peak - 400) / 10]);
    EXPECT_LT(peak, 470); // the blue filter
    EXPECT_EQ(400, from);
    EXPECT_LT(to, 560);
    for (double v : w)
        EXPECT_LE(v, 100.0);
    // D = 1 of a row means the integrated reflectance 10 % of the row's peak-normalised sum.
    double refl;
    ASSERT_EQ(1, ColorMath_DensitytoIntegratedRefl(1.0, DENSITY_STATUS_T, YELLOW_RESPONSE, &refl));
    const double top = den_weight[DENSITY_STATUS_T][YELLOW_RESPONSE][(peak - 400) / 10];
    // The raw row sums to 100000; scaled by 100 / top it sums to 10000000 / top, and density 1
    // lets a tenth of that through. With a top of 20000, for example, the sum would be 500 and the
    // result 50.
    EXPECT_NEAR(10000000.0 / (top * 10.0), refl, 1e-3);
}

TEST(ColorMathDensity, SpectralDensityIsTheBandsLogarithmClamped)
{
    Spectrum s = Flat(50.0);
    s[15] = 10.0; // 550 nm
    double d;
    // For DENSITY_SPECTRAL the response argument carries a wavelength in nm. Only that band
    // counts: 10 % gives log10(100 / 10) = 1, and the 50 % around it has no influence.
    ASSERT_EQ(1, ColorMath_ReflToDensity(s.data(), nullptr, DENSITY_SPECTRAL, 550, &d));
    EXPECT_NEAR(1.0, d, 1e-12);
    s[15] = 0.0;
    ASSERT_EQ(1, ColorMath_ReflToDensity(s.data(), nullptr, DENSITY_SPECTRAL, 550, &d));
    EXPECT_EQ(5.0, d);
    s[15] = 150.0;
    ASSERT_EQ(1, ColorMath_ReflToDensity(s.data(), nullptr, DENSITY_SPECTRAL, 550, &d));
    // 150 % would give a density of -0.176, which is raised to 0.
    EXPECT_EQ(0.0, d);
    EXPECT_EQ(0, ColorMath_ReflToDensity(s.data(), nullptr, DENSITY_SPECTRAL, 2, &d)); // not a wavelength
    // A wavelength between two bands is refused, not interpolated or rounded. The next line does
    // the same one step past the last band, 700 nm.
    EXPECT_EQ(0, ColorMath_ReflToDensity(s.data(), nullptr, DENSITY_SPECTRAL, 555, &d));
    EXPECT_EQ(0, ColorMath_ReflToDensity(s.data(), nullptr, DENSITY_SPECTRAL, 710, &d));
    // The helper has a limit of its own: zero reflectance is 7 here, while the density entry stops
    // at 5.
    EXPECT_EQ(7.0, ColorMathHelper_CalculateSpectralDensity(0.0));
    EXPECT_NEAR(2.0, ColorMathHelper_CalculateSpectralDensity(1.0), 1e-12);
}

TEST(ColorMathDensity, SpectralResponseIsTheDensestEvenBand)
{
    Spectrum s = Flat(80.0);
    s[16] = 5.0; // 560 nm, even band
    s[17] = 2.0; // 570 nm, odd band: not a candidate
    EXPECT_EQ(560, ColorMath_DetermineDensityResponse(s.data(), DENSITY_SPECTRAL, nullptr));
    // With all bands equal the answer is 420 nm, index 2, and not the start of the spectrum.
    EXPECT_EQ(420, ColorMath_DetermineDensityResponse(Flat(100.0).data(), DENSITY_SPECTRAL, nullptr));
    DENSITYSTRUCT d;
    ASSERT_EQ(1, ColorMath_ReflToDensities(s.data(), nullptr, DENSITY_SPECTRAL, &d));
    EXPECT_EQ(560.0, d.c); // the response travels in the cyan field
    // 5 % gives 1.301. Had the odd band at 570 nm been taken, its 2 % would give 1.699.
    EXPECT_NEAR(-std::log10(0.05), d.v, 1e-12);
    EXPECT_NEAR(d.v, d.h2, 1e-12);
}

TEST(ColorMathDensity, SpectralXBandDensities)
{
    Spectrum s = Flat(10.0);
    double d;
    int band = -1;
    // The weights 0.1, 0.5, 1, 0.5, 0.1 span five bands. At 29 and 30 part of that window falls
    // past the end, so the sum must be divided by the weights really used: at 30 they come to 1.6,
    // not 2.2, and the flat 10 % still gives density 1.
    for (int f : {2, 15, 29, 30})
    {
        ASSERT_EQ(1, ColorMath_CalculateSpectralXDensity(s.data(), nullptr, f, &d, &band)) << f;
        EXPECT_NEAR(1.0, d, 1e-6) << f; // the band-pass average of a flat 10 %
        EXPECT_EQ(f, band);
    }
    // A dip at 540 nm is found when the band is left to the function.
    Spectrum dip = Flat(80.0);
    dip[13] = 30;
    dip[14] = 8;
    dip[15] = 30;
    ASSERT_EQ(1, ColorMath_CalculateSpectralXDensity(dip.data(), nullptr, 1, &d, &band));
    EXPECT_EQ(14, band);
    // The weighted sum is 8 + 15 + 8 + 15 + 8 = 54; divided by 2.2 it is 24.5 %, a density of
    // 0.610.
    EXPECT_NEAR(-std::log10((0.1 * 80 + 0.5 * 30 + 8 + 0.5 * 30 + 0.1 * 80) / 2.2 / 100), d, 1e-6);
    // Through the density entry the filter is a response: 1 lets the function find the band.
    double viaEntry;
    ASSERT_EQ(1, ColorMath_ReflToDensity(dip.data(), nullptr, DENSITY_SPECTRAL_X, 1, &viaEntry));
    EXPECT_DOUBLE_EQ(d, viaEntry);
    // A band index is accepted by the direct call but not through the density entry, and neither
    // is a wavelength.
    EXPECT_EQ(0, ColorMath_ReflToDensity(dip.data(), nullptr, DENSITY_SPECTRAL_X, 14, &viaEntry));
    EXPECT_EQ(0, ColorMath_ReflToDensity(dip.data(), nullptr, DENSITY_SPECTRAL_X, 550, &viaEntry));
    // With the paper, its density at the same band is subtracted.
    Spectrum paper = Flat(90.0);
    double dp;
    // The paper's 90 % has density 0.046, so 0.610 becomes 0.564. The last argument may be null
    // when the band is not wanted.
    ASSERT_EQ(1, ColorMath_CalculateSpectralXDensity(dip.data(), paper.data(), 14, &dp, nullptr));
    EXPECT_NEAR(d + std::log10(0.9), dp, 1e-6);
}

TEST(ColorMathDensity, MaximaAndBandChoice)
{
    Spectrum s = Flat(70.0);
    s[8] = 10;  // 480 nm
    s[22] = 20; // 620 nm
    MAXDENINFO m[NUM_REFLS];
    int n = 0;
    ASSERT_EQ(1, ColorMathHelper_FindMaxDensityPoints(s.data(), m, &n));
    // Around 480 nm the weighted sum is 10 + 1.2 x 70 = 94, around 620 nm it is 104. The limit of
    // 2 % above the minimum is 95.9, so the second dip drops out.
    ASSERT_EQ(1, n); // only bands within 2 % of the weighted minimum count
    EXPECT_EQ(8, m[0].nReflIndex);
    // The array was never initialised by the caller, so the 0 shows that the function clears the
    // entries past the count.
    EXPECT_EQ(0.0, m[1].Value);
    // Now both weighted sums are 94, and the two dips are returned in order of wavelength.
    s[22] = 10;
    ASSERT_EQ(1, ColorMathHelper_FindMaxDensityPoints(s.data(), m, &n));
    ASSERT_EQ(2, n);
    EXPECT_EQ(8, m[0].nReflIndex);
    EXPECT_EQ(22, m[1].nReflIndex);
    // The middle area is the largest; its highest band decides by distance.
    const int pick = ColorMathHelper_ChooseBPWavelen(s.data(), m, n);
    // The answer is a position in m, not a band index, and either of the two equal dips is
    // accepted.
    EXPECT_TRUE(pick == 0 || pick == 1);
    EXPECT_EQ(0, ColorMathHelper_ChooseBPWavelen(s.data(), m, 1));
}

TEST(ColorMathDensity, HelpersStayInsideTheSpectrum)
{
    Spectrum s = Flat(20.0);
    EXPECT_NEAR(20.0 * 1.6, ColorMathHelper_CalculateWeightedRefl(s.data(), 0), 1e-6); // 1.0 + 0.5 + 0.1
    EXPECT_NEAR(20.0 * 2.2, ColorMathHelper_CalculateWeightedRefl(s.data(), 15), 1e-6);
    // At the last band three of the five weights remain, but this helper divides by them, so the
    // average is still 20 %. The weighted sum above is not divided.
    EXPECT_NEAR(-std::log10(0.2), ColorMathHelper_CalculateSpecDensity(s.data(), 30), 1e-6);
    EXPECT_EQ(0.0, ColorMathHelper_CalculateSpecialDensity(s.data(), 10, SpectralXWeights, 0));
    // A range whose start lies past its end has area 0.
    EXPECT_EQ(0.0, ColorMath_FindArea(s.data(), 5, 4));
    // Limits outside the spectrum are cut back to its 31 bands. Both ends are included, so 2 to 4
    // on the next line counts three bands.
    EXPECT_NEAR(31 * 20.0, ColorMath_FindArea(s.data(), -3, 40), 1e-9);
    EXPECT_NEAR(3 * 20.0, ColorMath_FindArea(s.data(), 2, 4), 1e-9);

    Spectrum adj;
    // The difference between the sample's density and the paper's is added to the sample's own
    // density. Here it is 0, so the 20 % comes back unchanged and does not become 100.
    ASSERT_EQ(1, ColorMathHelper_AdjustForPaperRefls(s.data(), s.data(), adj.data()));
    for (double v : adj)
        EXPECT_NEAR(20.0, v, 1e-4);
    Spectrum dark = Flat(2.0);
    ASSERT_EQ(1, ColorMathHelper_AdjustForPaperRefls(dark.data(), s.data(), adj.data()));
    EXPECT_NEAR(0.2, adj[0], 1e-5); // 100 / 10^(log10(50) + 1): Δ = 1 is not doubled

    EXPECT_EQ(0, ColorMath_IsChromatic(Flat(40.0).data(), D65_10));
    EXPECT_EQ(1, ColorMath_IsChromatic(Bluish().data(), D65_10));
}

TEST(ColorMathDensity, DotAreaAndTintDensity)
{
    double a = 0;
    // Murray-Davies: solid 1.40, tint 0.50.
    ASSERT_EQ(1, ColorMath_DensityToDotArea(1.40, 0.50, 1.0, &a));
    // (1 - 10^-0.5) / (1 - 10^-1.4) = 0.6838 / 0.9602 = 0.712.
    EXPECT_NEAR(71.2117, a, 1e-3);
    a = 0;
    // An exception to the rule that a refusal writes nothing: n = 0 answers 0 and still sets the
    // area to 100. The area is reset before each call to make the write visible.
    EXPECT_EQ(0, ColorMath_DensityToDotArea(1.40, 0.50, 0.0, &a));
    EXPECT_EQ(100.0, a);
    a = 0;
    // A solid without density counts as success with a full dot, where print contrast further down
    // refuses a zero solid.
    EXPECT_EQ(1, ColorMath_DensityToDotArea(0.0, 0.50, 1.0, &a));
    EXPECT_EQ(100.0, a);

    double t;
    ASSERT_EQ(1, ColorMath_DensityFromDotArea(1.40, 71.2117, 1.0, &t));
    EXPECT_NEAR(0.50, t, 1e-4);
    // A round trip at n = 1.7: the area from the first call, fed to its inverse, must return the
    // tint density of 0.4.
    ASSERT_EQ(1, ColorMath_DensityToDotArea(1.2, 0.4, 1.7, &a));
    ASSERT_EQ(1, ColorMath_DensityFromDotArea(1.2, a, 1.7, &t));
    EXPECT_NEAR(0.4, t, 1e-4);
    EXPECT_EQ(0, ColorMath_DensityFromDotArea(1.2, a, 0.0, &t));

    // A 50 % dot at n = 2 on a 1.5 solid has tint density 0.459898.
    const double paper = 0.0, solid = 1.5, tint = 0.459898;
    double n = 0;
    // At n = 2 the solid counts as 10^(-1.5 / 2) = 0.1778. Half of that and half of the paper's 1
    // make 0.5889, and -2 log10(0.5889) = 0.4599.
    ASSERT_EQ(1, ColorMath_FindNFactor(&paper, &solid, &tint, &n));
    EXPECT_NEAR(2.0, n, 0.05);

    double pc;
    ASSERT_EQ(1, ColorMath_DensityToPrintContrast(1.5, 0.9, &pc));
    // (1.5 - 0.9) / 1.5 = 0.4. The solid is the divisor, so the zero solid on the next line is
    // refused.
    EXPECT_NEAR(40.0, pc, 1e-9);
    EXPECT_EQ(0, ColorMath_DensityToPrintContrast(0.0, 0.9, &pc));
}

TEST(ColorMathDensity, TrapFormulas)
{
    double t;
    // The order is overprint, top ink alone, bottom ink alone: (1.20 - 0.40) / 1.00 = 80 %.
    ASSERT_EQ(1, ColorMath_DensityToPreucilTrap(1.20, 1.00, 0.40, &t));
    EXPECT_NEAR(80.0, t, 1e-9);
    ASSERT_EQ(1, ColorMath_DensityToTrap(1.20, 1.00, 0.40, &t));
    EXPECT_NEAR(80.0, t, 1e-9);
    ASSERT_EQ(1, ColorMath_DensityToBrunnerTrap(1.20, 1.00, 0.40, &t));
    // (1 - 10^-1.2) / (1 - 10^-1.4) = 0.9369 / 0.9602: the overprint's absorption against that of
    // both densities added.
    EXPECT_NEAR(97.575, t, 1e-3);
    ASSERT_EQ(1, ColorMath_DensityToRitzTrap(1.20, 1.00, 0.40, &t));
    // (1 - 10^-0.8) / (1 - 10^-1) = 0.8415 / 0.9.
    EXPECT_NEAR(93.501, t, 1e-3);
    ASSERT_EQ(1, ColorMath_DensityToNewsTrap(1.20, 1.00, 0.40, 2.0, &t));
    EXPECT_NEAR(100.0, t, 1e-4);
    // A top ink of density 0 makes the divisor zero, here directly and in the Ritz form through 1
    // - 10^0.
    EXPECT_EQ(0, ColorMath_DensityToPreucilTrap(1.2, 0.0, 0.4, &t));
    EXPECT_EQ(0, ColorMath_DensityToRitzTrap(1.2, 0.0, 0.4, &t));
    // The same three densities as in the accepted call, but a last argument equal to the
    // overprint's 1.2 is refused.
    EXPECT_EQ(0, ColorMath_DensityToNewsTrap(1.2, 1.0, 0.4, 1.2, &t));
}

TEST(ColorMathDensity, HueErrorGreynessAndDirection)
{
    double g, h;
    ASSERT_EQ(1, ColorMath_DensityToHueGray(0.8, 0.8, 0.8, &g, &h));
    EXPECT_EQ(100.0, g);
    // Three equal densities leave the hue error as 0 / 0, and it is set to 100.
    EXPECT_EQ(100.0, h);
    ASSERT_EQ(1, ColorMath_DensityToHueGray(1.2, 0.6, 0.3, &g, &h));
    // Greyness is smallest over largest, 0.3 / 1.2. The hue error is (0.6 - 0.3) / (1.2 - 0.3), a
    // third.
    EXPECT_NEAR(25.0, g, 1e-9);
    EXPECT_NEAR(100.0 / 3.0, h, 1e-9);

    struct Case
    {
        double c, m, y;
        eDIRECTION dir;
    };
    // The largest density names where the direction starts and the second largest where it leans;
    // the six rows cover every order of the three.
    const Case cases[] = {
        {1.2, 0.3, 0.6, eCyanToYellow},    {1.2, 0.6, 0.3, eCyanToMagenta}, {0.6, 0.3, 1.2, eYellowToCyan},
        {0.3, 1.2, 0.6, eMagentaToYellow}, {0.6, 1.2, 0.3, eMagentaToCyan}, {0.3, 0.6, 1.2, eYellowToMagenta},
    };
    for (const Case& c : cases)
    {
        eDIRECTION dir = eDIRECTION_NumOf;
        ASSERT_EQ(1, ColorMath_DensityToHueGrayDirection(c.c, c.m, c.y, &g, &h, &dir));
        EXPECT_EQ(c.dir, dir) << c.c << " " << c.m << " " << c.y;
    }
    eDIRECTION dir;
    // Less the paper's 0.1 these are 1.2, 0.3 and 0.6, the first case of the table.
    ASSERT_EQ(1, ColorMath_DensityMinusPaperToHueGrayDirection(1.3, 0.4, 0.7, 0.1, 0.1, 0.1, &g, &h, &dir));
    EXPECT_EQ(eCyanToYellow, dir);

    const CIECMYCOORD greyish = {{1.0, 0.8, 0.6}}; // greyness 60: overprint form
    ASSERT_EQ(1, ColorMath_GetDirectionDensity(&greyish, &dir));
    EXPECT_EQ(eBlueToMagenta, dir);
    // Greyness is only 0.2 / 1.0 = 20 here, so the direction is given between single inks, not
    // overprints.
    const CIECMYCOORD clean = {{1.0, 0.3, 0.2}};
    ASSERT_EQ(1, ColorMath_GetDirectionDensity(&clean, &dir));
    EXPECT_EQ(eCyanToMagenta, dir);
    double cast;
    ASSERT_EQ(1, ColorMath_CMYToCast(&clean, &cast));
    EXPECT_NEAR(0.8, cast, 1e-12);
}

TEST(ColorMathDensity, PrintValuesFromSpectralDensities)
{
    Spectrum solid = Flat(10.0), tint = Flat(50.0);
    double a;
    ASSERT_EQ(1, ColorMath_ReflToDotArea(solid.data(), tint.data(), nullptr, DENSITY_SPECTRAL, 550, 1.0, &a));
    // Without a paper the reference is a perfect white: (100 - 50) / (100 - 10) = 55.6 %.
    EXPECT_NEAR(100.0 * 0.5 / 0.9, a, 1e-4);
    double gain;
    ASSERT_EQ(1, ColorMath_ReflToDotGain(solid.data(), tint.data(), nullptr, DENSITY_SPECTRAL, 550, 1.0, 40,
                                         &gain));
    EXPECT_NEAR(100.0 * 0.5 / 0.9 - 40.0, gain, 1e-4);
    ASSERT_EQ(1, ColorMath_ReflToDotGain(solid.data(), tint.data(), nullptr, DENSITY_SPECTRAL, 550, 1.0, 70,
                                         &gain));
    // 55.6 less a nominal 70 would be negative; the gain stops at 0.
    EXPECT_EQ(0.0, gain);
    double pc;
    ASSERT_EQ(1,
              ColorMath_ReflToPrintContrast(solid.data(), tint.data(), nullptr, DENSITY_SPECTRAL, 550, &pc));
    EXPECT_NEAR(100.0 * (1.0 - std::log10(2.0)), pc, 1e-6);
    Spectrum top = Flat(10.0), bottom = Flat(50.0), over = Flat(5.0);
    double trap;
    ASSERT_EQ(1, ColorMath_ReflToTrap(top.data(), bottom.data(), over.data(), nullptr, DENSITY_SPECTRAL, 550,
                                      &trap));
    // The densities are 1.301 for the overprint, 0.301 for the bottom ink and 1 for the top ink,
    // so the trap is 100 %.
    EXPECT_NEAR(100.0 * (std::log10(20.0) - std::log10(2.0)) / 1.0, trap, 1e-6);
}

TEST(ColorMathDensity, CombinedInks)
{
    Spectrum white = Flat(100.0), ten = Flat(10.0), out;
    ASSERT_EQ(1, ColorMath_CombineInkColors(white.data(), white.data(), out.data()));
    EXPECT_NEAR(100.0, out[3], 1e-9);
    ASSERT_EQ(1, ColorMath_CombineInkColors(ten.data(), white.data(), out.data()));
    EXPECT_NEAR(10.0, out[3], 1e-9);
    ASSERT_EQ(1, ColorMath_CombineInkColors(ten.data(), ten.data(), out.data()));
    // The combined density is 1.5, or 3.16 %; plain addition of the two densities would give 2, or
    // 1 %.
    EXPECT_NEAR(100.0 / std::pow(10.0, 1.5), out[3], 1e-9); // 1 + 0.5 / 1 x 1
}

// The polariser's measured filter value scales the spectrum by the ratio of what it measured
// to what the unpolarised spectrum gives through that filter; which filter follows the
// spectrum's Status E response.
TEST(ColorMathDensity, PolarisedAdjustmentFollowsTheStatusEResponse)
{
    const Spectrum cyan = Cyan();
    // Filters open at one band each, so the value a filter measures is simply the reflectance of
    // that band.
    double red[NUM_REFLS] = {}, green[NUM_REFLS] = {}, blue[NUM_REFLS] = {};
    red[25] = 1.0; // 650 nm
    green[14] = 1.0;
    blue[5] = 1.0;
    const POLFILTERINFO info = {{red, green, blue, blue}};
    // The expectations below rest on this: a cyan response selects the red filter, the first entry
    // of info and of pol.
    ASSERT_EQ(CYAN_RESPONSE, ColorMath_DetermineDensityResponse(cyan.data(), DENSITY_STATUS_E, nullptr));
    // Only the red value is lowered. Any other filter would give a ratio of 1 and leave the
    // spectrum unscaled.
    const double pol[4] = {0.8 * cyan[25], cyan[14], cyan[5], cyan[5]};
    Spectrum out;
    ASSERT_EQ(1, ColorMath_PolReflAdjust(cyan.data(), pol, out.data(), &info));
    for (int i = 0; i < NUM_REFLS; ++i)
        EXPECT_NEAR(0.8 * cyan[i], out[i], 1e-9) << i;
    // A ratio above 1 counts as 1.
    const double brighter[4] = {2.0 * cyan[25], 0, 0, 0};
    ASSERT_EQ(1, ColorMath_PolReflAdjust(cyan.data(), brighter, out.data(), &info));
    // The buffer still held the spectrum scaled by 0.8, so equality shows that it was written
    // afresh with a ratio of 1.
    EXPECT_EQ(cyan[3], out[3]);
    double d, plain;
    ASSERT_EQ(1, ColorMath_PolReflToDensity(cyan.data(), pol, nullptr, nullptr, &info, DENSITY_STATUS_E,
                                            CYAN_RESPONSE, &d));
    ASSERT_EQ(1, ColorMath_ReflToDensity(cyan.data(), nullptr, DENSITY_STATUS_E, CYAN_RESPONSE, &plain));
    // Scaling every band by 0.8 adds -log10(0.8) = 0.097 to the density.
    EXPECT_NEAR(plain - std::log10(0.8), d, 1e-5);
    // One missing filter refuses the call even though this cyan spectrum would use the red one.
    const POLFILTERINFO missing = {{red, nullptr, blue, blue}};
    EXPECT_EQ(0, ColorMath_PolReflAdjust(cyan.data(), pol, out.data(), &missing));
}

TEST(ColorMathDensity, RefusalsLeaveOutputsUntouched)
{
    Spectrum s = Flat(50.0);
    // One output serves all the calls and is compared only at the end, so a write by any of them
    // shows up there. Calls that succeed must not be added with it.
    double d = kSentinel;
    EXPECT_EQ(0, ColorMath_ReflToDensity(nullptr, nullptr, DENSITY_SPECTRAL, 550, &d));
    EXPECT_EQ(0, ColorMath_ReflToDensity(s.data(), nullptr, 15, 550, &d));
    EXPECT_EQ(0, ColorMath_ReflToDensity(s.data(), nullptr, -1, 550, &d));
    EXPECT_EQ(0, ColorMath_ReflToDensity(s.data(), nullptr, DENSITY_SPECTRAL, 550, nullptr));
    EXPECT_EQ(0, ColorMath_CalculateSpectralXDensity(nullptr, nullptr, 10, &d, nullptr));
    EXPECT_EQ(0, ColorMath_DensityToDotArea(1, 1, 1, nullptr));
    EXPECT_EQ(0, ColorMath_DensityToHueGray(1, 1, 1, nullptr, &d));
    EXPECT_EQ(0, ColorMath_CombineInkColors(s.data(), nullptr, s.data()));
    EXPECT_EQ(0, ColorMath_FindNFactor(nullptr, &d, &d, &d));
    EXPECT_EQ(0, ColorMath_ReflToDensities(s.data(), nullptr, 15, nullptr));
    EXPECT_EQ(0, ColorMath_DetermineDensityResponse(nullptr, DENSITY_SPECTRAL, nullptr));
    // A refusal answers 0, the same number that asks for the visual response above, so callers
    // cannot tell the two apart by the return value.
    EXPECT_EQ(0, ColorMath_DetermineDensityResponse(s.data(), 20, nullptr));
    EXPECT_EQ(kSentinel, d);
}

} // namespace
