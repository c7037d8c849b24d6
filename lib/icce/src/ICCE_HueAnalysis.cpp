// Hue histogram, circular peak finder, hue limits, selections, one-dimensional modes,
// the two-level L*/C* modes, the quadratic fit of C* against L* and the L and C windows.
#include "ICCE_Internal.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include <boost/numeric/ublas/lu.hpp>
#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>

namespace ublas = boost::numeric::ublas;

namespace
{
const double PI = 3.14159265358979323846;

// Index reduced into 0 to n - 1, also from below.
int32_t Circular(int64_t k, int32_t n)
{
    // The remainder takes the sign of k, so an index below zero gets one more turn: -3 with n =
    // 360 gives -3, then 357. n must not be 0.
    int64_t r = k % n;
    return static_cast<int32_t>(r < 0 ? r + n : r);
}

// Whole degrees of a hue, reduced into 0 to 359 (a hue of exactly 360 counts as 0); -1 for
// a hue that is not a number.
int32_t WholeDegrees(double h)
{
    if (!std::isfinite(h))
        return -1;
    // Reducing with fmod first keeps even a huge hue within the range of the cast. The cast cuts
    // toward zero, so -10.5 becomes -10 and then 350.
    return Circular(static_cast<int64_t>(std::fmod(h, 360.0)), 360);
}

// Needs ROIlength above 0, since an empty list would divide 0 by 0; ICCE_ComputeHueBins calls it
// only after ICCE_CheckROI has passed.
double MeanChroma(const LCH_Pixel* imageLCH, const int32_t* ROI, int32_t ROIlength)
{
    double sum = 0.0;
    for (int32_t i = 0; i < ROIlength; ++i)
        sum += imageLCH[ROI[i]].C;
    return sum / ROIlength;
}

// Values v with lower < v <= upper in an ascending list.
size_t CountInWindow(const std::vector<double>& sorted, double lower, double upper)
{
    // Written as a negation so that an edge that is not a number also counts nothing.
    if (!(upper > lower))
        return 0;
    // Each search finds the first entry greater than its edge, which leaves out `lower` and takes
    // in `upper`: for 1, 2, 2, 3 and the window 1 to 2 the result is 3 - 1 = 2.
    return static_cast<size_t>(std::upper_bound(sorted.begin(), sorted.end(), upper) -
                               std::upper_bound(sorted.begin(), sorted.end(), lower));
}

// Widens [lower, upper] by the steps while fewer than `pct` of the values lie inside and
// the lower edge is above `floorEdge`.
void Widen(const std::vector<double>& sorted, double pct, double floorEdge, double lowerStep,
           double upperStep, double& lower, double& upper)
{
    const double n = static_cast<double>(sorted.size());
    double inside = static_cast<double>(CountInWindow(sorted, lower, upper)) / n;
    // The floor is tested before a step, not after it, so the lower edge can end up to one step
    // below `floorEdge`. The step limit ends the loop when the steps are too small to get
    // anywhere.
    for (int step = 0; step < ICCE_MAX_WIDENING_STEPS && inside < pct && lower > floorEdge; ++step)
    {
        lower -= lowerStep;
        upper += upperStep;
        inside = static_cast<double>(CountInWindow(sorted, lower, upper)) / n;
    }
}

// The list must be ascending and hold at least one value. With 200 values a fraction of 0.25 reads
// index 50, and a fraction of 1 gives 200, which is cut to 199.
double Percentile(const std::vector<double>& sorted, float fraction)
{
    // The product in single precision, truncated; an index past the list takes its last entry.
    const int32_t last = static_cast<int32_t>(sorted.size()) - 1;
    int32_t index = ICCE_ToInt(static_cast<float>(sorted.size()) * fraction);
    index = std::min(std::max(index, 0), last);
    return sorted[static_cast<size_t>(index)];
}
} // namespace

// Has the same open lower and closed upper edge as CountInWindow, so the pixels picked with it are
// the ones that the widening counted.
bool counthelper(double x, double lbound, double ubound)
{
    return lbound < x && x <= ubound;
}

