// A perfect white under every pair, and inputs that are not numbers or out of every range.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "ColorLibTestSupport.h"
#include "ColorMathDensity.h"

namespace
{

// Each weight column sums to the white point its set stores, so a perfect white is neutral
// under every pair that has weights, in both sets.
TEST(ColorMathStrictInput, PerfectWhiteIsNeutralUnderEveryPair)
{
    // The selected colour table is state that outlives a single call, so the guard's lifetime
    // spans both selections made below.
    TableSet5Guard guard;
    const Spectrum white = Flat(100.0);
    for (int set : {COLOR_TABLE_5, COLOR_TABLE_6})
    {
        // The set has to be chosen before the conversions, since ColorMath_ReflToCIELAB is told
        // only the pair and not the set.
        WeightTable_SelectColorTable(set);
        int pairs = 0;
        for (int pair = 0; pair < eILLUM_OBS_NumOf; ++pair)
        {
            CIELABCOORD lab;
            // A pair that answers 0 is passed over and not failed here. That would also hide a
            // pair that lost its weights by mistake, which is why the answered ones are counted.
            if (!ColorMath_ReflToCIELAB(white.data(), pair, &lab))
                continue;
            ++pairs;
            // For a perfect white X, Y and Z equal the white point, so each ratio is 1: L is 116 *
            // 1 - 16 = 100, and a and b are differences of equal terms, 0. The tolerance allows
            // for rounding in the stored weights.
            EXPECT_NEAR(100.0, lab.L, 0.01) << "set " << set << " pair " << pair;
            EXPECT_NEAR(0.0, lab.a, 0.01) << "set " << set << " pair " << pair;
            EXPECT_NEAR(0.0, lab.b, 0.01) << "set " << set << " pair " << pair;
        }
        // The counter starts again for each set, so both sets must answer for 24 pairs by
        // themselves.
        EXPECT_EQ(24, pairs); // every pair but TL83, TL84, TL85 and U30
    }
}

// The nearest 32-bit integer for any double: NaN is 0 and the range's ends hold beyond it.
TEST(ColorMathStrictInput, RoundingNeverLeavesTheIntegerRange)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Halves go away from zero: 2147483646.5 becomes 2147483647, which is INT32_MAX and still
    // fits, while 2147483646.4 stays at 2147483646. On the negative side -2147483647.5 becomes
    // -2147483648, the lowest value that fits. The values beyond these must be held at the ends,
    // because converting an out-of-range double to an integer is undefined in C++.
    const struct
    {
        double in;
        int32_t out;
    } cases[] = {{std::nan(""), 0},          {inf, INT32_MAX},           {-inf, INT32_MIN},
                 {3e9, INT32_MAX},           {-3e9, INT32_MIN},          {2147483646.5, INT32_MAX},
                 {-2147483647.5, INT32_MIN}, {2147483646.4, 2147483646}, {-1e300, INT32_MIN}};
    for (const auto& c : cases)
        EXPECT_EQ(c.out, ColorMathHelper_Round(c.in)) << c.in;
    // The value must come back exactly, which a rounding by way of an integer type could not do
    // for 1e300.
    EXPECT_EQ(1e300, ColorMathHelper_Round6(1e300));
    // NaN compares unequal even to itself, so EXPECT_EQ could not check this result.
    EXPECT_TRUE(std::isnan(ColorMathHelper_Round6(std::nan(""))));
    // This magnitude fits in 64 bits but is far beyond 32, so any detour through a 32-bit integer
    // would change it.
    double huge = -4e18;
    ColorMathHelper_MungeValue(&huge);
    EXPECT_EQ(-4e18, huge);
    // The preview colour of a NaN or huge XYZ is refused or saturates; it never converts out of range.
    COLORREF cr = 7;
    // One NaN among the three coordinates is enough for a refusal; the other two are ordinary
    // values.
    const XYZCOORD nanXYZ = {{std::nan(""), 50.0, 50.0}};
    EXPECT_EQ(0, ColorMath_XYZtoRGB(&nanXYZ, &cr));
    // The 7 put in beforehand must survive, which shows that a refused call leaves the colour
    // alone.
    EXPECT_EQ(7u, cr);
    const XYZCOORD hugeXYZ = {{1e300, 1e300, 1e300}};
    // Huge but finite input counts as answered. Only the status is checked here, not the colour it
    // saturates to.
    EXPECT_EQ(1, ColorMath_XYZtoRGB(&hugeXYZ, &cr));
}

