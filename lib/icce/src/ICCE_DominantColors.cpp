// Dominant colours of a region: a neutral population, then the strongest hues, each split
// into its L* and C* modes; the pixels of each colour, merged below 0.5 dE*ab, small
// colours dropped.
#include "ICCE_Internal.h"
#include "lib/colorlib/ColorMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

namespace
{
// The run looks at this many candidates whatever the caller asks for.
const int32_t CANDIDATES = 25;
// Below this many chromatic pixels there is no hue analysis; below 100 in its box a
// candidate gets no pixels.
const int32_t MIN_CHROMATIC_PIXELS = 100;
const int32_t MIN_BOX_PIXELS = 100;
// Compared with the position of a C* mode: a mode at 4 still counts as neutral, one at 5 does not.
const float NEUTRAL_MAX_C_MODE = 4.0f;
// A candidate must lie strictly above this share; exactly 0.01 is dropped.
const double MIN_CANDIDATE_FRACTION = 0.01;
const double MERGE_DE = 0.5;

// Positions of a list ordered by key, largest first; equal keys keep their order.
template <typename Key> std::vector<size_t> LargestFirst(size_t n, Key key)
{
    // Sorts positions instead of the items, so that parallel lists can be reordered alike. Keys 5,
    // 9, 9 give the order 1, 2, 0; the stable sort keeps position 1 ahead of its equal.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) > key(b); });
    return order;
}

// The middle one of the bins (in the given order) that hold the sequence's smallest value.
int32_t MiddleOfLowest(const std::vector<int32_t>& bins, const double* values)
{
    // Needs at least one bin. The minimum is taken from the same values it is compared with, so
    // the exact test below finds at least one.
    double lowest = values[bins.front()];
    for (int32_t b : bins)
        lowest = std::min(lowest, values[b]);
    std::vector<int32_t> at;
    for (int32_t b : bins)
    {
        if (values[b] == lowest)
            at.push_back(b);
    }
    // For an even number of lowest bins this is the upper of the two middle ones: 10, 11, 12, 13
    // give 12.
    return at[at.size() / 2];
}

// The bounds between the hue peaks, one more than the peaks: the wrap bound first and last.
std::vector<int32_t> HueBounds(const std::vector<int32_t>& peaks, const double* values)
{
    // Peaks must be non-empty and ascending. Hue is circular, so the gap between the last and the
    // first peak runs through the end of the histogram and starts again at bin 0. The order
    // matters, because the middle is taken along this path. The bound found may lie just below the
    // end, and then the first peak's lower bound is a larger number than its upper one.
    std::vector<int32_t> wrap;
    for (int32_t b = peaks.back(); b < ICCE_HUE_BINS; ++b)
        wrap.push_back(b);
    for (int32_t b = 0; b < peaks.front(); ++b)
        wrap.push_back(b);
    std::vector<int32_t> bounds{MiddleOfLowest(wrap, values)};
    for (size_t k = 0; k + 1 < peaks.size(); ++k)
    {
        // Includes the left peak and excludes the right one, so even neighbouring bins give a
        // non-empty list.
        std::vector<int32_t> between;
        for (int32_t b = peaks[k]; b < peaks[k + 1]; ++b)
            between.push_back(b);
        bounds.push_back(MiddleOfLowest(between, values));
    }
    // Closes the circle, so peak k lies between bounds k and k + 1, the last peak included.
    bounds.push_back(bounds.front());
    return bounds;
}

// Splits one population into its L* and C* modes and appends a candidate for each. A candidate's
// fraction is the mode's share times the population's share: a mode with 0.5 of a population worth
// 0.4 counts 0.2. The status is overwritten on each call.
void AddCandidates(const std::vector<double>& L, const std::vector<double>& C, double hue, double hmin,
                   double hmax, double share, std::vector<ICCE_Candidate>& candidates, ICCE_STATUS& status)
{
    std::vector<ICCE_LCRow> rows;
    std::vector<double> pct;
    status = ICCE_ComputeLCbins(L, C, rows, pct);
    // rows and pct run in parallel. Columns 1 and 2 fill Lmin and Lmax, columns 4 and 5 fill Cmin
    // and Cmax.
    for (size_t r = 0; r < rows.size(); ++r)
        candidates.push_back(
            {{hue, rows[r][1], rows[r][2], rows[r][4], rows[r][5], hmin, hmax}, pct[r] * share});
}

// Averages in XYZ and converts the mean, since hue angles can't be averaged directly: 359 and 1
// degrees would give 180. One pixel that fails to convert makes the whole result NaN, which keeps
// the colour out of merging.
CIELABCOORD MeanLab(const LCH_Pixel* pixels, const std::vector<int32_t>& list)
{
    CIELABCOORD lab;
    lab.L = lab.a = lab.b = NAN;
    XYZCOORD sum;
    sum.X = sum.Y = sum.Z = 0.0;
    for (int32_t index : list)
    {
        CIELCHCOORD lch;
        lch.L = pixels[index].L;
        lch.C = pixels[index].C;
        lch.h = pixels[index].h;
        XYZCOORD xyz;
        if (!ColorMath_CIELCHToXYZ(&lch, D65_10, &xyz))
            return lab;
        sum.X += xyz.X;
        sum.Y += xyz.Y;
        sum.Z += xyz.Z;
    }
    // For an empty list the divisions below are 0 / 0 and the mean is NaN.
    const double n = static_cast<double>(list.size());
    XYZCOORD mean;
    mean.X = sum.X / n;
    mean.Y = sum.Y / n;
    mean.Z = sum.Z / n;
    ColorMath_XYZToCIELab(&mean, D65_10, &lab);
    return lab;
}

// Compacts both caches in place and in the same way, because entry k of one belongs to entry k of
// the other. The order of the survivors is kept. Marks no, yes, no move entry 2 to place 1 and
// leave a size of 2. The marks need one entry per cached colour.
void KeepUnmarked(const std::vector<bool>& drop)
{
    std::vector<LCH_Bounds>& bounds = ICCE_BoundCache();
    std::vector<std::vector<int32_t>>& rois = ICCE_RoiCache();
    size_t kept = 0;
    for (size_t k = 0; k < bounds.size(); ++k)
    {
        if (drop[k])
            continue;
        // Avoids moving a vector onto itself, which need not keep its contents.
        if (kept != k)
        {
            bounds[kept] = bounds[k];
            rois[kept] = std::move(rois[k]);
        }
        ++kept;
    }
    bounds.resize(kept);
    rois.resize(kept);
}
} // namespace