// L[i] and C[i] belong to the same pixel, and later steps pair them by index. A negative length
// gives two empty arrays; the indices in the list are not checked here.
void ICCE_GatherLC(const LCH_Pixel* pixels, const int32_t* list, int32_t length, std::vector<double>& L,
                   std::vector<double>& C)
{
    L.resize(static_cast<size_t>(std::max(length, 0)));
    C.resize(L.size());
    for (int32_t i = 0; i < length; ++i)
    {
        L[i] = pixels[list[i]].L;
        C[i] = pixels[list[i]].C;
    }
}

// Derives the windows from the listed pixels and then filters the same list, so `list` is both
// input and output. Only its first `kept` entries are meaningful afterwards.
ICCE_STATUS ICCE_SelectInWindows(const LCH_Pixel* pixels, int32_t* list, int32_t length, int32_t* kept)
{
    std::vector<double> L, C;
    ICCE_GatherLC(pixels, list, length, L, C);
    double max_L = 100.0, min_L = 0.0, max_C = 100.0, min_C = 0.0;
    // Its status is not looked at: a failed fit leaves the open preset windows.
    ICCE_ComputeLvCThresholds(L.data(), length, C.data(), length, &max_L, &min_L, &max_C, &min_C);
    return ICCE_ComputeSelectedROI(pixels, list, length, max_L, min_L, max_C, min_C, list, kept);
}

double ICCE_HueBinWidth(double meanC)
{
    const double w = static_cast<double>(ICCE_Param_Value(ICCE_DeltaHFactor) * 180.0f);
    // An arc of the length ICCE_DeltaHFactor on a circle of radius meanC, in degrees and rounded
    // down. A factor of 2 and a mean chroma of 20 give 360 / PI / 20 = 5.73, so 5 degrees;
    // stronger colours get narrower bins.
    const double width = std::floor(w / PI / meanC);
    // Mean chroma 0 gives an infinite width, a near-grey region a huge one: the histogram
    // keeps at least one bin of at most the whole circle.
    if (!(width > 1.0) || std::isinf(width))
        return 1.0;
    // A finite width above 360 becomes 360, which puts every hue into bin 0.
    return std::min(width, 360.0);
}

// Counts are added to what `histogram` already holds, so the caller clears it before a new region.
// The width comes first because every bin index depends on it.
ICCE_STATUS ICCE_ComputeHueBins(const LCH_Pixel* imageLCH, uint32_t lchWidth, uint32_t lchHeight,
                                const int32_t* ROI, int32_t ROIlength, double* Delta_h, int32_t* histogram)
{
    const ICCE_STATUS roi = ICCE_CheckROI(lchWidth, lchHeight, ROI, ROIlength);
    if (roi != ICCE_OK)
        return roi;
    const double width = ICCE_HueBinWidth(MeanChroma(imageLCH, ROI, ROIlength));
    for (int32_t i = 0; i < ROIlength; ++i)
    {
        const int32_t whole = WholeDegrees(imageLCH[ROI[i]].h);
        // Whole degrees end at 359 and the width is at least 1, so the index stays within 360
        // counts. A hue of 100.6 with width 7 goes to bin 14.
        if (whole >= 0)
            ++histogram[static_cast<int32_t>(std::floor(whole / width))];
    }
    *Delta_h = width;
    return ICCE_OK;
}

