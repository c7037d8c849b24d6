// The engine's building blocks (hue, mode and window analysis) and its shared state,
// for the entry points of the engine and for its tests.
#ifndef ICCE_INTERNAL_H
#define ICCE_INTERNAL_H

#include "ICCE.h"

#include <array>
#include <vector>

#define ICCE_HUE_BINS 360
// The widening of an L or C window stops after this many steps at the latest: the default
// parameters need about 25, and no parameter value can make it run for ever.
#define ICCE_MAX_WIDENING_STEPS 10000

typedef std::array<double, 6> ICCE_LCRow; // L mode, L lower, L upper, C mode, C lower, C upper

// One candidate colour and its estimated share of the region's pixels.
struct ICCE_Candidate
{
    LCH_Bounds bounds;
    double fraction;
};

// The value in force, read as the Parts read it.
float ICCE_Param_Value(ICCE_Param param);
// A conversion to int that saturates, with 0 for a value that is not a number.
int32_t ICCE_ToInt(double value);

// Caches of the last dominant-colour run: colour k and its pixel indices.
std::vector<LCH_Bounds>& ICCE_BoundCache();
std::vector<std::vector<int32_t>>& ICCE_RoiCache();

// 0 when the ROI holds at least one index and every index lies in 0 to width x height - 1;
// -1 for an empty ROI (or a null pointer), -6 for an index outside the image.
ICCE_STATUS ICCE_CheckROI(uint32_t width, uint32_t height, const int32_t* ROI, int32_t ROIlength);

// Uniformity helpers.
ICCE_STATUS ICCE_ComputeStdev(const std::vector<float>& v, float& stdev);
ICCE_STATUS ICCE_ComputeRelativeStdev(const std::vector<float>& v, float& stdevRelative);

// Hue histogram of the ROI, added to `histogram` (360 counts); writes the bin width.
ICCE_STATUS ICCE_ComputeHueBins(const LCH_Pixel* imageLCH, uint32_t lchWidth, uint32_t lchHeight,
                                const int32_t* ROI, int32_t ROIlength, double* Delta_h, int32_t* histogram);
// The bin width for a mean chroma (1 to 360 degrees).
double ICCE_HueBinWidth(double meanC);
// Circular peak finder: ascending peak indices.
ICCE_STATUS ICCE_MyFindPeaks(const double* peakdata, int32_t peakdata_length, int32_t tmin_dist,
                             double min_height, std::vector<int32_t>& peaks);
// Hue range around one peak, in whole degrees; min_h > max_h for a range across 0.
ICCE_STATUS ICCE_ComputeHueLimits(const LCH_Pixel* imageLCH, uint32_t lchWidth, uint32_t lchHeight,
                                  const int32_t* ROI, int32_t ROIlength, double hue, double Delta_h,
                                  const int32_t* histogram, double* max_h, double* min_h);
// Selections; ROIout may be ROI itself (the kept pixels never overtake the read position).
ICCE_STATUS ICCE_SelectPixelsForHue(const LCH_Pixel* imageLCH, const int32_t* ROI, int32_t ROIlength,
                                    double max_h, double min_h, int32_t* ROIout, int32_t* ROIoutlength);
ICCE_STATUS ICCE_ComputeSelectedROI(const LCH_Pixel* imageLCH, const int32_t* ROI, int32_t ROIlength,
                                    double max_L, double min_L, double max_C, double min_C, int32_t* ROIout,
                                    int32_t* ROIoutlength);
// One-dimensional modes in unit bins; bounds holds one entry more than peaks.
ICCE_STATUS ICCE_ComputePeaks1D(const std::vector<double>& dataValues, std::vector<int32_t>& peaks,
                                std::vector<double>& bounds, std::vector<double>& vals);
// Two-level L*/C* modes with the share of each row.
ICCE_STATUS ICCE_ComputeLCbins(const std::vector<double>& Larray, const std::vector<double>& Carray,
                               std::vector<ICCE_LCRow>& LCdata, std::vector<double>& LCpct);
// Quadratic least squares, highest power first; throws on unequal lengths or a singular system.
ICCE_STATUS ICCE_PolyFit(const std::vector<double>& Lfit, const std::vector<double>& Cfit,
                         std::vector<double>& fitpoly);
ICCE_STATUS ICCE_PolyVal(const std::vector<double>& fitpoly, double x0, double& C0);
ICCE_STATUS ICCE_FitLvC(const double* Larray, int32_t L_length, const double* Carray, int32_t C_length,
                        std::vector<double>& fitpoly);
// L and C windows of one hue's pixels.
ICCE_STATUS ICCE_ComputeLvCThresholds(const double* Larray, int32_t L_length, const double* Carray,
                                      int32_t C_length, double* max_L, double* min_L, double* max_C,
                                      double* min_C);
bool counthelper(double x, double lbound, double ubound);
// The L* and C* of the listed pixels.
void ICCE_GatherLC(const LCH_Pixel* pixels, const int32_t* list, int32_t length, std::vector<double>& L,
                   std::vector<double>& C);
// The listed pixels inside the L and C windows of their own L* and C*, in place.
ICCE_STATUS ICCE_SelectInWindows(const LCH_Pixel* pixels, int32_t* list, int32_t length, int32_t* kept);

// Dominant colours.
ICCE_STATUS ICCE_ComputeCandidates(const LCH_Pixel* lchPixels, uint32_t lchWidth, uint32_t lchHeight,
                                   const int32_t* ROI, int32_t ROIlength, int32_t maxColors,
                                   std::vector<ICCE_Candidate>& candidates);
ICCE_STATUS ICCE_ComputeDominantHues_internal(const LCH_Pixel* lchPixels, uint32_t lchWidth,
                                              uint32_t lchHeight, const int32_t* ROI, int32_t ROIlength,
                                              int32_t maxColors, int32_t* numColors,
                                              LCH_Bounds* lchColorBounds);
ICCE_STATUS ICCE_DominantColorExtract_internal(const LCH_Pixel* lchPixels, uint32_t lchWidth,
                                               uint32_t lchHeight, const int32_t* ROI, int32_t ROIlength,
                                               LCH_Bounds lchBound, int32_t* ROIout, int32_t* ROIoutlength,
                                               double* scaleFactor);
ICCE_STATUS ICCE_PostProcessMerge(const LCH_Pixel* lchPixels);

// 16-bit RGB divided by `divisor`, taken as linear sRGB, to XYZ on the 0 to 100 scale.
XYZ_Pixel ICCE_RGBPixelToXYZ(const RGB_Pixel& pixel, double divisor);

#endif
