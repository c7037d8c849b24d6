// Monochrome analysis: how many colours an XYZ or RGB image holds, and the pixels of the
// strongest hue of a region.
#include "ICCE_Internal.h"
#include "lib/colorlib/ColorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace
{
// Fixed, not a parameter: the distance between hue peaks of the colour count.
const int32_t COUNT_MIN_DIST = 5;
// Linear sRGB (IEC 61966-2-1 primaries, D65 white) to XYZ on the 0 to 100 scale.
const double SRGB_TO_XYZ[3][3] = {
    {41.2390785, 35.7584343, 18.0480785},
    {21.2639008, 71.5168686, 7.2192316},
    {1.9330819, 11.9194784, 95.053215},
};

// The first (int)(360 / Delta_h) counts as doubles, the rest 0; answers the largest.
double CopyHistogram(const int32_t* histogram, double Delta_h, double* values)
{
    // Delta_h is the bin width in degrees, so this is the number of whole bins around the circle:
    // width 1 gives 360, and width 7 gives 51.43, cut to 51.
    const int32_t hist_len = ICCE_ToInt(360.0 / Delta_h);
    double highest = 0.0;
    for (int32_t b = 0; b < ICCE_HUE_BINS; ++b)
    {
        // Callers pass an uninitialised array and then hand its full ICCE_HUE_BINS length to
        // ICCE_MyFindPeaks, so the entries past hist_len must be written too.
        values[b] = b < hist_len ? histogram[b] : 0.0;
        highest = std::max(highest, values[b]);
    }
    return highest;
}

// One index per pixel of the image; empty when the image cannot be addressed by them.
std::vector<int32_t> WholeImage(uint64_t count)
{
    std::vector<int32_t> roi;
    // The indices are int32_t, so more than 2147483647 pixels cannot be numbered. That case and a
    // count of zero give the same empty list, which CountHues turns into ICCE_FAIL.
    if (count == 0 || count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return roi;
    roi.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < roi.size(); ++i)
        roi[i] = static_cast<int32_t>(i);
    return roi;
}

// Adds up, over the hue peaks of the whole image, the rows ICCE_ComputeLCbins finds among the
// pixels of that hue. The sum goes onto *numHues, so the caller must set it to 0 first, and an
// error at a later peak leaves the part added so far.
ICCE_STATUS CountHues(const std::vector<LCH_Pixel>& lch, uint32_t width, uint32_t height, int32_t* numHues)
{
    const std::vector<int32_t> roi = WholeImage(lch.size());
    if (roi.empty())
        return ICCE_FAIL;
    const int32_t length = static_cast<int32_t>(roi.size());
    int32_t histogram[ICCE_HUE_BINS] = {0};
    double Delta_h = 1.0;
    ICCE_STATUS status =
        ICCE_ComputeHueBins(lch.data(), width, height, roi.data(), length, &Delta_h, histogram);
    if (status != ICCE_OK)
        return status;
    double values[ICCE_HUE_BINS];
    const double highest = CopyHistogram(histogram, Delta_h, values);
    std::vector<int32_t> peaks;
    // A peak must reach a tenth of the tallest bin, rounded down: a tallest bin of 57 gives a
    // minimum of 5. The tenth is fixed here, while ICCE_MonochromeCompensate reads its divisor
    // from the parameters.
    status = ICCE_MyFindPeaks(values, ICCE_HUE_BINS, COUNT_MIN_DIST, std::floor(highest / 10.0), peaks);
    if (status != ICCE_OK)
        return status;
    // Sized for the case that one hue takes in the whole image, and reused from peak to peak;
    // count tells how many leading entries belong to the current one.
    std::vector<int32_t> selected(roi.size());
    std::vector<double> L, C;
    std::vector<ICCE_LCRow> rows;
    std::vector<double> pct;
    for (int32_t p : peaks)
    {
        double max_h = 0.0, min_h = 0.0;
        // A peak is a bin index, and multiplying by Delta_h turns it into degrees: bin 12 at a
        // width of 2.5 is hue 30.
        status = ICCE_ComputeHueLimits(lch.data(), width, height, roi.data(), length, p * Delta_h, Delta_h,
                                       histogram, &max_h, &min_h);
        if (status != ICCE_OK)
            return status;
        int32_t count = 0;
        ICCE_SelectPixelsForHue(lch.data(), roi.data(), length, max_h, min_h, selected.data(), &count);
        ICCE_GatherLC(lch.data(), selected.data(), count, L, C);
        status = ICCE_ComputeLCbins(L, C, rows, pct);
        *numHues += static_cast<int32_t>(rows.size());
    }
    // A status above zero is reported as ICCE_OK.
    return status < 0 ? status : ICCE_OK;
}
} // namespace

