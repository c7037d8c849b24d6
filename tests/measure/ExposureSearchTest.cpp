// The white calibration's exposure search on synthetic camera responses: the
// exposure it leaves against the response's own truth, how many frames it
// took, and the caps for signals it cannot scale; then the walk over the
// wheel and what it stores.
#include "measure/ExposureSearch.h"

#include "base/StatusCodes.h"
#include "factory/FactoryDataManager.h"
#include "support/StatusOf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

namespace
{
// With all four averages equal, blue counts as the brightest (see
// EqualColoursCompareBlueAgainstBlueBias), so the search weighs a uniform frame against the blue
// bias.
PixelAverages Uniform(uint32_t counts)
{
    return PixelAverages{counts, counts, counts, counts};
}

// Counts of the brightest colour at an exposure; the other three a fixed
// fraction below it, so the brightest one decides.
typedef std::function<double(double seconds)> Response;

// The tests hand this over through std::ref, so frames is counted in the test's own object even if
// the search copies its callable.
struct Counting
{
    Response response;
    int frames = 0;
    PixelAverages operator()(double seconds)
    {
        ++frames;
        // Converting a negative double to uint32_t is undefined in C++, so a response below zero
        // is held at zero first.
        const double top = std::max(0.0, response(seconds));
        PixelAverages averages;
        // The cast drops the fraction: a response of 2500.7 reaches the search as 2500, as a
        // camera average in whole counts would.
        averages.m_AverageB = static_cast<uint32_t>(top);
        averages.m_AverageG1 = static_cast<uint32_t>(top * 0.8);
        averages.m_AverageG2 = static_cast<uint32_t>(top * 0.7);
        averages.m_AverageR = static_cast<uint32_t>(top * 0.5);
        return averages;
    }
};

constexpr double BIAS = 150.0;
const ExposureLimits LIMITS; // the defaults: 2500 +- 100, 200 ms, 3800
// The 200 ms limit in seconds, the unit the exposures are passed in.
constexpr double CAP = 0.2;

double Linear(double seconds, double countsPerSecond)
{
    return BIAS + countsPerSecond * seconds;
}
} // namespace

TEST(ExposureSearch, LeavesAnExposureTheResponseAnswersWithinTheWindow)
{
    // On a straight line one scaling lands on target and a second frame confirms it. For the dim
    // case the first frame reads 150 + 20000 * 0.030 = 750, so the next exposure is (2500 - 150) /
    // (750 - 150) * 0.030 = 0.1175 s, which gives 2500. Clipped and curved responses break that
    // proportion, so those rows allow more frames.
    const struct
    {
        const char* name;
        Response response;
        double start;
        int maxFrames;
    } cases[] = {
        {"linear, too dim", [](double s) { return Linear(s, 20000.0); }, 0.030, 2},
        {"linear, too bright", [](double s) { return Linear(s, 200000.0); }, 0.030, 2},
        {"clipped at full scale", [](double s) { return std::min(4095.0, Linear(s, 100000.0)); }, 0.150, 6},
        {"saturating curve", [](double s) { return BIAS + 6000.0 * (1.0 - std::exp(-s / 0.05)); }, 0.004, 8},
        {"long exposure under the cap", [](double s) { return Linear(s, 13000.0); }, 0.010, 2},
    };
    for (const auto& c : cases)
    {
        Counting grab{c.response};
        double exposure = c.start;
        SearchExposure(std::ref(grab), Uniform(static_cast<uint32_t>(BIAS)), &exposure, LIMITS);
        // The exposure is judged by the response itself, not by the value the search returns, so a
        // wrong exposure cannot hide behind a plausible return value.
        const double counts = c.response(exposure);
        EXPECT_NEAR(counts, 2500.0, 100.0) << c.name << " at " << exposure << " s";
        EXPECT_LE(exposure, CAP) << c.name;
        EXPECT_LE(grab.frames, c.maxFrames) << c.name;
    }
}