// Collects the neutral candidates, then those of the strongest hues, and returns them by falling
// fraction. maxColors limits the number of hues only; as each hue and the neutral part can split
// into several modes, the list can be longer, and the caller has to cut it.
ICCE_STATUS ICCE_ComputeCandidates(const LCH_Pixel* lchPixels, uint32_t lchWidth, uint32_t lchHeight,
                                   const int32_t* ROI, int32_t ROIlength, int32_t maxColors,
                                   std::vector<ICCE_Candidate>& candidates)
{
    candidates.clear();
    ICCE_STATUS status = ICCE_CheckROI(lchWidth, lchHeight, ROI, ROIlength);
    if (status != ICCE_OK)
        return status;
    try
    {
        std::vector<double> L, C;
        ICCE_GatherLC(lchPixels, ROI, ROIlength, L, C);

        // Neutral split: the strongest of the leading C* modes up to 4.
        std::vector<int32_t> Cpeaks;
        std::vector<double> Cbounds, Cvals;
        ICCE_ComputePeaks1D(C, Cpeaks, Cbounds, Cvals);
        // Stays 0 without a neutral mode. Pixels with a C* of exactly 0 then still go to the
        // neutral lists, but no candidate is made from them.
        double maxNeutralC = 0.0;
        bool neutral = false;
        if (!Cpeaks.empty() && static_cast<float>(Cpeaks[0]) <= NEUTRAL_MAX_C_MODE)
        {
            // Only the unbroken run of modes from the first one is compared, and ties keep the
            // lower mode. With modes at 1, 3 and 12 and values 50, 80 and 200 the choice is 3; the
            // mode at 12 ends the loop.
            size_t strongest = 0;
            for (size_t k = 1; k < Cpeaks.size() && static_cast<float>(Cpeaks[k]) <= NEUTRAL_MAX_C_MODE; ++k)
            {
                if (Cvals[k] > Cvals[strongest])
                    strongest = k;
            }
            // Its upper bound; the last bound when none lies above the mode.
            maxNeutralC = Cbounds.back();
            for (double b : Cbounds)
            {
                if (b > Cpeaks[strongest])
                {
                    maxNeutralC = b;
                    break;
                }
            }
            neutral = true;
        }
        std::vector<int32_t> chromatic;
        std::vector<double> neutralL, neutralC;
        chromatic.reserve(static_cast<size_t>(ROIlength));
        for (int32_t i = 0; i < ROIlength; ++i)
        {
            // C[i] and L[i] belong to the pixel ROI[i], so the three must be walked with the same
            // index.
            if (C[i] > maxNeutralC)
            {
                chromatic.push_back(ROI[i]);
            }
            else
            {
                neutralL.push_back(L[i]);
                neutralC.push_back(C[i]);
            }
        }
        if (neutral)
        {
            // Share of the whole region: 2500 neutral pixels of 10000 give 0.25. The hue of -1
            // passed below is the mark that the extraction tests for.
            const double neutralPct = static_cast<double>(neutralL.size()) / ROIlength;
            AddCandidates(neutralL, neutralC, -1.0, 0.0, 360.0, neutralPct, candidates, status);
        }

        // Strictly more is needed, so 101 chromatic pixels are the fewest that get a hue analysis.
        if (static_cast<int32_t>(chromatic.size()) > MIN_CHROMATIC_PIXELS)
        {
            const int32_t numChromatic = static_cast<int32_t>(chromatic.size());
            int32_t histogram[ICCE_HUE_BINS] = {0};
            double Delta_h = 1.0;
            const ICCE_STATUS bins = ICCE_ComputeHueBins(lchPixels, lchWidth, lchHeight, chromatic.data(),
                                                         numChromatic, &Delta_h, histogram);
            if (bins < 0)
                return bins;
            // A bin width of 1.5 degrees gives 240 bins in use; the entries of values behind them
            // stay 0.
            const int32_t hist_len = ICCE_ToInt(360.0 / Delta_h);
            double values[ICCE_HUE_BINS] = {0.0};
            double highest = 0.0;
            for (int32_t b = 0; b < hist_len; ++b)
            {
                values[b] = histogram[b];
                highest = std::max(highest, values[b]);
            }
            std::vector<int32_t> peaks;
            // The height passed on is a tenth of the highest bin, so 50 when that bin holds 500
            // pixels.
            status =
                ICCE_MyFindPeaks(values, ICCE_HUE_BINS, ICCE_ToInt(ICCE_Param_Value(ICCE_MinDistDefault)),
                                 highest / 10.0, peaks);
            if (!peaks.empty())
            {
                const std::vector<int32_t> bounds = HueBounds(peaks, values);
                const std::vector<size_t> order =
                    LargestFirst(peaks.size(), [&](size_t k) { return values[peaks[k]]; });
                // A negative maxColors becomes 0 before the cast, which would otherwise turn it
                // into a huge count.
                const size_t numHues = std::min(peaks.size(), static_cast<size_t>(std::max(maxColors, 0)));
                // Hue shares are relative to the chosen peaks' heights, not to the region: peaks
                // of 300 and 100 give 0.75 and 0.25. Neutral shares have the region as their base,
                // so all fractions together need not add up to 1.
                double sum = 0.0;
                for (size_t n = 0; n < numHues; ++n)
                    sum += values[peaks[order[n]]];
                // Sized for the case that one hue takes all chromatic pixels, and reused for each
                // hue.
                std::vector<int32_t> selected(chromatic.size());
                std::vector<double> hueL, hueC;
                for (size_t n = 0; n < numHues; ++n)
                {
                    const size_t k = order[n];
                    const double hmin = Delta_h * bounds[k];
                    const double hmax = Delta_h * bounds[k + 1];
                    int32_t count = 0;
                    // The upper limit comes before the lower one in this call.
                    ICCE_SelectPixelsForHue(lchPixels, chromatic.data(), numChromatic, hmax, hmin,
                                            selected.data(), &count);
                    ICCE_GatherLC(lchPixels, selected.data(), count, hueL, hueC);
                    AddCandidates(hueL, hueC, peaks[k] * Delta_h, hmin, hmax, values[peaks[k]] / sum,
                                  candidates, status);
                }
            }
        }

        const std::vector<size_t> order =
            LargestFirst(candidates.size(), [&](size_t k) { return candidates[k].fraction; });
        std::vector<ICCE_Candidate> ordered;
        for (size_t k : order)
        {
            // The list is sorted, so the first candidate that is too small ends it. Written as a
            // negation, the test stops at NaN as well.
            if (!(candidates[k].fraction > MIN_CANDIDATE_FRACTION))
                break;
            ordered.push_back(candidates[k]);
        }
        candidates.swap(ordered);
        // Positive statuses are folded into success; only negative ones reach the caller.
        return status < 0 ? status : ICCE_OK;
    }
    catch (const std::bad_alloc&)
    {
        // A list left half built must not be taken for a result.
        candidates.clear();
        return ICCE_FAIL;
    }
}