// Works in three passes: local maxima on the circular slope, removal of those with a greater value
// nearby, then a greedy choice by height that enforces the spacing. Any exception, such as failed
// memory allocation, comes back as ICCE_FAIL.
ICCE_STATUS ICCE_MyFindPeaks(const double* peakdata, int32_t peakdata_length, int32_t tmin_dist,
                             double min_height, std::vector<int32_t>& peaks)
{
    try
    {
        // A distance of at least 1 is what ends the selection loop below: each chosen peak is at
        // distance 0 from itself and is removed with its neighbours. With 0 nothing would ever be
        // removed.
        const int32_t min_dist = std::max(tmin_dist, 1);
        const int32_t n = peakdata_length;
        const double* v = peakdata;
        peaks.clear();
        if (n < 1)
            return ICCE_OK;
        std::vector<double> d(static_cast<size_t>(n));
        for (int32_t k = 0; k + 1 < n; ++k)
            d[k] = v[k + 1] - v[k];
        // The last slope leads back to the first bin and closes the circle, so a peak at either
        // end of the data can be found.
        d[n - 1] = v[0] - v[n - 1];

        std::vector<int32_t> candidates;
        for (int32_t k = 0; k < n; ++k)
        {
            const double before = k == 0 ? d[n - 1] : d[k - 1];
            // Zero slopes are accepted on both sides, so each bin of a flat top is a candidate: 1,
            // 3, 3, 1 yields bins 1 and 2. The spacing pass then keeps only bin 1 if min_dist is 2
            // or more.
            if (d[k] <= 0 && before >= 0 && v[k] > min_height)
                candidates.push_back(k);
        }
        // A candidate with a greater value within min_dist goes (the window does not wrap).
        std::vector<int32_t> kept;
        for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        {
            const int32_t p = *it;
            const int32_t start = std::max(p - min_dist, 0);
            // `end` is exclusive, so the window reaches p + min_dist, except that it stops before
            // the last bin.
            const int32_t end = std::min(p + min_dist + 1, n - 1);
            bool greater = false;
            // Only data of a single bin gets here; the bin is compared with itself and stays.
            if (start >= end)
                greater = v[start] > v[p];
            for (int32_t j = start; j < end && !greater; ++j)
                greater = v[j] > v[p];
            if (!greater)
                kept.push_back(p);
        }
        // Ascending order decides ties: the search below replaces `best` only for a strictly
        // greater value, so the lowest index wins among equal peaks.
        std::sort(kept.begin(), kept.end());
        // Strongest first; each takes its neighbours closer than min_dist with it.
        while (!kept.empty())
        {
            size_t best = 0;
            for (size_t j = 1; j < kept.size(); ++j)
            {
                if (v[kept[j]] > v[kept[best]])
                    best = j;
            }
            const int32_t p = kept[best];
            peaks.push_back(p);
            // The distance is measured along the list and not around the circle, so peaks at bins
            // 1 and 359 do not displace each other.
            kept.erase(std::remove_if(kept.begin(), kept.end(),
                                      [&](int32_t q) { return std::abs(q - p) < min_dist; }),
                       kept.end());
        }
        // The peaks were collected by height. ICCE_ComputePeaks1D needs them ascending, because it
        // looks for a dividing bin between each peak and the next.
        std::sort(peaks.begin(), peaks.end());
        return ICCE_OK;
    }
    catch (...)
    {
        return ICCE_FAIL;
    }
}