TEST(ExposureSearch, CapsWhatItCannotScale)
{
    // Each row must end at the longest exposure after a single frame. At 5000 counts per second
    // the target needs 2350 / 5000 = 0.47 s, beyond the 0.2 s limit. At 8.0e6 it needs about
    // 0.0003 s, and this too ends at the longest exposure, not at the shortest. In the last row
    // one count of signal asks for 2350 * 1.0e5 s, or 2.35e11 ms.
    const struct
    {
        const char* name;
        Response response;
        double start;
        // Given per row because one case needs a bias of 3000, above the 2500 target, while its
        // signal of 3300 still lies above that bias.
        uint32_t bias;
        int frames;
    } cases[] = {
        {"no signal above the bias", [](double) { return BIAS; }, 0.030, 150, 1},
        {"signal below the bias", [](double) { return BIAS - 40.0; }, 0.030, 150, 1},
        {"needs more than the longest exposure", [](double s) { return Linear(s, 5000.0); }, 0.030, 150, 1},
        {"needs less than 1 ms", [](double s) { return Linear(s, 8.0e6); }, 0.030, 150, 1},
        // Target minus bias would wrap as an unsigned number.
        {"bias above the target", [](double) { return 3300.0; }, 0.030, 3000, 1},
        // The scaled exposure's milliseconds do not fit 32 bits.
        {"milliseconds past 32 bits", [](double) { return BIAS + 1.0; }, 1.0e5, 150, 1},
    };
    for (const auto& c : cases)
    {
        Counting grab{c.response};
        double exposure = c.start;
        SearchExposure(std::ref(grab), Uniform(c.bias), &exposure, LIMITS);
        EXPECT_DOUBLE_EQ(exposure, CAP) << c.name;
        EXPECT_EQ(grab.frames, c.frames) << c.name;
    }
}

TEST(ExposureSearch, WindowEdgesAreInRangeAndKeepTheExposure)
{
    // 2400 and 2600 are the window's exact ends. Both must be accepted on the first frame, with
    // the counts returned and the exposure left bit for bit as it was, hence the exact
    // comparisons.
    for (double counts : {2400.0, 2600.0})
    {
        Counting grab{[counts](double) { return counts; }};
        double exposure = 0.0421;
        EXPECT_EQ(SearchExposure(std::ref(grab), Uniform(150), &exposure, LIMITS), counts);
        EXPECT_EQ(exposure, 0.0421);
        EXPECT_EQ(grab.frames, 1);
    }
    for (double counts : {2399.0, 2601.0})
    {
        // One count outside the window at the starting exposure, on target at any other. The
        // second frame therefore ends the search, and the count of two shows that the first was
        // rejected.
        Counting grab{[counts](double s) { return s == 0.0421 ? counts : 2500.0; }};
        double exposure = 0.0421;
        SearchExposure(std::ref(grab), Uniform(150), &exposure, LIMITS);
        EXPECT_EQ(grab.frames, 2) << counts;
        EXPECT_NE(exposure, 0.0421) << counts;
    }
}

TEST(ExposureSearch, EqualColoursCompareBlueAgainstBlueBias)
{
    // The initialiser order is red, green 1, green 2, blue, and in the ties tried here the later
    // colour wins: blue among all four, green 2 over green 1.
    EXPECT_EQ(BrightestColour(Uniform(1000)), eBlue);
    EXPECT_EQ(BrightestColour(PixelAverages{900, 1000, 1000, 10}), eGreen2);
    EXPECT_EQ(BrightestColour(PixelAverages{900, 1000, 10, 10}), eGreen1);
    EXPECT_EQ(BrightestColour(PixelAverages{1000, 10, 10, 10}), eRed);

    // Frame all 1000; bias red 0, blue 100: blue's bias scales the exposure.
    int frames = 0;
    // Keeps the exposure of the latest frame, so the scaled value can be compared with the one the
    // search leaves behind.
    double seen = 0.0;
    auto grab = [&](double seconds)
    {
        seen = seconds;
        return ++frames == 1 ? Uniform(1000) : Uniform(2500);
    };
    double exposure = 0.010;
    SearchExposure(grab, PixelAverages{0, 0, 0, 100}, &exposure, LIMITS);
    // Blue's bias gives 2400 / 900 * 0.010 = 0.02667 s. Red's bias of 0 would give 0.025 s, so a
    // mismatch of colour and bias shows up here.
    EXPECT_DOUBLE_EQ(seen, (2500.0 - 100.0) / (1000.0 - 100.0) * 0.010);
    EXPECT_DOUBLE_EQ(exposure, seen);
}