ICCE_STATUS ICCE_ComputeDominantHues_internal(const LCH_Pixel* lchPixels, uint32_t lchWidth,
                                              uint32_t lchHeight, const int32_t* ROI, int32_t ROIlength,
                                              int32_t maxColors, int32_t* numColors,
                                              LCH_Bounds* lchColorBounds)
{
    *numColors = 0;
    try
    {
        std::vector<ICCE_Candidate> candidates;
        const ICCE_STATUS status =
            ICCE_ComputeCandidates(lchPixels, lchWidth, lchHeight, ROI, ROIlength, maxColors, candidates);
        // The output array needs room for maxColors entries. The colours found are stored even
        // when the status returned is negative, so callers must test it.
        const int32_t n = std::min(static_cast<int32_t>(candidates.size()), std::max(maxColors, 0));
        for (int32_t k = 0; k < n; ++k)
            lchColorBounds[k] = candidates[k].bounds;
        *numColors = n;
        return status;
    }
    catch (...)
    {
        return ICCE_FAIL;
    }
}

// Narrows the region in three stages, all inside ROIout: by hue, by the L* and C* box, then by
// ICCE_SelectInWindows. ROIout must therefore hold ROIlength entries, however few pixels remain in
// the end.
ICCE_STATUS ICCE_DominantColorExtract_internal(const LCH_Pixel* lchPixels, uint32_t lchWidth,
                                               uint32_t lchHeight, const int32_t* ROI, int32_t ROIlength,
                                               LCH_Bounds lchBound, int32_t* ROIout, int32_t* ROIoutlength,
                                               double* scaleFactor)
{
    *scaleFactor = 1.0;
    try
    {
        int32_t histogram[ICCE_HUE_BINS] = {0};
        double Delta_h = 1.0;
        ICCE_STATUS status =
            ICCE_ComputeHueBins(lchPixels, lchWidth, lchHeight, ROI, ROIlength, &Delta_h, histogram);
        // This return and the one after the hue limits leave *ROIoutlength alone, so the caller
        // has to preset it, as ICCE_ComputeDominantHues does with 0.
        if (status != ICCE_OK)
            return status;
        double min_h = lchBound.hmin;
        double max_h = lchBound.hmax;
        // The neutral colour keeps its stored range of 0 to 360. For a real hue the limits are
        // worked out again from the histogram of this region, and the record's hmin and hmax are
        // not used. The exact comparison works because -1 is assigned as a literal.
        if (lchBound.hue != -1.0)
        {
            status = ICCE_ComputeHueLimits(lchPixels, lchWidth, lchHeight, ROI, ROIlength, lchBound.hue,
                                           Delta_h, histogram, &max_h, &min_h);
            if (status != ICCE_OK)
                return status;
        }
        int32_t count = 0;
        ICCE_SelectPixelsForHue(lchPixels, ROI, ROIlength, max_h, min_h, ROIout, &count);
        // The record's closed box.
        int32_t inBox = 0;
        // Filters in place: inBox never passes i, so no entry is overwritten before it has been
        // read.
        for (int32_t i = 0; i < count; ++i)
        {
            const LCH_Pixel& p = lchPixels[ROIout[i]];
            if (lchBound.Lmin <= p.L && p.L <= lchBound.Lmax && lchBound.Cmin <= p.C && p.C <= lchBound.Cmax)
                ROIout[inBox++] = ROIout[i];
        }
        // 99 pixels give an empty result, 100 go on. The positive status means "no pixels", not a
        // failure, and callers that test for negative values accept it.
        if (inBox < MIN_BOX_PIXELS)
        {
            *ROIoutlength = 0;
            return 1;
        }
        status = ICCE_SelectInWindows(lchPixels, ROIout, inBox, ROIoutlength);
        return status < 0 ? status : ICCE_OK;
    }
    catch (...)
    {
        *ROIoutlength = 0;
        return ICCE_FAIL;
    }
}