// Starts at the bin that holds `hue` and walks outward on both sides while the counts keep
// falling, allowing for short rises. `histogram` and `Delta_h` must come from the same
// ICCE_ComputeHueBins run.
ICCE_STATUS ICCE_ComputeHueLimits(const LCH_Pixel* imageLCH, uint32_t lchWidth, uint32_t lchHeight,
                                  const int32_t* ROI, int32_t ROIlength, double hue, double Delta_h,
                                  const int32_t* histogram, double* max_h, double* min_h)
{
    const ICCE_STATUS roi = ICCE_CheckROI(lchWidth, lchHeight, ROI, ROIlength);
    if (roi != ICCE_OK)
        return roi;
    // Also turns away a width that is not a number. With a width of 1 to 360 there is at least one
    // bin, so Circular never divides by zero.
    if (!(Delta_h >= 1.0 && Delta_h <= 360.0) || !std::isfinite(hue))
        return ICCE_FAIL;
    // The number of whole bins around the circle: a width of 7 gives 51, numbered 0 to 50.
    const int32_t maxhue = ICCE_ToInt(360.0 / Delta_h);
    const int32_t maxix = Circular(ICCE_ToInt(hue / Delta_h), maxhue);
    const int32_t ubound = ICCE_ToInt(90.0 / Delta_h);
    auto count = [&](int64_t k) { return histogram[Circular(k, maxhue)]; };

    const float bthresh = static_cast<float>(histogram[maxix]) * ICCE_Param_Value(ICCE_bthreshFactor);
    double sumC = 0.0;
    int32_t inPeak = 0;
    for (int32_t i = 0; i < ROIlength; ++i)
    {
        const LCH_Pixel& p = imageLCH[ROI[i]];
        // Both ends are open, so a pixel exactly at `hue` does not enter the mean chroma.
        if (hue < p.h && p.h < hue + Delta_h)
        {
            sumC += p.C;
            ++inPeak;
        }
    }
    // Without a pixel in the peak this is 0 / 0, not a number. Every comparison in arcTooLong is
    // then false, and only the rises, the threshold and the quarter circle end the scans.
    const double meanC = sumC / inPeak;
    const double dHthresh = static_cast<double>(ICCE_Param_Value(ICCE_dHthresh));
    // Converts a number of bins into an arc length at the peak's mean chroma: 3 bins of 5 degrees
    // at chroma 20 are 15 x 20 x PI / 180, about 5.24.
    auto arcTooLong = [&](int32_t range) { return range * meanC * Delta_h * PI / 180.0 > dHthresh; };

    // Upward, then downward: up to a quarter circle, stopping at the third rise in a row,
    // at a bin below the threshold or once the arc is long enough. A bin width above 45
    // degrees leaves no bin to scan.
    int32_t urange = 1;
    int32_t revcount = 0;
    // Begins two bins away because the range of 1 already stands for the first step; the first
    // comparison is then between the second bin and the first.
    for (int64_t k = maxix + 2; k < static_cast<int64_t>(maxix) + ubound; ++k)
    {
        if (count(k) >= count(k - 1))
        {
            if (++revcount > 2)
                break;
        }
        else
        {
            // Bins passed during a tolerated rise are added only once the counts fall again. For
            // 50, 40, 30, 35, 20 from the peak on, the range goes 1, 2, 2, 4. Rises still pending
            // when the scan ends are left out.
            urange += revcount + 1;
            revcount = 0;
        }
        if (bthresh > static_cast<float>(count(k)) || arcTooLong(urange))
            break;
    }
    int32_t lrange = 1;
    revcount = 0;
    // Mirror of the upward scan: the previous bin is now k + 1, and an index below 0 is wrapped by
    // `count`.
    for (int64_t k = maxix - 2; k > static_cast<int64_t>(maxix) - ubound; --k)
    {
        if (count(k) >= count(k + 1))
        {
            if (++revcount > 2)
                break;
        }
        else
        {
            lrange += revcount + 1;
            revcount = 0;
        }
        if (bthresh > static_cast<float>(count(k)) || arcTooLong(lrange))
            break;
    }
    // The limits are the lower edges of the bins reached. With width 5, peak bin 1, lrange 3 and
    // urange 4 they are -10, wrapped to 350, and 25, a range across 0.
    const int64_t whole = static_cast<int64_t>(Delta_h);
    *min_h = Circular(whole * (maxix - lrange), 360);
    *max_h = Circular(whole * (maxix + urange), 360);
    return ICCE_OK;
}

ICCE_STATUS ICCE_SelectPixelsForHue(const LCH_Pixel* imageLCH, const int32_t* ROI, int32_t ROIlength,
                                    double max_h, double min_h, int32_t* ROIout, int32_t* ROIoutlength)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < ROIlength; ++i)
    {
        const double h = imageLCH[ROI[i]].h;
        // With limits 350 and 25 the second form applies: 355 and 10 are kept, 100 is not. Equal
        // limits also take it and keep every hue except the limit itself. Hues that are not a
        // number fail both forms.
        const bool inside = min_h < max_h ? (min_h < h && h < max_h) : (h > min_h || h < max_h);
        if (inside)
            ROIout[kept++] = ROI[i];
    }
    *ROIoutlength = kept;
    return ICCE_OK;
}

ICCE_STATUS ICCE_ComputeSelectedROI(const LCH_Pixel* imageLCH, const int32_t* ROI, int32_t ROIlength,
                                    double max_L, double min_L, double max_C, double min_C, int32_t* ROIout,
                                    int32_t* ROIoutlength)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < ROIlength; ++i)
    {
        const LCH_Pixel& p = imageLCH[ROI[i]];
        // All four edges are open, unlike the windows counted in CountInWindow: a pixel exactly on
        // the upper edge is counted there but not selected here.
        if (min_L < p.L && p.L < max_L && min_C < p.C && p.C < max_C)
            ROIout[kept++] = ROI[i];
    }
    *ROIoutlength = kept;
    return ICCE_OK;
}

