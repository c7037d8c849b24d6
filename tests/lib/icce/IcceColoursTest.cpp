// Dominant colours, their extraction and merging, against the colour target of the
// simulated world; the monochrome analysis and the normal-map factor against their scenes.
#include "ICCE_Internal.h"
#include "SceneImages.h"
#include "sim/scenes/NormalMapScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

using SimScenes::ePatch;

namespace
{
// The engine keeps its results in caches that outlive a call, so each test starts from emptied
// ones; otherwise a record left by an earlier test could answer an extraction that should fail.
class IcceColoursTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ICCE_Init();
        ICCE_ClearCaches();
    }
};

// One dominant colour: the record the analysis returned and the region's pixel indices extracted
// with that same record.
struct Found
{
    LCH_Bounds bounds;
    std::vector<int32_t> pixels;
};

// Runs the two steps a caller takes: the analysis yields up to maxColors records, then each record
// is handed back unchanged to fetch its pixels. The order of the records is kept, which the
// largest-first checks rely on. Keep maxColors within the 25 slots of the local array.
std::vector<Found> Colours(SceneImage& scene, int32_t maxColors, ICCE_STATUS* status = nullptr)
{
    LCH_Bounds bounds[25];
    // Starts negative so that a call which leaves the count untouched gives an empty result
    // instead of a loop over unset records.
    int32_t n = -1;
    const ICCE_STATUS s = ICCE_ComputeDominantHuesImage(
        scene.Image(), scene.roi.data(), static_cast<int32_t>(scene.roi.size()), maxColors, &n, bounds);
    if (status != nullptr)
        *status = s;
    std::vector<Found> found;
    for (int32_t k = 0; k < n; ++k)
    {
        // One slot per region pixel is enough for any colour, since a colour's list is drawn from
        // the region.
        std::vector<int32_t> out(scene.roi.size());
        int32_t length = -1;
        double scale = 0.0;
        EXPECT_EQ(ICCE_DominantColorExtractImage(scene.Image(), scene.roi.data(),
                                                 static_cast<int32_t>(scene.roi.size()), bounds[k],
                                                 out.data(), &length, &scale),
                  0);
        EXPECT_EQ(scale, 1.0);
        // The length is still -1 if an extraction fails without setting it; clamping to 0 keeps
        // the cast from turning it into a huge size.
        out.resize(static_cast<size_t>(std::max(length, 0)));
        found.push_back({bounds[k], out});
    }
    return found;
}

// LCH pixels of identical colours, one run of pixels per colour.
struct Flat
{
    std::vector<LCH_Pixel> pixels;
    std::vector<int32_t> roi;
    // Appends n equal pixels and their indices, so repeated calls lay the colours end to end and
    // roi stays 0, 1, 2 and so on. Tests pass Size() as the width with a height of 1.
    void Add(size_t n, double L, double C, double h)
    {
        for (size_t i = 0; i < n; ++i)
        {
            // Must run before the pixel is appended: the size at this point is the index the new
            // pixel is about to get.
            roi.push_back(static_cast<int32_t>(pixels.size()));
            pixels.push_back({L, C, h});
        }
    }
    int32_t Size() const { return static_cast<int32_t>(pixels.size()); }
};
} // namespace

