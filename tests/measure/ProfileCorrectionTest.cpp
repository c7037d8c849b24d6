// The profile's correction of a reflectance curve, stage by stage, against
// worked values and a reference written from the stage formulas.
#include "measure/Trimwell.h"

#include "support/StatusOf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
constexpr int N = Trimwell::NUM_BANDS;

// The five per-band corrections in their neutral state: gain 1, dark term 0, exponent 1, shift 0
// and bandwidth 0. A test changes only the values it is about, and the other stages then pass the
// curve through.
struct Profile
{
    DoubleVector w = DoubleVector(N, 1.0), d = DoubleVector(N, 0.0), l = DoubleVector(N, 1.0),
                 s = DoubleVector(N, 0.0), b = DoubleVector(N, 0.0);
};

// Trimwell is a singleton that keeps its corrections between calls. Replacing all five arrays here
// means that nothing from an earlier case leaks into the next, so this has to run before the curve
// is corrected.
void Install(const Profile& p)
{
    Trimwell* t = Trimwell::Instance();
    t->SetWhiteCorrection(eGeometryType, p.w);
    t->SetDarkCorrection(eGeometryType, p.d);
    t->SetLinearCorrection(eGeometryType, p.l);
    t->SetWavelengthCorrection(eGeometryType, p.s);
    t->SetBandwidthCorrection(eGeometryType, p.b);
}

// The output starts empty, so a result of N bands shows that ApplyProfileCorrection sized it
// itself.
DoubleVector Correct(const DoubleVector& curve, double gloss)
{
    DoubleVector out;
    Trimwell::Instance()->ApplyProfileCorrection(curve, eGeometryType, gloss, &out);
    return out;
}

// The stages as whole-array maps over the bands from the first with signal,
// each reading only the array before it; bands outside are the input's.
DoubleVector Reference(const DoubleVector& r, const Profile& p, double gloss)
{
    // k is the first band strictly above 0.001; a band of exactly 0.001 has no signal yet. Later
    // bands are corrected whatever their value.
    int k = -1;
    for (int i = 0; i < N && k < 0; ++i)
        if (r[i] > 0.001)
            k = i;
    // With no signal, or signal in the last band only, the curve is returned as it came. The
    // stages below need band k + 1 to exist, both for the shift at k and for extending the curve
    // past its ends.
    if (k < 0 || k == N - 1)
        return r;
    // Gloss scales the dark term and is held to 0 to 1, with NaN as 0: a gloss of 3.0 adds the
    // full term, and -1.0 adds none.
    const double g = std::isnan(gloss) ? 0.0 : std::min(1.0, std::max(0.0, gloss));
    // out begins as a copy of the input, which is how the bands below k keep their values.
    DoubleVector a(N), shifted(N), out = r;
    for (int i = k; i < N; ++i)
    {
        const double sum = r[i] * p.w[i] + g * p.d[i];
        // The power law pivots on 88, so 88 maps to itself for any exponent, while 44 with
        // exponent 2 gives 88 * 0.25 = 22. Sums of zero or less skip it, because pow of a negative
        // base with a fractional exponent is NaN.
        a[i] = sum > 0 ? 88.0 * std::pow(sum / 88.0, p.l[i]) : sum;
    }
    for (int i = k; i < N; ++i)
    {
        // The sign of the shift picks the neighbour, except at the ends: band k has no corrected
        // band below it and the last band has none above.
        const bool towardNext = i != N - 1 && (i == k || p.s[i] >= 0);
        const int j = towardNext ? i + 1 : i - 1;
        // Where the end rule overrides the sign, the weight turns negative and the mix
        // extrapolates. A shift of -0.5 at band 0 gives 1.5 * a[0] - 0.5 * a[1].
        const double weight = towardNext ? p.s[i] : -p.s[i];
        shifted[i] = (1 - weight) * a[i] + weight * a[j];
    }
    // Extends the shifted curve in a straight line by one band on either side, so the smoothing
    // needs no special case at its ends.
    auto at = [&](int i)
    {
        if (i < k)
            return 2 * shifted[k] - shifted[k + 1];
        if (i >= N)
            return 2 * shifted[N - 1] - shifted[N - 2];
        return shifted[i];
    };
    // The three weights sum to 1, so a straight stretch of curve is left alone; a positive value
    // smooths and a negative one sharpens. At both ends the straight extension cancels out, and
    // the band keeps its shifted value.
    for (int i = k; i < N; ++i)
        out[i] = p.b[i] * at(i - 1) + (1 - 2 * p.b[i]) * at(i) + p.b[i] * at(i + 1);
    return out;
}