// Scales the channels by divisor and applies SRGB_TO_XYZ. The input is taken as linear, with no
// transfer curve undone, and nothing is clamped: three channels equal to divisor give Y = 100,
// larger ones give more. The divisor must not be zero.
XYZ_Pixel ICCE_RGBPixelToXYZ(const RGB_Pixel& pixel, double divisor)
{
    const double rgb[3] = {pixel.red / divisor, pixel.green / divisor, pixel.blue / divisor};
    double out[3];
    for (int r = 0; r < 3; ++r)
        out[r] = SRGB_TO_XYZ[r][0] * rgb[0] + SRGB_TO_XYZ[r][1] * rgb[1] + SRGB_TO_XYZ[r][2] * rgb[2];
    return {out[0], out[1], out[2]};
}

// Converts the image to LCH under D65_10 and lets CountHues do the counting. An image of zero
// pixels ends in ICCE_FAIL with *numHues at 0, and a failed allocation is turned into ICCE_FAIL
// instead of leaving as an exception.
ICCE_STATUS ICCE_GetMonochromeXYZ(const XYZ_Pixel* xyzPixels, uint32_t xyzWidth, uint32_t xyzHeight,
                                  int32_t* numHues)
{
    if (numHues == nullptr || xyzPixels == nullptr)
        return ICCE_FAIL;
    *numHues = 0;
    try
    {
        // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits.
        const size_t count = static_cast<size_t>(xyzWidth) * xyzHeight;
        std::vector<LCH_Pixel> lch(count);
        for (size_t i = 0; i < count; ++i)
        {
            XYZCOORD xyz;
            xyz.X = static_cast<float>(xyzPixels[i].X);
            xyz.Y = static_cast<float>(xyzPixels[i].Y);
            xyz.Z = static_cast<float>(xyzPixels[i].Z);
            // A pixel the colour maths refuse (not finite) takes no part.
            CIELCHCOORD out;
            // ColorMath_XYZToCIELCH writes nothing when it returns 0, and its result is not read
            // here, so the NAN set beforehand is what marks a refused pixel.
            out.L = out.C = out.h = NAN;
            ColorMath_XYZToCIELCH(&xyz, D65_10, &out);
            lch[i] = {out.L, out.C, out.h};
        }
        return CountHues(lch, xyzWidth, xyzHeight, numHues);
    }
    catch (...)
    {
        return ICCE_FAIL;
    }
}

ICCE_STATUS ICCE_GetMonochromeXYZImage(XYZ_Image xyzImage, int32_t* numHues)
{
    return ICCE_GetMonochromeXYZ(xyzImage.pixels, xyzImage.width, xyzImage.height, numHues);
}

ICCE_STATUS ICCE_GetMonochromeRGB(const RGB_Pixel* rgbPixels, uint32_t rgbWidth, uint32_t rgbHeight,
                                  int32_t* numHues)
{
    if (numHues == nullptr || rgbPixels == nullptr)
        return ICCE_FAIL;
    *numHues = 0;
    try
    {
        // Read once, so the whole image shares one scale. With the default of 3500 a channel value
        // of 3500 becomes 1.0.
        const double divisor = ICCE_Param_Value(ICCE_MonochromeRGBUINT16Divisor);
        const size_t count = static_cast<size_t>(rgbWidth) * rgbHeight;
        std::vector<XYZ_Pixel> xyz(count);
        for (size_t i = 0; i < count; ++i)
            xyz[i] = ICCE_RGBPixelToXYZ(rgbPixels[i], divisor);
        return ICCE_GetMonochromeXYZ(xyz.data(), rgbWidth, rgbHeight, numHues);
    }
    catch (...)
    {
        return ICCE_FAIL;
    }
}