// Runs each patch through analysis and extraction, then maps every returned colour back to a
// region by the mean Lab of its pixels. The expected names are therefore checked without depending
// on the exact numbers in the bounds.
TEST_F(IcceColoursTest, TargetPatchesGiveTheirRegionsColours)
{
    // Which regions come back, in no particular order; a region is named once at most.
    const struct
    {
        ePatch patch;
        std::set<std::string> regions;
        // A neutral colour is reported with hue -1 and an open hue window of 0 to 360, because hue
        // says nothing about a grey.
        bool neutral;
    } table[] = {
        {ePatch::White, {"white"}, true},
        {ePatch::Grey50, {"grey50"}, true},
        {ePatch::Grey18, {"grey18"}, true},
        {ePatch::Split60_40, {"red", "blue"}, false},
        {ePatch::FourColours, {"red", "green", "blue", "yellow"}, false},
        // 0.3 dE*ab apart: one colour holding both halves.
        {ePatch::CloseColours, {"teal+"}, false},
        // A 2 % speck is below the minimum share: the grey alone.
        {ePatch::SpeckOnGrey, {"grey"}, true},
        {ePatch::HueAcrossZero, {"pink"}, false},
    };
    for (const auto& row : table)
    {
        SceneImage scene = MakeSceneImage(row.patch);
        SCOPED_TRACE(scene.patch.name);
        // A value the engine is not expected to return, so an unset status cannot pass for
        // success.
        ICCE_STATUS status = -99;
        const std::vector<Found> found = Colours(scene, 10, &status);
        EXPECT_EQ(status, 0);
        std::set<std::string> named;
        // Larger than any list the region can give, so the first colour passes the descending-size
        // check.
        size_t previous = scene.roi.size() + 1;
        // For the default 164 x 164 patch this is 26896 x 0.0278 = 747.7, so a colour needs at
        // least 748 pixels. A 2 % speck has about 538 and drops out.
        const double minPixels = 0.0278 * scene.roi.size();
        for (const Found& colour : found)
        {
            EXPECT_LE(colour.pixels.size(), previous) << "largest first";
            previous = colour.pixels.size();
            EXPECT_GT(colour.pixels.size(), minPixels);
            EXPECT_EQ(colour.bounds.hue == -1.0, row.neutral);
            if (row.neutral)
            {
                EXPECT_EQ(colour.bounds.hmin, 0.0);
                EXPECT_EQ(colour.bounds.hmax, 360.0);
            }
            // The colour is the region nearest to the mean of its pixels, within the
            // noise's reach, and those pixels are the region's.
            const CIELABCOORD mean =
                MeanLabOf(scene.pixels, colour.pixels.data(), static_cast<int32_t>(colour.pixels.size()));
            // The index found here is also the label value of the region, which is what allows the
            // label count below to be looked up with it.
            size_t nearest = 0;
            for (size_t r = 1; r < scene.truth.size(); ++r)
                if (DeltaE(mean, scene.truth[r]) < DeltaE(mean, scene.truth[nearest]))
                    nearest = r;
            EXPECT_LT(DeltaE(mean, scene.truth[nearest]), 0.5);
            // Counts the colour's pixels per true region. When all of them carry the nearest
            // region's label, no pixel leaked in from a neighbour; the merged close colours are
            // exempt because they hold two labels by design.
            std::map<int32_t, size_t> labels;
            for (int32_t p : colour.pixels)
                ++labels[scene.patch.labels[p]];
            if (row.patch != ePatch::CloseColours)
            {
                EXPECT_EQ(labels[static_cast<int32_t>(nearest)], colour.pixels.size());
            }
            // The insertion reports false for a name already present, so one region split into two
            // colours fails here.
            EXPECT_TRUE(named.insert(scene.patch.regions[nearest].name).second);
            // Within the region's true share of the pixels.
            EXPECT_LE(colour.pixels.size(),
                      std::count(scene.patch.labels.begin(), scene.patch.labels.end(), nearest) +
                          (row.patch == ePatch::CloseColours ? scene.roi.size() / 2 : 0));
        }
        // The table's "teal+" is not compared with anything: noise decides which half the common
        // mean falls nearer to, so only the count is fixed.
        if (row.patch == ePatch::CloseColours)
        {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(named.size(), 1u); // one colour, whichever half it lies nearer to
        }
        else
        {
            EXPECT_EQ(named, row.regions);
        }
    }
}

TEST_F(IcceColoursTest, HueAcrossZeroKeepsPixelsOfBothSides)
{
    SceneImage scene = MakeSceneImage(ePatch::HueAcrossZero);
    const std::vector<Found> found = Colours(scene, 3);
    ASSERT_EQ(found.size(), 1u);
    size_t below = 0, above = 0;
    // Hue is circular: 5 degrees counts as above zero and 355 as below it. A box that treats hue
    // as a plain interval would keep only one of the two groups.
    for (int32_t p : found[0].pixels)
        (scene.pixels[p].h < 180.0 ? above : below) += 1;
    EXPECT_GT(below, 100u);
    EXPECT_GT(above, 100u);
}

// With a single region, one candidate must account for all pixels. The second patch has hues on
// both sides of 0, so counting only one side would push its fraction below 1.
TEST_F(IcceColoursTest, CandidateSharesOfOneRegionAreWhole)
{
    for (ePatch patch : {ePatch::Grey18, ePatch::HueAcrossZero})
    {
        SceneImage scene = MakeSceneImage(patch);
        std::vector<ICCE_Candidate> candidates;
        ASSERT_EQ(ICCE_ComputeCandidates(scene.pixels.data(), scene.patch.width, scene.patch.height,
                                         scene.roi.data(), static_cast<int32_t>(scene.roi.size()), 25,
                                         candidates),
                  0);
        ASSERT_EQ(candidates.size(), 1u) << scene.patch.name;
        EXPECT_NEAR(candidates[0].fraction, 1.0, 1e-12);
    }
}