// The i % 3 term bends the curve; on a straight line the bandwidth stage would change nothing.
// Bands 11 to 13 are 34, 34 and 37, so a bandwidth of 0.25 at band 12 gives 34.75. All bands have
// signal, so correction starts at band 0.
DoubleVector Curve()
{
    DoubleVector c;
    for (int i = 0; i < N; ++i)
        c.append(10.0 + 2.0 * i + (i % 3));
    return c;
}
} // namespace

TEST(ProfileCorrectionTest, WorkedValuesOfEachStage)
{
    const DoubleVector r = Curve();
    struct Case
    {
        const char* name;
        // Edits the neutral profile and, for the power law, the curve too. The lambdas must stay
        // without captures to convert to this plain function pointer.
        void (*change)(Profile&, DoubleVector&);
        double gloss;
        int band; // the one band that changes
    };
    const Case cases[] = {
        {"dark term x gloss 0.5", [](Profile& p, DoubleVector&) { p.d[5] = 2.0; }, 0.5, 5},
        {"gloss above 1 counts as 1", [](Profile& p, DoubleVector&) { p.d[5] = 2.0; }, 3.0, 5},
        {"gloss below 0 counts as 0", [](Profile& p, DoubleVector&) { p.d[5] = 2.0; }, -1.0, 5},
        {"NaN gloss counts as 0", [](Profile& p, DoubleVector&) { p.d[5] = 2.0; }, NAN, 5},
        {"power law at 44 %", [](Profile& p, DoubleVector& c) { p.l[7] = 2.0, c[7] = 44.0; }, 1.0, 7},
        {"power law pivots on 88 %", [](Profile& p, DoubleVector& c) { p.l[7] = 5.0, c[7] = 88.0; }, 1.0, 7},
        {"gain", [](Profile& p, DoubleVector&) { p.w[3] = 1.5; }, 1.0, 3},
        {"shift up mixes the next band", [](Profile& p, DoubleVector&) { p.s[10] = 0.5; }, 1.0, 10},
        {"shift down mixes the band below", [](Profile& p, DoubleVector&) { p.s[10] = -0.5; }, 1.0, 10},
        {"shift down at the first band still mixes the next",
         [](Profile& p, DoubleVector&) { p.s[0] = -0.5; }, 1.0, 0},
        {"at 700 nm the shift mixes the band below", [](Profile& p, DoubleVector&) { p.s[30] = 0.5; }, 1.0,
         30},
        {"bandwidth smooths", [](Profile& p, DoubleVector&) { p.b[12] = 0.25; }, 1.0, 12},
        {"bandwidth sharpens", [](Profile& p, DoubleVector&) { p.b[12] = -0.25; }, 1.0, 12},
        {"bandwidth at the first band extrapolates below", [](Profile& p, DoubleVector&) { p.b[0] = 0.25; },
         1.0, 0},
        {"bandwidth at 700 nm extrapolates above", [](Profile& p, DoubleVector&) { p.b[30] = 0.25; }, 1.0,
         30},
    };
    // The expected value at the band, from the curve as each case sets it.
    const double expected[] = {
        r[5] + 1.0,
        r[5] + 2.0,
        r[5],
        r[5],
        22.0,
        88.0,
        r[3] * 1.5,
        (r[10] + r[11]) / 2,
        (r[10] + r[9]) / 2,
        1.5 * r[0] - 0.5 * r[1],
        1.5 * r[30] - 0.5 * r[29],
        0.25 * r[11] + 0.5 * r[12] + 0.25 * r[13],
        -0.25 * r[11] + 1.5 * r[12] - 0.25 * r[13],
        0.25 * (2 * r[0] - r[1]) + 0.5 * r[0] + 0.25 * r[1],
        0.25 * r[29] + 0.5 * r[30] + 0.25 * (2 * r[30] - r[29]),
    };
    // cases and expected are paired by index, so a row added or moved in one has to be added or
    // moved in the other.
    for (size_t n = 0; n < std::size(cases); ++n)
    {
        Profile p;
        DoubleVector curve = r;
        cases[n].change(p, curve);
        Install(p);
        const DoubleVector out = Correct(curve, cases[n].gloss);
        // Stops the test here on a wrong size, before the checks below index into the result.
        ASSERT_EQ(out.size(), N) << cases[n].name;
        EXPECT_NEAR(out[cases[n].band], expected[n], 1e-12) << cases[n].name;
        for (int i = 0; i < N; ++i)
            if (i != cases[n].band)
            {
                // Compared with the curve as the case left it, since the power law cases overwrite
                // band 7 of their copy.
                EXPECT_DOUBLE_EQ(out[i], curve[i]) << cases[n].name << " band " << i;
            }
    }
}