// Joins colours whose mean Lab values lie closer than 0.5. Expects the cache sorted by size,
// because the earlier entry survives and keeps its own bounds while it takes over the pixels of
// the later one. The means are computed once at the start and don't follow the growing lists.
ICCE_STATUS ICCE_PostProcessMerge(const LCH_Pixel* lchPixels)
{
    std::vector<std::vector<int32_t>>& rois = ICCE_RoiCache();
    const size_t n = rois.size();
    std::vector<CIELABCOORD> labs;
    labs.reserve(n);
    for (const auto& list : rois)
        labs.push_back(MeanLab(lchPixels, list));
    std::vector<bool> merged(n, false);
    // Written as k + 1 < n because n - 1 would wrap around for an empty cache.
    for (size_t k = 0; k + 1 < n; ++k)
    {
        if (merged[k])
            continue;
        for (size_t m = k + 1; m < n; ++m)
        {
            // A colour without pixels has no Lab value and never merges.
            double dE = NAN;
            ColorMath_LabToDElab(&labs[m], &labs[k], &dE);
            // The negated test also skips NaN, whether it comes from a mean or from the preset dE.
            if (!(dE < MERGE_DE))
                continue;
            // set_union needs both lists ascending. A pixel found in both is kept once: 1, 4, 7
            // and 4, 9 give 1, 4, 7, 9.
            std::sort(rois[k].begin(), rois[k].end());
            std::sort(rois[m].begin(), rois[m].end());
            std::vector<int32_t> both;
            both.reserve(rois[k].size() + rois[m].size());
            std::set_union(rois[k].begin(), rois[k].end(), rois[m].begin(), rois[m].end(),
                           std::back_inserter(both));
            rois[k].swap(both);
            merged[m] = true;
        }
    }
    KeepUnmarked(merged);
    return ICCE_OK;
}