TEST_F(IcceColoursTest, ACallerAskingForFewerColoursGetsTheLargest)
{
    SceneImage scene = MakeSceneImage(ePatch::FourColours);
    // The full run must come first: the shorter run after it replaces the cache, and the fourth
    // record is then used to show that it is gone.
    const std::vector<Found> all = Colours(scene, 10);
    ASSERT_EQ(all.size(), 4u);
    const std::vector<Found> three = Colours(scene, 3);
    ASSERT_EQ(three.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
    {
        EXPECT_TRUE(three[k].bounds == all[k].bounds);
        EXPECT_EQ(three[k].pixels, all[k].pixels);
    }
    // Only the colours returned stay in the cache.
    std::vector<int32_t> out(scene.roi.size());
    // A marker value: a refused extraction must leave the caller's length as it was.
    int32_t length = -5;
    double scale = 0;
    // No pixels and no indices are passed, so only the cache could answer. The fourth colour was
    // not returned by the last run and is therefore refused.
    EXPECT_EQ(ICCE_DominantColorExtract(nullptr, 0, 0, nullptr, static_cast<int32_t>(scene.roi.size()),
                                        all[3].bounds, out.data(), &length, &scale),
              -1);
    EXPECT_EQ(length, -5);
}

TEST_F(IcceColoursTest, ExtractionFromTheCacheNeedsTheVeryRecord)
{
    SceneImage scene = MakeSceneImage(ePatch::Grey50);
    const std::vector<Found> found = Colours(scene, 3);
    ASSERT_EQ(found.size(), 1u);
    std::vector<int32_t> out(scene.roi.size());
    int32_t length = -5;
    double scale = 0;
    LCH_Bounds other = found[0].bounds;
    // Moves one bound by the smallest step a double allows. The lookup compares records exactly,
    // so callers must pass back the record they received and not a recomputed or rounded one.
    other.Cmax = std::nextafter(other.Cmax, INFINITY);
    EXPECT_EQ(ICCE_DominantColorExtract(nullptr, 0, 0, nullptr, static_cast<int32_t>(scene.roi.size()), other,
                                        out.data(), &length, &scale),
              -1);
    EXPECT_EQ(length, -5);
    // Unlike the length, the scale is set to 1 even though the lookup failed.
    EXPECT_EQ(scale, 1.0);
    // A buffer smaller than the colour's list is refused, not overrun.
    EXPECT_EQ(ICCE_DominantColorExtract(nullptr, 0, 0, nullptr,
                                        static_cast<int32_t>(found[0].pixels.size()) - 1, found[0].bounds,
                                        out.data(), &length, &scale),
              -1);
    // After this even the exact record and a large enough buffer fail, as the call brings no
    // pixels to search again.
    ICCE_ClearCaches();
    EXPECT_EQ(ICCE_DominantColorExtract(nullptr, 0, 0, nullptr, static_cast<int32_t>(scene.roi.size()),
                                        found[0].bounds, out.data(), &length, &scale),
              -1);
}

TEST_F(IcceColoursTest, AColourNeedsMoreThanTheMinimumShareOfPixels)
{
    // 10000 pixels: min_pixels = (unsigned)(10000 x 0.0278f) = 278. Identical pixels keep
    // every pixel of their box (one L* value: the fit fails and the windows stay open).
    for (int32_t small : {278, 279})
    {
        ICCE_ClearCaches();
        Flat flat;
        // Values in the middle of a one-degree step, away from its edges; the record then carries
        // the lower edge, so 340.5 comes back as hue 340.
        const double hues[4] = {20.5, 110.5, 200.5, 290.5};
        const int32_t others = 10000 - small;
        // Spreads the remainder so that the total stays at 10000. For 278 small pixels, 9722 are
        // left and split into 2431, 2431, 2430 and 2430, all far above the minimum.
        for (int c = 0; c < 4; ++c)
            flat.Add(static_cast<size_t>(others / 4 + (c < others % 4 ? 1 : 0)), 64.0, 40.0, hues[c]);
        flat.Add(static_cast<size_t>(small), 64.0, 40.0, 340.5);
        LCH_Bounds bounds[10];
        int32_t n = 0;
        ASSERT_EQ(ICCE_ComputeDominantHues(flat.pixels.data(), flat.Size(), 1, flat.roi.data(), flat.Size(),
                                           10, &n, bounds),
                  0);
        const bool kept = std::any_of(bounds, bounds + n, [](const LCH_Bounds& b) { return b.hue == 340.0; });
        // The comparison is strict: 278 pixels equal the minimum and are dropped, leaving the four
        // large hues, while 279 make a fifth colour.
        EXPECT_EQ(n, small == 279 ? 5 : 4);
        EXPECT_EQ(kept, small == 279) << small;
    }
}

TEST_F(IcceColoursTest, HueAnalysisNeedsMoreThan100ChromaticPixels)
{
    for (size_t chromatic : {100u, 101u})
    {
        Flat flat;
        // The C* histogram's last bin is compared circularly with bin 0: one pixel above
        // keeps the chromatic mode off it.
        flat.Add(900, 64.0, 0.5, 45.5);
        // One pixel fewer than the wanted count, because the single pixel at C* 90.5 is chromatic
        // too: 99 + 1 = 100 and 100 + 1 = 101.
        flat.Add(chromatic - 1, 64.0, 60.5, 200.5);
        flat.Add(1, 64.0, 90.5, 200.5);
        std::vector<ICCE_Candidate> candidates;
        ASSERT_EQ(ICCE_ComputeCandidates(flat.pixels.data(), flat.Size(), 1, flat.roi.data(), flat.Size(), 25,
                                         candidates),
                  0);
        const bool hue = std::any_of(candidates.begin(), candidates.end(),
                                     [](const ICCE_Candidate& c) { return c.bounds.hue == 200.0; });
        EXPECT_EQ(hue, chromatic == 101u) << chromatic;
        // The grey is found in both cases, so too few chromatic pixels suppress only the hue
        // candidates and not the analysis as a whole.
        EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(),
                                [](const ICCE_Candidate& c) { return c.bounds.hue == -1.0; }));
    }
}