// Every function that answers success refuses a spectrum or record holding NaN or infinity as it
// refuses a null pointer: 0, and its outputs untouched.
TEST(ColorMathStrictInput, NonFiniteInputsAreRefused)
{
    const Spectrum good = Greenish();
    // Room for three whole spectra, because ReflToXYZs is given three arrays of NUM_REFLS values.
    // The other calls write their results to the front of the same buffer, some through a cast to
    // a struct, so one check covers them all.
    double out[NUM_REFLS * 3];
    // Looks at the whole buffer and not just the part a call should fill, so a stray write further
    // along shows too. It holds only if the buffer was filled with kSentinel just before the call.
    auto untouched = [&]()
    {
        for (double v : out)
            if (v != kSentinel)
                return false;
        return true;
    };
    // These finite values serve as the starting point for each spoiled copy and as the input of
    // the closing call that must succeed.
    const XYZCOORD xyzGood = {{40.0, 42.0, 30.0}};
    const CIELABCOORD labGood = {{50.0, 10.0, -5.0}};
    using Call =
        std::function<int(const double* s, const double* paper, const XYZCOORD* xyz, const CIELABCOORD* lab)>;
    const double pol[4] = {0.5, 0.5, 0.5, 0.5};
    // Only the first element is 1.0; the rest are zero, as the language fills a partly initialised
    // array. The curves stay finite throughout, so a refusal by PolReflAdjust comes from the
    // sample.
    static const double curve[NUM_REFLS] = {1.0};
    const POLFILTERINFO info = {{curve, curve, curve, curve}};
    // Each entry wraps one function behind the same four-input signature and ignores the inputs
    // its function does not read. That lets a single loop drive functions with quite different
    // parameters. The fixed arguments, such as good.data() or labGood, stay finite, so the spoiled
    // one is the only cause for a refusal.
    const struct
    {
        const char* name;
        Call call;
    } calls[] = {
        {"ReflToXYZ",
         [&](auto s, auto, auto, auto) { return ColorMath_ReflToXYZ(s, D65_10, (LPXYZCOORD)out); }},
        {"ReflToXYZs", [&](auto s, auto, auto, auto)
         { return ColorMath_ReflToXYZs(s, D65_10, out, out + NUM_REFLS, out + 2 * NUM_REFLS); }},
        {"ReflToRxRyRz",
         [&](auto s, auto, auto, auto) { return ColorMath_ReflToRxRyRz(s, D65_10, (LPRXRYRZCOORD)out); }},
        {"ReflToCIELAB",
         [&](auto s, auto, auto, auto) { return ColorMath_ReflToCIELAB(s, D65_10, (LPCIELABCOORD)out); }},
        {"ReflToCIELCH",
         [&](auto s, auto, auto, auto) { return ColorMath_ReflToCIELCH(s, D65_10, (LPCIELCHCOORD)out); }},
        {"ReflToHunterLAB",
         [&](auto s, auto, auto, auto) { return ColorMath_ReflToHunterLAB(s, D65_10, (LPCIELABCOORD)out); }},
        {"ReflToWhiteStensby",
         [&](auto s, auto, auto, auto) { return ColorMath_ReflToWhiteStensby(s, D65_10, out); }},
        {"ReflToWhiteISO_R457",
         [&](auto s, auto, auto, auto) { return ColorMath_ReflToWhiteISO_R457(s, out); }},
        {"ReflToBrightness", [&](auto s, auto, auto, auto) { return ColorMath_ReflToBrightness(s, out); }},
        {"ReflToYellowD1925",
         [&](auto s, auto, auto, auto) { return ColorMath_ReflToYellowD1925(s, C_2, out); }},
        {"ReflToOpacity",
         [&](auto s, auto, auto, auto) { return ColorMath_ReflToOpacity(s, good.data(), D65_10, out); }},
        {"ReflToStrengthApt",
         [&](auto s, auto, auto, auto) { return ColorMath_ReflToStrengthApt(good.data(), s, out); }},
        {"ReflToMetamerism", [&](auto s, auto, auto, auto)
         { return ColorMath_ReflToMetamerism(good.data(), s, D65_10, A_10, out); }},
        {"ReflToDensity",
         [&](auto s, auto p, auto, auto) { return ColorMath_ReflToDensity(s, p, DENSITY_STATUS_T, 1, out); }},
        {"ReflToDensity spectral", [&](auto s, auto, auto, auto)
         { return ColorMath_ReflToDensity(s, nullptr, DENSITY_SPECTRAL, 550, out); }},
        {"ReflToDensities", [&](auto s, auto p, auto, auto)
         { return ColorMath_ReflToDensities(s, p, DENSITY_STATUS_E, (LPDENSITYSTRUCT)out); }},
        {"ReflToReflDensity",
         [&](auto s, auto, auto, auto) { return ColorMath_ReflToReflDensity(s, DENSITY_STATUS_A, 2, out); }},
        {"CalculateSpectralXDensity", [&](auto s, auto p, auto, auto)
         { return ColorMath_CalculateSpectralXDensity(s, p, 1, out, nullptr); }},
        {"ReflToHueGray", [&](auto s, auto p, auto, auto)
         { return ColorMath_ReflToHueGray(s, p, DENSITY_STATUS_T, out, out + 1); }},
        {"ReflToDotArea", [&](auto s, auto p, auto, auto)
         { return ColorMath_ReflToDotArea(s, good.data(), p, DENSITY_STATUS_T, 1, 1.0, out); }},
        {"ReflToTrap", [&](auto s, auto p, auto, auto)
         { return ColorMath_ReflToTrap(good.data(), good.data(), s, p, DENSITY_STATUS_T, 3, out); }},
        {"ReflToCastBrightness",
         [&](auto s, auto p, auto, auto)
         {
             // The direction goes to a local variable, so the sentinel check covers the two
             // numeric outputs of this call but not this one.
             eDIRECTION dir;
             return ColorMath_ReflToCastBrightness(s, p, DENSITY_STATUS_T, out, out + 1, &dir);
         }},
        {"CombineInkColors",
         [&](auto s, auto, auto, auto) { return ColorMath_CombineInkColors(good.data(), s, out); }},
        {"AdjustForPaperRefls",
         [&](auto s, auto, auto, auto) { return ColorMathHelper_AdjustForPaperRefls(s, good.data(), out); }},
        {"ReflToPolIntercept",
         [&](auto s, auto, auto, auto) { return ColorMath_ReflToPolIntercept(s, 0.5, 0.5, 0.5, out); }},
        {"PolReflAdjust",
         [&](auto s, auto, auto, auto) { return ColorMath_PolReflAdjust(s, pol, out, &info); }},
        {"IsChromatic", [&](auto s, auto, auto, auto) { return (int)ColorMath_IsChromatic(s, D65_10); }},
        {"XYZToCIELab",
         [&](auto, auto, auto x, auto) { return ColorMath_XYZToCIELab(x, D65_10, (LPCIELABCOORD)out); }},
        {"XYZToCIELUV",
         [&](auto, auto, auto x, auto) { return ColorMath_XYZToCIELUV(x, D65_10, (LPCIELUVCOORD)out); }},
        {"XYZToHunterLab",
         [&](auto, auto, auto x, auto) { return ColorMath_XYZToHunterLab(x, D65_10, (LPCIELABCOORD)out); }},
        {"XYZtoYellowE313_98",
         [&](auto, auto, auto x, auto) { return ColorMath_XYZtoYellowE313_98(x, D65_10, out); }},
        {"LabToXYZ",
         [&](auto, auto, auto, auto l) { return ColorMath_LabToXYZ(l, D65_10, (LPXYZCOORD)out); }},
        {"CIELabToCIELCH",
         [&](auto, auto, auto, auto l) { return ColorMath_CIELabToCIELCH(l, (LPCIELCHCOORD)out); }},
        {"LabToDElab", [&](auto, auto, auto, auto l) { return ColorMath_LabToDElab(l, &labGood, out); }},
        {"LabToDE94",
         [&](auto, auto, auto, auto l) { return ColorMath_LabToDE94(&labGood, l, 1.0, 1.0, out); }},
        {"LabToDEcmc",
         [&](auto, auto, auto, auto l) { return ColorMath_LabToDEcmc(l, &labGood, 2.0, 1.0, out); }},
    };
    // The names must match those in the table above exactly. An entry that reads its paper
    // argument but is not listed here would get no round with a bad paper. "ReflToDensity
    // spectral" is left out because it passes a null paper.
    const std::set<std::string> paperCalls = {
        "ReflToDensity", "ReflToDensities", "CalculateSpectralXDensity", "ReflToHueGray",
        "ReflToDotArea", "ReflToTrap",      "ReflToCastBrightness"};
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    // For each function the refusals come first, over rounds, bad values and bands, and then one
    // call with finite inputs.
    for (const auto& c : calls)
    {
        const bool takesPaper = paperCalls.count(c.name) != 0;
        for (int t = 0; t < (takesPaper ? 2 : 1); ++t) // the value in the sample, then in the paper
            for (double b : bad)
                for (int band : {0, 15, 30})
                {
                    // Fresh copies in each pass keep the damage to a single band, so a bad value
                    // from the pass before cannot cause the refusal.
                    Spectrum s = good, paper = good;
                    (t == 0 ? s : paper)[band] = b;
                    XYZCOORD xyz = xyzGood;
                    CIELABCOORD lab = labGood;
                    // The calls that take a paper read neither xyz nor lab, so the second round
                    // leaves those two finite.
                    if (t == 0)
                    {
                        xyz.Coord[band % 3] = b;
                        lab.Coord[band % 3] = b;
                    }
                    // Filled again before each call, because a call that did write would otherwise
                    // spoil the check for those after it.
                    std::fill(std::begin(out), std::end(out), kSentinel);
                    // All four inputs are handed over each time, and the entry picks the ones it
                    // needs.
                    EXPECT_EQ(0, c.call(s.data(), paper.data(), &xyz, &lab))
                        << c.name << " " << t << " " << b;
                    EXPECT_TRUE(untouched()) << c.name;
                }
        // The same call with finite inputs is answered (so the refusal above is the value's).
        std::fill(std::begin(out), std::end(out), kSentinel);
        // The temporary made by Flat lives until the end of the full expression, so its data
        // pointer holds for the whole call. For IsChromatic a nonzero answer also means that the
        // sample is judged chromatic. Only the return value is checked; the outputs left behind
        // are overwritten by the next fill.
        EXPECT_NE(0, c.call(good.data(), Flat(90.0).data(), &xyzGood, &labGood)) << c.name;
    }
}

} // namespace