TEST(ExposureSearch, AResponseThatJumpsOverTheWindowEndsTheSearch)
{
    // Any exposure gives either far too little or far too much.
    Counting grab{[](double s) { return s < 0.05 ? 1000.0 : 3700.0; }};
    // From 0.030 s the 1000 counts scale to about 0.083 s, which reads 3700. Scaling down from
    // there eventually drops below 0.05 s and back to 1000, so no frame reaches the window.
    double exposure = 0.030;
    EXPECT_EQ(StatusOf([&] { SearchExposure(std::ref(grab), Uniform(150), &exposure, LIMITS); }),
              STATUS_CAL_FAILED);
    // The search spends its whole frame allowance before it gives up, so the limit is what ends
    // the loop.
    EXPECT_EQ(grab.frames, MAX_EXPOSURE_SEARCH_FRAMES);
}

namespace
{
// A wheel in front of a linear camera: each filter its own counts per
// second, 410 nm none above the bias.
struct FakeWheel
{
    std::vector<eFilterWheel> moves;
    std::vector<int32_t> settles;
    // The default of -1 never equals a number of moves, so a wheel left as it is never aborts.
    int abortBefore = -1; // the move count at which an abort is seen
    // Changed only by moveTo, which lets the bias and lit steps check that the wheel stands where
    // the frame is supposed to be taken.
    eFilterWheel at = eFilterWheelHOME;

    // The zero slope at 410 leaves no signal above the bias, which drives that filter into the
    // search's cap.
    static double Slope(eFilterWheel p) { return p == eFilterWheel410 ? 0.0 : 15000.0 + 4000.0 * p; }
    static double Counts(eFilterWheel p, double seconds) { return BIAS + Slope(p) * seconds; }

    // The steps capture this wheel by pointer, so it must outlive every use of the returned
    // object.
    ExposureCalibrationSteps Steps()
    {
        ExposureCalibrationSteps steps;
        steps.aborted = [this] { return static_cast<int>(moves.size()) == abortBefore; };
        steps.moveTo = [this](eFilterWheel p)
        {
            moves.push_back(p);
            at = p;
        };
        steps.settle = [this](int32_t ms) { settles.push_back(ms); };
        steps.biasAverages = [this](double)
        {
            EXPECT_EQ(at, eFilterWheelBIAS);
            return Uniform(static_cast<uint32_t>(BIAS));
        };
        steps.litAverages = [this](eFilterWheel p, double seconds)
        {
            EXPECT_EQ(at, p);
            return Uniform(static_cast<uint32_t>(Counts(p, seconds)));
        };
        return steps;
    }
};

const eFilterWheel ALL_POSITIONS[] = {
    eFilterWheel400, eFilterWheel410, eFilterWheel420, eFilterWheel430, eFilterWheel440, eFilterWheel450,
    eFilterWheel460, eFilterWheel470, eFilterWheel480, eFilterWheel490, eFilterWheel500, eFilterWheel510,
    eFilterWheel520, eFilterWheel530, eFilterWheel540, eFilterWheel550, eFilterWheel560, eFilterWheel570,
    eFilterWheel580, eFilterWheel590, eFilterWheel600, eFilterWheel610, eFilterWheel620, eFilterWheel630,
    eFilterWheel640, eFilterWheel650, eFilterWheel660, eFilterWheel670, eFilterWheel680, eFilterWheel690,
    eFilterWheel700, eFilterWheelBIAS};

// Every position's three exposures at one value.
void ResetExposures(double seconds)
{
    // Positions and values are parallel lists: the value at an index belongs to the position at
    // the same index.
    const QVector<eFilterWheel> positions(std::begin(ALL_POSITIONS), std::end(ALL_POSITIONS));
    const DoubleVector values(positions.size(), seconds);
    for (eFactoryValue kind : {eFactoryCalExposure, eFactoryMeasExposure, eFactoryLampOffExposure})
        FactoryDataManager::Instance()->SetValues(kind, positions, values);
}
} // namespace