TEST_F(IcceColoursTest, ACandidateNeeds100PixelsInItsBox)
{
    for (int32_t inBox : {99, 100})
    {
        Flat flat;
        flat.Add(static_cast<size_t>(inBox), 64.0, 60.5, 200.5);
        flat.Add(50, 64.0, 80.5, 200.5); // same hue, outside the box's C*
        // In order: hue, Lmin, Lmax, Cmin, Cmax, hmin, hmax. The pixels' L* of 64 lies exactly on
        // Lmin, so the lower limit has to be inclusive, while C* 80.5 is outside 60 to 61.
        const LCH_Bounds record{200.0, 64.0, 65.0, 60.0, 61.0, 150.0, 250.0};
        std::vector<int32_t> out(flat.roi.size());
        int32_t length = -1;
        double scale = 0;
        const ICCE_STATUS status =
            ICCE_DominantColorExtract_internal(flat.pixels.data(), flat.Size(), 1, flat.roi.data(),
                                               flat.Size(), record, out.data(), &length, &scale);
        // Too few pixels is a positive status with an empty list, distinct from the negative codes
        // for bad input. Here 100 is enough, whereas the chromatic count of the previous test must
        // exceed 100.
        EXPECT_EQ(status, inBox == 99 ? 1 : 0);
        EXPECT_EQ(length, inBox == 99 ? 0 : 100);
        EXPECT_EQ(scale, 1.0);
    }
}

TEST_F(IcceColoursTest, ARegionTheEngineCannotReadEndsTheRun)
{
    Flat flat;
    flat.Add(200, 64.0, 30.5, 10.5);
    LCH_Bounds bounds[3];
    // Preset to a non-zero count to show that a failing call resets it to 0, so a caller looping
    // over the count reads no stale records.
    int32_t n = 7;
    std::vector<int32_t> roi = flat.roi;
    EXPECT_EQ(ICCE_ComputeDominantHues(flat.pixels.data(), flat.Size(), 1, roi.data(), 0, 3, &n, bounds), -1);
    EXPECT_EQ(n, 0);
    roi.back() = flat.Size(); // the last index equals width x height
    n = 7;
    EXPECT_EQ(
        ICCE_ComputeDominantHues(flat.pixels.data(), flat.Size(), 1, roi.data(), flat.Size(), 3, &n, bounds),
        -6);
    EXPECT_EQ(n, 0);
    // With 200 pixels the valid indices are 0 to 199. Putting 199 back shows that the index alone
    // caused the -6.
    roi.back() = flat.Size() - 1;
    EXPECT_EQ(
        ICCE_ComputeDominantHues(flat.pixels.data(), flat.Size(), 1, roi.data(), flat.Size(), 3, &n, bounds),
        0);
    EXPECT_EQ(n, 1);
}