// Finds candidates, extracts the pixels of each, sorts by pixel count, merges near-equal colours,
// drops small ones and cuts to maxColors. The two caches are filled in parallel on the way and are
// what ICCE_DominantColorExtract later reads.
ICCE_STATUS ICCE_ComputeDominantHues(const LCH_Pixel* lchPixels, uint32_t lchWidth, uint32_t lchHeight,
                                     const int32_t* ROI, int32_t ROIlength, int32_t maxColors,
                                     int32_t* numColors, LCH_Bounds* lchBounds)
{
    if (numColors == nullptr)
        return ICCE_FAIL;
    *numColors = 0;
    // Done before the other checks, so that after a failed run no colours of an earlier image can
    // be extracted.
    ICCE_ClearCaches();
    if (lchPixels == nullptr || (lchBounds == nullptr && maxColors > 0))
        return ICCE_FAIL;

    LCH_Bounds found[CANDIDATES] = {};
    int32_t numFound = 0;
    // A region the engine cannot read (empty, an index outside the image) ends the run;
    // otherwise a failing step only shrinks the result.
    const ICCE_STATUS status = ICCE_ComputeDominantHues_internal(lchPixels, lchWidth, lchHeight, ROI,
                                                                 ROIlength, CANDIDATES, &numFound, found);
    if (status < 0)
        return status;

    // The product in single precision, truncated (10000 pixels need 279).
    const float minFraction = static_cast<float>(ROIlength) * ICCE_Param_Value(ICCE_MinPixelFraction);
    // Converting a float too large for 64 bits is undefined, hence the limit at 1e18. A zero,
    // negative or NaN product gives 0.
    const uint64_t min_pixels =
        minFraction > 0.0f ? (minFraction < 1e18f ? static_cast<uint64_t>(minFraction) : UINT64_MAX) : 0;

    std::vector<LCH_Bounds>& bounds = ICCE_BoundCache();
    std::vector<std::vector<int32_t>>& rois = ICCE_RoiCache();
    std::vector<int32_t> extracted(static_cast<size_t>(ROIlength));
    for (int32_t k = 0; k < numFound; ++k)
    {
        int32_t count = 0;
        double scale = 1.0;
        if (ICCE_DominantColorExtract_internal(lchPixels, lchWidth, lchHeight, ROI, ROIlength, found[k],
                                               extracted.data(), &count, &scale) < 0)
            count = 0;
        // A colour whose extraction failed is still stored, with an empty list, to keep the caches
        // in step; the size test below removes it.
        bounds.push_back(found[k]);
        rois.emplace_back(extracted.begin(), extracted.begin() + count);
    }

    // The merge relies on this order to let the larger colour survive.
    const std::vector<size_t> order = LargestFirst(rois.size(), [&](size_t k) { return rois[k].size(); });
    std::vector<LCH_Bounds> orderedBounds;
    std::vector<std::vector<int32_t>> orderedRois;
    for (size_t k : order)
    {
        orderedBounds.push_back(bounds[k]);
        orderedRois.push_back(std::move(rois[k]));
    }
    bounds.swap(orderedBounds);
    rois.swap(orderedRois);

    // Merging comes before the size test so that close colours count together: 200 and 150
    // separate pixels pass a limit of 279 as 350. The list is not sorted again, so a colour that
    // has grown keeps its place.
    ICCE_PostProcessMerge(lchPixels);

    std::vector<bool> small(rois.size());
    // A colour needs more than min_pixels: with 279, a list of 279 goes and one of 280 stays. Even
    // a limit of 0 removes empty lists.
    for (size_t k = 0; k < rois.size(); ++k)
        small[k] = rois[k].size() <= min_pixels;
    KeepUnmarked(small);

    // The caches are cut to what the caller receives, so the extraction knows exactly the returned
    // colours.
    const size_t returned = std::min(bounds.size(), static_cast<size_t>(std::max(maxColors, 0)));
    bounds.resize(returned);
    rois.resize(returned);
    for (size_t k = 0; k < returned; ++k)
        lchBounds[k] = bounds[k];
    *numColors = static_cast<int32_t>(returned);
    return ICCE_OK;
}