// Peak k lies between bounds[k] and bounds[k + 1], and vals[k] is the height of its bin, not the
// total of the mode. Failures are reported as empty lists with ICCE_OK, so callers go by the
// number of peaks.
ICCE_STATUS ICCE_ComputePeaks1D(const std::vector<double>& dataValues, std::vector<int32_t>& peaks,
                                std::vector<double>& bounds, std::vector<double>& vals)
{
    try
    {
        peaks.clear();
        bounds.clear();
        vals.clear();
        double smallest = INFINITY;
        double largest = -INFINITY;
        for (double v : dataValues)
        {
            if (std::isfinite(v))
            {
                smallest = std::min(smallest, v);
                largest = std::max(largest, v);
            }
        }
        // Without a finite value the two extremes keep their starting infinities in reverse order,
        // and the lists stay empty.
        if (!(smallest <= largest))
            return ICCE_OK;
        // Unit bins 0 to floor(largest): the largest value has a bin even when it is whole,
        // and a negative one (a noisy near-black L* or C*) counts in bin 0.
        const double top = std::floor(largest) + 1.0;
        const size_t numBins = top > 1.0 ? static_cast<size_t>(top) : 1;
        std::vector<double> histogram(numBins, 0.0);
        for (double v : dataValues)
        {
            if (std::isfinite(v))
                histogram[v < 0.0 ? 0 : static_cast<size_t>(v)] += 1.0;
        }
        const double highest = *std::max_element(histogram.begin(), histogram.end());
        // The divisor sets the least height as a part of the fullest bin, cut to a whole number.
        // The peak finder asks for more than this height, so a result of 0 still keeps empty bins
        // out.
        const int32_t min_height =
            ICCE_ToInt(highest / static_cast<double>(ICCE_Param_Value(ICCE_MinHeightDivisorDefault)));
        const int32_t min_dist = ICCE_ToInt(ICCE_Param_Value(ICCE_MinDistDefault));
        if (ICCE_MyFindPeaks(histogram.data(), static_cast<int32_t>(numBins), min_dist, min_height, peaks) !=
            ICCE_OK)
            return ICCE_OK;

        bounds.push_back(std::floor(smallest));
        for (size_t k = 1; k < peaks.size(); ++k)
        {
            // The first least-filled bin between two neighbouring modes divides them.
            size_t lowest = static_cast<size_t>(peaks[k - 1]);
            // Bin b covers b to b + 1, so adding 0.5 puts the bound in its middle. With modes at 2
            // and 8 and the fewest values in bin 5, the bound is 5.5.
            for (size_t b = lowest; b < static_cast<size_t>(peaks[k]); ++b)
            {
                if (histogram[b] < histogram[lowest])
                    lowest = b;
            }
            bounds.push_back(static_cast<double>(lowest) + 0.5);
        }
        if (!peaks.empty())
            bounds.push_back(top);
        for (int32_t p : peaks)
            vals.push_back(histogram[static_cast<size_t>(p)]);
        return ICCE_OK;
    }
    catch (...)
    {
        peaks.clear();
        bounds.clear();
        vals.clear();
        return ICCE_OK;
    }
}