// Fills the caches by hand and runs only the merge step, so the distance between the two colours
// is controlled exactly. The threshold is strict: below 0.5 they merge, at 0.5 or above they stay
// apart.
TEST_F(IcceColoursTest, ColoursCloserThanHalfADeltaEMerge)
{
    // Two cached colours of two identical grey pixels each, 0.49 and 0.5 dE*ab apart as
    // the engine's own path (LCh to XYZ, mean, Lab) measures them; the colour maths
    // invert Lab in single precision, so "0.5" is the first distance they give at or
    // above it.
    auto labOf = [](double L)
    {
        std::vector<LCH_Pixel> two(2, LCH_Pixel{L, 0.0, 0.0});
        const int32_t both[2] = {0, 1};
        return MeanLabOf(two, both, 2);
    };
    const CIELABCOORD a = labOf(42.0);
    double below = 42.4, atOrAbove = 42.6;
    // Bisection on L*: one end stays below 0.5 and the other at or above it. The 0.2 wide interval
    // shrinks to neighbouring doubles after about 45 halvings, so 80 are ample and the surplus
    // ones change nothing.
    for (int i = 0; i < 80; ++i)
    {
        // The conditional picks which end of the interval is assigned, the one on the same side of
        // 0.5 as the midpoint.
        const double mid = (below + atOrAbove) / 2;
        (DeltaE(labOf(mid), a) < 0.5 ? below : atOrAbove) = mid;
    }
    // The upper start value of 42.6 was assumed and not measured, so the bracket is confirmed
    // before the merge results are judged by it.
    ASSERT_GE(DeltaE(labOf(atOrAbove), a), 0.5);
    ASSERT_LT(DeltaE(labOf(atOrAbove), a), 0.5 + 1e-5);
    ASSERT_NEAR(DeltaE(labOf(42.49), a), 0.49, 1e-5);
    for (double L : {42.49, atOrAbove})
    {
        const double distance = DeltaE(labOf(L), a);
        const std::vector<LCH_Pixel> pixels = {
            {42.0, 0.0, 0.0}, {42.0, 0.0, 0.0}, {L, 0.0, 0.0}, {L, 0.0, 0.0}};
        ICCE_ClearCaches();
        // The two caches run in parallel: entry k of the bounds belongs to entry k of the pixel
        // lists. The third colour has an empty list and must come through both cases untouched.
        ICCE_BoundCache() = {
            {-1, 41, 43, 0, 1, 0, 360}, {-1, 42, 44, 0, 1, 0, 360}, {-1, 1, 2, 0, 1, 0, 360}};
        ICCE_RoiCache() = {{1, 0}, {3, 2}, {}};
        ASSERT_EQ(ICCE_PostProcessMerge(pixels.data()), 0);
        if (distance < 0.5)
        {
            ASSERT_EQ(ICCE_BoundCache().size(), 2u);
            EXPECT_EQ(ICCE_BoundCache()[0].Lmin, 41.0);
            // The lists went in as {1, 0} and {3, 2}; plain joining would give 1, 0, 3, 2, so the
            // merged list has to be sorted as well.
            EXPECT_EQ(ICCE_RoiCache()[0], std::vector<int32_t>({0, 1, 2, 3}));
        }
        else
        {
            EXPECT_EQ(ICCE_BoundCache().size(), 3u);
        }
        // A colour without pixels never merges.
        EXPECT_EQ(ICCE_BoundCache().back().Lmin, 1.0);
    }
}