TEST(ExposureCalibration, StoresEachFiltersExposureInTheWheelOrder)
{
    // The store is a single instance shared by the tests, so each starts from a known 0.030 s that
    // also marks the positions nobody has written.
    ResetExposures(0.030);
    FakeWheel wheel;
    ASSERT_TRUE(CalibrateExposures(wheel.Steps(), LIMITS));

    EXPECT_EQ(wheel.moves,
              std::vector<eFilterWheel>(std::begin(calWhiteWheelOrder), std::end(calWhiteWheelOrder)));
    EXPECT_EQ(wheel.moves.front(), eFilterWheelBIAS);
    // One settle of 25 ms for each of 31 stops, one fewer than the 32 entries of ALL_POSITIONS.
    EXPECT_EQ(wheel.settles, std::vector<int32_t>(31, 25));
    FactoryDataManager* store = FactoryDataManager::Instance();
    for (eFilterWheel p : ALL_POSITIONS)
    {
        const double cal = store->GetCalExposure(p);
        // Neither 690 nor the bias position gets an exposure from the calibration, so both keep
        // the value set by ResetExposures.
        if (p == eFilterWheel690 || p == eFilterWheelBIAS)
            EXPECT_EQ(cal, 0.030) << p;
        else if (p == eFilterWheel410)
            EXPECT_DOUBLE_EQ(cal, CAP);
        else
            EXPECT_NEAR(FakeWheel::Counts(p, cal), 2500.0, 100.0) << p;
        // The one exposure found is stored under all three kinds, so a measurement and a lamp-off
        // frame use the same time as the calibration.
        EXPECT_EQ(store->GetMeasExposure(p), cal) << p;
        EXPECT_EQ(store->GetLampOffExposure(p), cal) << p;
    }
}

TEST(ExposureCalibration, AnAbortOrAFailureKeepsWhatWasFound)
{
    FactoryDataManager* store = FactoryDataManager::Instance();
    ResetExposures(0.030);
    FakeWheel aborting;
    // The abort is seen once four moves are logged, that is before the fifth, so 440 is finished
    // and 460 never starts.
    aborting.abortBefore = 4; // after BIAS, 400, 420, 440
    EXPECT_FALSE(CalibrateExposures(aborting.Steps(), LIMITS));
    EXPECT_EQ(aborting.moves.size(), 4u);
    // 440 was the last filter before the abort, so its changed value shows that exposures are
    // stored as the walk goes, not in one batch at the end.
    EXPECT_NE(store->GetCalExposure(eFilterWheel440), 0.030);
    EXPECT_EQ(store->GetCalExposure(eFilterWheel460), 0.030);

    ResetExposures(0.030);
    FakeWheel failing;
    ExposureCalibrationSteps steps = failing.Steps();
    // Only the lit step is replaced. The others still drive the wheel, so the walk reaches 460 in
    // the normal way before it throws.
    steps.litAverages = [&failing](eFilterWheel p, double seconds)
    {
        if (p == eFilterWheel460)
            throw STATUS_INSTRUMENT_SHAKE_ERROR;
        return Uniform(static_cast<uint32_t>(FakeWheel::Counts(p, seconds)));
    };
    // The step's status must come out of the calibration unchanged, not turned into a general
    // calibration failure.
    EXPECT_EQ(StatusOf([&] { CalibrateExposures(steps, LIMITS); }), STATUS_INSTRUMENT_SHAKE_ERROR);
    EXPECT_NEAR(FakeWheel::Counts(eFilterWheel440, store->GetMeasExposure(eFilterWheel440)), 2500.0, 100.0);
    EXPECT_EQ(store->GetCalExposure(eFilterWheel460), 0.030);
}