// Finds the L* modes first, then the C* modes among the pixels of each L* mode, and writes one row
// per pair. Larray and Carray must describe the same pixels in the same order.
ICCE_STATUS ICCE_ComputeLCbins(const std::vector<double>& Larray, const std::vector<double>& Carray,
                               std::vector<ICCE_LCRow>& LCdata, std::vector<double>& LCpct)
{
    try
    {
        LCdata.clear();
        LCpct.clear();
        if (Larray.size() != Carray.size())
            return ICCE_FAIL;
        std::vector<int32_t> Lpeaks, Cpeaks;
        std::vector<double> Lbounds, Lvals, Cbounds, Cvals, Cvalues;
        ICCE_STATUS status = ICCE_ComputePeaks1D(Larray, Lpeaks, Lbounds, Lvals);
        double Lsum = 0.0;
        for (double v : Lvals)
            Lsum += v;
        for (size_t m = 0; m < Lpeaks.size(); ++m)
        {
            const double Lpct = Lvals[m] / Lsum;
            // A pixel on an inner bound belongs to both neighbours.
            Cvalues.clear();
            for (size_t i = 0; i < Larray.size(); ++i)
            {
                if (Lbounds[m] <= Larray[i] && Larray[i] <= Lbounds[m + 1])
                    Cvalues.push_back(Carray[i]);
            }
            status = ICCE_ComputePeaks1D(Cvalues, Cpeaks, Cbounds, Cvals);
            double Csum = 0.0;
            for (double v : Cvals)
                Csum += v;
            for (size_t k = 0; k < Cpeaks.size(); ++k)
            {
                LCdata.push_back({static_cast<double>(Lpeaks[m]), Lbounds[m], Lbounds[m + 1],
                                  static_cast<double>(Cpeaks[k]), Cbounds[k], Cbounds[k + 1]});
                // Shares come from bin heights, so they are estimates. L* heights of 60 and 40 and
                // C* heights of 30 and 10 in the first L* mode give its first row 0.6 x 30 / 40 =
                // 0.45.
                LCpct.push_back(Lpct * Cvals[k] / Csum);
            }
        }
        return status < 0 ? status : ICCE_OK;
    }
    catch (...)
    {
        return ICCE_FAIL;
    }
}

// Failure is reported by exception, and `fitpoly` is overwritten only after all checks have
// passed. Fewer than three different x values cannot determine the three coefficients and make the
// system singular.
ICCE_STATUS ICCE_PolyFit(const std::vector<double>& Lfit, const std::vector<double>& Cfit,
                         std::vector<double>& fitpoly)
{
    if (Lfit.size() != Cfit.size())
        throw std::invalid_argument("X and Y vector sizes do not match");
    // Normal equations of the rows [x^2, x, 1]: (A'A) c = A'y.
    ublas::matrix<double> AtA(3, 3, 0.0);
    ublas::vector<double> Aty(3, 0.0);
    for (size_t i = 0; i < Lfit.size(); ++i)
    {
        const double x = Lfit[i];
        const double row[3] = {x * x, x, 1.0};
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                AtA(r, c) += row[r] * row[c];
            Aty(r) += row[r] * Cfit[i];
        }
    }
    ublas::permutation_matrix<size_t> pm(3);
    // The library checks a zero pivot only in its debug form; its answer is checked here so
    // that a singular fit fails in every build.
    if (ublas::lu_factorize(AtA, pm) != 0)
        throw std::runtime_error("singular fit");
    // Both calls work in place: AtA now holds the factors, `pm` the row swaps that must be applied
    // to Aty as well, and Aty ends up holding the coefficients.
    ublas::lu_substitute(AtA, pm, Aty);
    for (int r = 0; r < 3; ++r)
    {
        if (!std::isfinite(Aty(r)))
            throw std::runtime_error("singular fit");
    }
    fitpoly.assign(Aty.begin(), Aty.end());
    return ICCE_OK;
}

// Reads the coefficients from the back, constant term first: 2, 3, 4 at x0 = 5 gives 4 + 15 + 50 =
// 69. An empty list gives 0.
ICCE_STATUS ICCE_PolyVal(const std::vector<double>& fitpoly, double x0, double& C0)
{
    const size_t n = fitpoly.size();
    double value = 0.0;
    double power = 1.0;
    for (size_t j = 0; j < n; ++j)
    {
        value += fitpoly[n - 1 - j] * power;
        power *= x0;
    }
    C0 = value;
    return ICCE_OK;
}

// `fitpoly` must already have three entries. Wrong sizes return ICCE_FAIL, while a singular system
// leaves as an exception from ICCE_PolyFit.
ICCE_STATUS ICCE_FitLvC(const double* Larray, int32_t L_length, const double* Carray, int32_t C_length,
                        std::vector<double>& fitpoly)
{
    if (C_length != L_length || fitpoly.size() != 3 || L_length < 0)
        return ICCE_FAIL;
    const std::vector<double> L(Larray, Larray + L_length);
    const std::vector<double> C(Carray, Carray + C_length);
    return ICCE_PolyFit(L, C, fitpoly);
}