TEST_F(IcceColoursTest, ColourCountOfImagesAndTheStrongestHue)
{
    // One colour: the XYZ of a patch's noisy pixels.
    SceneImage scene = MakeSceneImage(ePatch::Split60_40, 64, 64);
    std::vector<XYZ_Pixel> xyz;
    for (size_t i = 0; i < scene.roi.size(); ++i)
    {
        // Only pixels of the first region are kept, which makes the two-colour patch an image of
        // one colour.
        if (scene.patch.labels[i] != 0)
            continue;
        XYZCOORD c{};
        // The spectra lie in one flat array with BANDS values per pixel, so pixel i starts at i x
        // BANDS.
        ColorMath_ReflToXYZ(&scene.patch.spectra[i * SimScenes::BANDS], D65_10, &c);
        xyz.push_back({c.X, c.Y, c.Z});
    }
    int32_t numHues = -1;
    EXPECT_EQ(
        ICCE_GetMonochromeXYZImage(XYZ_Image{static_cast<uint32_t>(xyz.size()), 1, xyz.data()}, &numHues), 0);
    EXPECT_EQ(numHues, 1);

    // Each channel is at the full scale passed as the second argument, so the result is the white
    // point. The tolerance of 1e-7 is finer than the 1e-6 by which Y exceeds 100.
    const XYZ_Pixel white = ICCE_RGBPixelToXYZ(RGB_Pixel{3500, 3500, 3500}, 3500.0);
    EXPECT_NEAR(white.X, 95.0455913, 1e-7);
    EXPECT_NEAR(white.Y, 100.000001, 1e-7);
    EXPECT_NEAR(white.Z, 108.9057753, 1e-7);
    std::vector<RGB_Pixel> rgb(500, RGB_Pixel{3000, 800, 600});
    EXPECT_EQ(ICCE_GetMonochromeRGBImage(RGB_Image{500, 1, rgb.data()}, &numHues), 0);
    EXPECT_EQ(numHues, 1);

    // Two hues in one region: only the pixels of the taller peak.
    std::vector<int32_t> out(scene.roi.size());
    int32_t length = -1;
    double scale = 0;
    ASSERT_EQ(ICCE_MonochromeCompensateImage(scene.Image(), scene.roi.data(),
                                             static_cast<int32_t>(scene.roi.size()), out.data(), &length,
                                             &scale),
              0);
    EXPECT_EQ(scale, 1.0);
    ASSERT_GT(length, 0);
    // The scene has two regions; a single label among the returned pixels proves that none of the
    // weaker hue was mixed in, whichever hue won.
    std::set<int32_t> labels;
    for (int32_t i = 0; i < length; ++i)
        labels.insert(scene.patch.labels[out[i]]);
    EXPECT_EQ(labels.size(), 1u);
    EXPECT_EQ(ICCE_MonochromeCompensateImage(scene.Image(), scene.roi.data(), 0, out.data(), &length, &scale),
              -1);
}