// With a gain of 2 and the other stages neutral, a corrected band is exactly doubled and an
// untouched one equals its input, so the start of the correction can be read from the output.
TEST(ProfileCorrectionTest, BandsUpToTheFirstWithSignalKeepTheirInput)
{
    Profile p;
    p.w = DoubleVector(N, 2.0);
    Install(p);
    const struct
    {
        const char* name;
        DoubleVector lead; // the curve's first bands, none above 0.001
    } cases[] = {
        {"0.001 and 0.0005 first", {0.001, 0.0005}},
        {"all zero", DoubleVector(N, 0.0)},
        {"near black: only 700 nm has signal", DoubleVector(N - 1, 0.0005)},
        {"only 690 and 700 nm", DoubleVector(N - 2, 0.001)},
        {"negative noise", {-0.2, -0.1, 0.0, -0.3}},
    };
    for (const auto& c : cases)
    {
        DoubleVector curve = Curve();
        std::copy(c.lead.begin(), c.lead.end(), curve.begin());
        const DoubleVector out = Correct(curve, 1.0);
        ASSERT_EQ(out.size(), N) << c.name;
        // The lead has no signal and the rest of Curve() starts at 10 or more, so the length of
        // the lead is the index of the first band with signal.
        const int k = c.lead.size();
        for (int i = 0; i < N; ++i)
        {
            // A lead of 30 bands leaves only 700 nm with signal and nothing is corrected; a lead
            // of 29 leaves two bands and both are doubled.
            const bool corrected = i >= k && k < N - 1;
            EXPECT_DOUBLE_EQ(out[i], corrected ? 2.0 * curve[i] : curve[i]) << c.name << " band " << i;
        }
    }
}

TEST(ProfileCorrectionTest, RandomProfilesMatchTheReference)
{
    // The fixed seed repeats the same trials on each run, so a reported trial number can be
    // reproduced. Adding or reordering draws changes the data of the trials that follow.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 400; ++trial)
    {
        Profile p;
        DoubleVector curve(N);
        // One trial in five gets a dark lead of 0 to 30 bands, so the search for the first signal
        // and the early return are exercised as well.
        const int dark = trial % 5 == 0 ? static_cast<int>(rng() % N) : 0;
        for (int i = 0; i < N; ++i)
        {
            p.w[i] = 0.8 + 0.4 * unit(rng);
            // A negative dark term can push a weak band below zero, which reaches the branch that
            // skips the power law.
            p.d[i] = -1.0 + 2.0 * unit(rng);
            p.l[i] = 0.7 + 0.6 * unit(rng);
            p.s[i] = -0.5 + unit(rng);
            p.b[i] = -0.3 + 0.6 * unit(rng);
            curve[i] = i < dark ? 0.001 * unit(rng) : 100.0 * unit(rng);
        }
        // Ranges from -0.5 to 1.5, so gloss is clamped at both ends in some trials.
        const double gloss = -0.5 + 2.0 * unit(rng);
        Install(p);
        const DoubleVector expected = Reference(curve, p, gloss);
        // Input and output may be the same vector.
        DoubleVector inPlace = curve;
        // Neighbouring bands are mixed, so a correction that wrote its result over bands it still
        // had to read would differ from the reference here.
        Trimwell::Instance()->ApplyProfileCorrection(inPlace, eGeometryType, gloss, &inPlace);
        ASSERT_EQ(inPlace.size(), N);
        // The tolerance is relative for values above 1 and absolute below, so results near zero do
        // not demand impossible precision.
        for (int i = 0; i < N; ++i)
            ASSERT_NEAR(inPlace[i], expected[i], 1e-9 * std::max(1.0, std::abs(expected[i])))
                << "trial " << trial << " band " << i;
    }
}

TEST(ProfileCorrectionTest, TheDefaultProfileChangesNothingAndBadCallsAreRefused)
{
    const DoubleVector curve = Curve();
    const DoubleVector same = Correct(curve, 1.0);
    ASSERT_EQ(same.size(), N);
    for (int i = 0; i < N; ++i)
        EXPECT_DOUBLE_EQ(same[i], curve[i]) << i;
    // Two marker values that the refused calls must leave in place, as the last check confirms.
    DoubleVector out{1.0, 2.0};
    Trimwell* t = Trimwell::Instance();
    // A curve one band short, an unknown geometry and a null output are refused with the same
    // status.
    EXPECT_EQ(StatusOf([&] { t->ApplyProfileCorrection(DoubleVector(30, 5.0), eGeometryType, 1.0, &out); }),
              STATUS_BOOM_BAD_INDEX);
    EXPECT_EQ(StatusOf([&] { t->ApplyProfileCorrection(curve, static_cast<eGeometry>(1), 1.0, &out); }),
              STATUS_BOOM_BAD_INDEX);
    EXPECT_EQ(StatusOf([&] { t->ApplyProfileCorrection(curve, eGeometryType, 1.0, nullptr); }),
              STATUS_BOOM_BAD_INDEX);
    EXPECT_EQ(out, DoubleVector({1.0, 2.0}));
}