// Fits C* against L*, chooses a centre x0 and a window in L*, then centres the C* window on the
// fitted chroma at x0, using only pixels inside the L* window. The order matters, as each step
// uses the one before.
ICCE_STATUS ICCE_ComputeLvCThresholds(const double* Larray, int32_t L_length, const double* Carray,
                                      int32_t C_length, double* max_L, double* min_L, double* max_C,
                                      double* min_C)
{
    *min_L = 0.0;
    *max_L = 100.0;
    *min_C = 0.0;
    *max_C = 100.0;
    try
    {
        if (L_length < 1 || C_length != L_length)
            return ICCE_FAIL;
        std::vector<double> fit(3, 0.0);
        // The lengths were checked above, so what can go wrong here arrives as an exception. It
        // skips to the handler before any output has been changed from its preset.
        ICCE_FitLvC(Larray, L_length, Carray, C_length, fit);

        const double filterPct = ICCE_Param_Value(ICCE_filterPct);
        const double filterRadius = ICCE_Param_Value(ICCE_filterRadius);
        const float cMinRadius = ICCE_Param_Value(ICCE_filterCMinRadius);
        const float cMinUpperRadius = ICCE_Param_Value(ICCE_filterCMinUpperRadius);

        // One sort serves the percentiles and every count of the widening.
        std::vector<double> sortedL(Larray, Larray + L_length);
        std::sort(sortedL.begin(), sortedL.end());
        const double lo = Percentile(sortedL, ICCE_Param_Value(ICCE_lowpct));
        const double hi = Percentile(sortedL, ICCE_Param_Value(ICCE_hipct));
        double x0 = 0.0;
        // A parabola that opens upward, or a straight line, has no highest chroma to centre on, so
        // the percentiles themselves become the window and x0 their midpoint.
        if (fit[0] >= 0)
        {
            *min_L = lo;
            *max_L = hi;
            x0 = (lo + hi) * 0.5;
        }
        else
        {
            // The vertex of the parabola, kept between the percentiles.
            x0 = -fit[1] / fit[0] * 0.5;
            if (x0 < lo)
                x0 = lo;
            if (x0 > hi)
                x0 = hi;
            double lower = x0 - 0.5;
            double upper = x0 + 0.5;
            // Starts one unit wide and grows by one unit on each side. With a filterRadius of 10
            // and too few pixels, the lower edge stops at x0 - 10.5, the first value not above x0
            // - 10.
            Widen(sortedL, filterPct, x0 - filterRadius, 1.0, 1.0, lower, upper);
            *min_L = lower;
            *max_L = upper;
        }
        double C0 = 0.0;
        ICCE_PolyVal(fit, x0, C0);

        std::vector<double> sortedC;
        sortedC.reserve(static_cast<size_t>(C_length));
        for (int32_t i = 0; i < L_length; ++i)
        {
            // Goes through the original arrays because sortedL no longer matches Carray by index.
            if (counthelper(Larray[i], *min_L, *max_L))
                sortedC.push_back(Carray[i]);
        }
        std::sort(sortedC.begin(), sortedC.end());
        // Dividing by the mean of the two radii makes the steps add up to 2 and keeps their
        // proportion: radii of 5 and 15 give steps of 0.5 and 1.5.
        const double divisor = static_cast<double>(cMinRadius + cMinUpperRadius) * 0.5;
        // Not cut at 0; a negative lower edge lets pixels of chroma 0 pass the open comparison in
        // ICCE_ComputeSelectedROI.
        double lower = C0 - cMinRadius;
        double upper = C0 + cMinUpperRadius;
        // With no pixel in the L* window there is no share to reach, and the starting window
        // around C0 is used as it is.
        if (!sortedC.empty())
            Widen(sortedC, filterPct, C0 - filterRadius, cMinRadius / divisor, cMinUpperRadius / divisor,
                  lower, upper);
        *min_C = lower;
        *max_C = upper;
        return ICCE_OK;
    }
    catch (...)
    {
        return ICCE_FAIL;
    }
}