TEST(IcceNormalMapTest, FactorFromThreeLampsAgainstTheScene)
{
    const std::array<double, 3> azimuths = {0.0, 120.0, 240.0};
    const SimScenes::NormalMapScene scene =
        SimScenes::MakeNormalMapScene(8, 4, 45.0, azimuths, 20.0, 30.0, 0.6);
    auto images = [&](const SimScenes::NormalMapScene& s, double scale)
    {
        std::vector<std::vector<double>> data(3);
        for (int m = 0; m < 3; ++m)
            for (double v : s.intensities[m])
                data[m].push_back(v * scale);
        return data;
    };
    // Builds one map per lamp and returns one factor per pixel. The maps hold raw pointers into
    // data, which is why it is taken by reference and must live through the call. The factors
    // start at -1 so that a skipped pixel shows up.
    auto run = [&](std::vector<std::vector<double>>& data, const std::array<double, 3>& cal,
                   const std::array<double, 3>& polar, const std::array<double, 3>& azimuth)
    {
        NormalMap_Image maps[3];
        for (int m = 0; m < 3; ++m)
            maps[m] = {polar[m], azimuth[m], scene.width, scene.height, data[m].data()};
        std::vector<double> factor(scene.normals.size(), -1.0);
        EXPECT_EQ(ICCE_NormalMapCompensationFactor(maps, 3, cal.data(), factor.data()), 0);
        return factor;
    };
    const std::array<double, 3> polar = {45.0, 45.0, 45.0};
    // The calibration values act only as weights relative to their sum: {1, 1, 1} and {2, 2, 2}
    // both give 1/3 per lamp and must yield equal factors. The last set sums to 3.15 and weights
    // the lamps unequally.
    for (const std::array<double, 3>& cal : {std::array<double, 3>{1, 1, 1}, std::array<double, 3>{2, 2, 2},
                                             std::array<double, 3>{0.9, 1.2, 1.05}})
    {
        std::vector<std::vector<double>> data = images(scene, 1.0);
        const std::vector<double> factor = run(data, cal, polar, azimuths);
        const double sum = cal[0] + cal[1] + cal[2];
        for (size_t k = 0; k < factor.size(); ++k)
        {
            // The true normal's factor: 1 / (sqrt 2 cos(theta) sum of w (n . l)).
            const std::array<double, 3>& n = scene.normals[k];
            double total = 0.0;
            for (int m = 0; m < 3; ++m)
            {
                const double az = azimuths[m] * M_PI / 180.0, po = M_PI / 4;
                total += cal[m] / sum *
                         (n[0] * std::sin(po) * std::cos(az) + n[1] * std::sin(po) * std::sin(az) +
                          n[2] * std::cos(po));
            }
            // For a flat pixel, n = (0, 0, 1), the weighted sum is cos 45 = 0.7071, so the factor
            // is 1 / (1.4142 x 0.7071) = 1 whatever the weights are.
            const double truth = 1.0 / (std::sqrt(2.0) * n[2] * total);
            EXPECT_NEAR(factor[k], truth, 1e-12) << k;
            if (n[2] == 1.0)
            {
                EXPECT_NEAR(factor[k], 1.0, 1e-12);
            }
        }
        EXPECT_NE(factor.back(), 1.0); // the tilted half is corrected
    }

    // Dark pixels keep the flat normal: 1 / (sqrt 2 sum of w cos theta_m).
    std::vector<std::vector<double>> zeros(3, std::vector<double>(scene.normals.size(), 0.0));
    const std::array<double, 3> mixed = {40.0, 45.0, 50.0};
    const std::vector<double> dark = run(zeros, {1, 1, 2}, mixed, azimuths);
    // Weights {1, 1, 2} become 0.25, 0.25 and 0.5. The sum is 0.1915 + 0.1768 + 0.3214 = 0.6897,
    // which gives a factor of about 1.0253. Azimuth plays no part, since the flat normal has no x
    // or y component.
    const double expected =
        1.0 / (std::sqrt(2.0) * (0.25 * std::cos(40 * M_PI / 180) + 0.25 * std::cos(M_PI / 4) +
                                 0.5 * std::cos(50 * M_PI / 180)));
    EXPECT_NEAR(dark[0], expected, 1e-12);

    // A normal in the sample plane would give an infinite factor: bounded to 10.
    std::vector<std::vector<double>> grazing(3, std::vector<double>(scene.normals.size()));
    // These intensities are the dot products of each lamp direction with the normal (1, 0, 0):
    // 0.7071, -0.3536 and -0.3536. Solving for the normal gives n.z = 0, the divisor of the
    // factor.
    for (int m = 0; m < 3; ++m)
        for (double& v : grazing[m])
            v = std::cos(azimuths[m] * M_PI / 180.0) * std::sin(M_PI / 4);
    EXPECT_EQ(run(grazing, {1, 1, 1}, polar, azimuths)[0], 10.0);
}

// These errors are reported by exceptions and not by a status code, so callers need a handler.
// Each case alters one condition: the number of maps, the size of one map, or a lamp direction.
TEST(IcceNormalMapTest, WrongCountsSizesAndLampsThrow)
{
    std::vector<double> pixels(4, 1.0), small(2, 1.0);
    const double cal[3] = {1, 1, 1};
    std::vector<double> out(4);
    NormalMap_Image maps[3] = {
        {45, 0, 2, 2, pixels.data()}, {45, 120, 2, 2, pixels.data()}, {45, 240, 2, 2, pixels.data()}};
    EXPECT_ANY_THROW(ICCE_NormalMapCompensationFactor(maps, 2, cal, out.data()));
    maps[2] = {45, 240, 2, 1, small.data()};
    EXPECT_ANY_THROW(ICCE_NormalMapCompensationFactor(maps, 3, cal, out.data()));
    // Restores the matching size so that only the direction is wrong. Two equal lamp directions
    // leave the three equations for the normal without a unique solution.
    maps[2] = {45, 120, 2, 2, pixels.data()}; // the same direction as the second lamp
    EXPECT_ANY_THROW(ICCE_NormalMapCompensationFactor(maps, 3, cal, out.data()));
}