ICCE_STATUS ICCE_ComputeDominantHuesImage(LCH_Image lchImage, const int32_t* ROI, int32_t ROIlength,
                                          int32_t maxColors, int32_t* numColors, LCH_Bounds* colors)
{
    return ICCE_ComputeDominantHues(lchImage.pixels, lchImage.width, lchImage.height, ROI, ROIlength,
                                    maxColors, numColors, colors);
}

// Answers from the caches of the last run; the image and region arguments are ignored, apart from
// ROIlength as the buffer size. The bounds must be handed back unchanged, since the search
// compares all seven fields exactly. On failure ROIout and *ROIoutlength are not written.
ICCE_STATUS ICCE_DominantColorExtract(const LCH_Pixel*, uint32_t, uint32_t, const int32_t*, int32_t ROIlength,
                                      LCH_Bounds lchBound, int32_t* ROIout, int32_t* ROIoutlength,
                                      double* scaleFactor)
{
    if (scaleFactor != nullptr)
        *scaleFactor = 1.0;
    const std::vector<LCH_Bounds>& bounds = ICCE_BoundCache();
    const auto found = std::find(bounds.begin(), bounds.end(), lchBound);
    if (found == bounds.end() || ROIout == nullptr || ROIoutlength == nullptr)
        return ICCE_FAIL;
    // The position in the bounds cache is also the position of the pixel list.
    const std::vector<int32_t>& list = ICCE_RoiCache()[static_cast<size_t>(found - bounds.begin())];
    // The caller's buffer holds ROIlength entries.
    if (static_cast<int64_t>(list.size()) > ROIlength)
        return ICCE_FAIL;
    std::copy(list.begin(), list.end(), ROIout);
    *ROIoutlength = static_cast<int32_t>(list.size());
    return ICCE_OK;
}

ICCE_STATUS ICCE_DominantColorExtractImage(LCH_Image lchImage, const int32_t* ROI, int32_t ROIlength,
                                           LCH_Bounds lchBound, int32_t* ROIout, int32_t* ROIoutlength,
                                           double* scaleFactor)
{
    return ICCE_DominantColorExtract(lchImage.pixels, lchImage.width, lchImage.height, ROI, ROIlength,
                                     lchBound, ROIout, ROIoutlength, scaleFactor);
}