ICCE_STATUS ICCE_GetMonochromeRGBImage(RGB_Image rgbImage, int32_t* numHues)
{
    return ICCE_GetMonochromeRGB(rgbImage.pixels, rgbImage.width, rgbImage.height, numHues);
}

// Finds the tallest hue peak within ROI and writes the indices of its pixels to ROIout. Give
// ROIout room for ROIlength entries, as CountHues does for its own buffer. A return before the
// selection leaves *ROIoutlength at 0 and *scaleFactor unwritten.
ICCE_STATUS ICCE_MonochromeCompensate(const LCH_Pixel* lchPixels, uint32_t lchWidth, uint32_t lchHeight,
                                      const int32_t* ROI, int32_t ROIlength, int32_t* ROIout,
                                      int32_t* ROIoutlength, double* scaleFactor)
{
    if (ROIout == nullptr || ROIoutlength == nullptr || scaleFactor == nullptr || lchPixels == nullptr)
        return ICCE_FAIL;
    *ROIoutlength = 0;
    try
    {
        int32_t histogram[ICCE_HUE_BINS] = {0};
        double Delta_h = 1.0;
        ICCE_STATUS status =
            ICCE_ComputeHueBins(lchPixels, lchWidth, lchHeight, ROI, ROIlength, &Delta_h, histogram);
        if (status != ICCE_OK)
            return status;
        double values[ICCE_HUE_BINS];
        const double highest = CopyHistogram(histogram, Delta_h, values);
        const double divisor = ICCE_Param_Value(ICCE_MinHeightDivisorDefault);
        std::vector<int32_t> peaks;
        status =
            ICCE_MyFindPeaks(values, ICCE_HUE_BINS, ICCE_ToInt(ICCE_Param_Value(ICCE_monochromeHistMinDist)),
                             std::floor(highest / divisor), peaks);
        // No peak stands above the minimum height: there is no strongest hue.
        if (status != ICCE_OK || peaks.empty())
            return ICCE_FAIL;
        // Safe to read because an empty peak list has already returned. The strict comparison
        // below keeps the earlier peak in the list when two are equally tall.
        int32_t strongest = peaks.front();
        for (int32_t p : peaks)
        {
            if (values[p] > values[strongest])
                strongest = p;
        }
        const double hue = static_cast<double>(strongest * static_cast<int32_t>(Delta_h));
        double max_h = 0.0, min_h = 0.0;
        status = ICCE_ComputeHueLimits(lchPixels, lchWidth, lchHeight, ROI, ROIlength, hue, Delta_h,
                                       histogram, &max_h, &min_h);
        if (status != ICCE_OK)
            return status;
        int32_t count = 0;
        ICCE_SelectPixelsForHue(lchPixels, ROI, ROIlength, max_h, min_h, ROIout, &count);
        *ROIoutlength = count;
        // A second selection works on the same buffer, with the length passed by address. The
        // factor is 1.0 whatever status comes back.
        status = ICCE_SelectInWindows(lchPixels, ROIout, count, ROIoutlength);
        *scaleFactor = 1.0;
        return status < 0 ? status : ICCE_OK;
    }
    catch (...)
    {
        return ICCE_FAIL;
    }
}

ICCE_STATUS ICCE_MonochromeCompensateImage(LCH_Image lchImage, const int32_t* ROI, int32_t ROIlength,
                                           int32_t* ROIout, int32_t* ROIoutlength, double* scaleFactor)
{
    return ICCE_MonochromeCompensate(lchImage.pixels, lchImage.width, lchImage.height, ROI, ROIlength, ROIout,
                                     ROIoutlength, scaleFactor);
}
