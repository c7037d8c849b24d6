// Image colour engine: uniformity, dominant colours, the normal-map factor and the
// monochrome analysis of per-pixel colour images. Plain C style, no Qt. The 16
// parameters in force and the caches of the last dominant-colour run are
// process-wide and unlocked: one caller at a time (the operation thread).
#ifndef ICCE_H
#define ICCE_H

#include <errno.h>
#include <stdint.h>

typedef int32_t ICCE_STATUS;
#define ICCE_OK 0
#define ICCE_FAIL (-1)
#define ICCE_BAD_ROI (-ENXIO)       // -6: an ROI index not below width x height
#define ICCE_BAD_PARAMETER (-E2BIG) // -7: a parameter index outside 0 to 15

#define RGB_RESOLUTION uint16_t
#define LCH_RESOLUTION double
#define XYZ_RESOLUTION double

// Pixel arrays are row-major (index = row x width + column) and belong to the caller.
typedef struct
{
    RGB_RESOLUTION red, green, blue;
} RGB_Pixel;

typedef struct
{
    uint32_t width, height;
    RGB_Pixel* pixels;
} RGB_Image;

// L*, C*ab and hab in degrees (0 to below 360), the layout of CIELCHCOORD.
typedef struct
{
    LCH_RESOLUTION L, C, h;
} LCH_Pixel;

typedef struct
{
    uint32_t width, height;
    LCH_Pixel* pixels;
} LCH_Image;

// Tristimulus values on the 0 to 100 scale, the layout of XYZCOORD.
typedef struct
{
    XYZ_RESOLUTION X, Y, Z;
} XYZ_Pixel;

typedef struct
{
    uint32_t width, height;
    XYZ_Pixel* pixels;
} XYZ_Image;

// One image lit from one direction: the light's angles in degrees, one intensity per pixel.
typedef struct
{
    double PolarAngle, AzimuthAngle;
    uint32_t width, height;
    double* pixels;
} NormalMap_Image;

// One dominant colour: the hue of its peak (exactly -1 for the neutral colour), the
// bounds of its L* and C* modes and the hue range of its peak (0 and 360 when neutral).
typedef struct
{
    double hue, Lmin, Lmax, Cmin, Cmax, hmin, hmax;
} LCH_Bounds;

#ifdef __cplusplus
// Exact in all seven fields: the extraction from the cache finds a colour by this.
inline bool operator==(const LCH_Bounds& a, const LCH_Bounds& b)
{
    return a.hue == b.hue && a.Lmin == b.Lmin && a.Lmax == b.Lmax && a.Cmin == b.Cmin && a.Cmax == b.Cmax &&
           a.hmin == b.hmin && a.hmax == b.hmax;
}
inline bool operator!=(const LCH_Bounds& a, const LCH_Bounds& b)
{
    return !(a == b);
}
#endif

// The parameter index; the names are the keyword table ICCE_Strings of the firmware.
typedef enum
{
    ICCE_DeltaHFactor = 0,
    ICCE_bthreshFactor,
    ICCE_dHthresh,
    ICCE_filterPct,
    ICCE_filterRadius,
    ICCE_filterCMinRadius,
    ICCE_lowpct,
    ICCE_hipct,
    ICCE_MinHeightDivisorDefault,
    ICCE_MinDistDefault,
    ICCE_monochromeHistMinDist,
    ICCE_MonochromeRGBUINT8Divisor,
    ICCE_MonochromeRGBUINT16Divisor,
    ICCE_filterCMinUpperRadius,
    ICCE_UniformityExponent,
    ICCE_MinPixelFraction,
    NUM_ICCE_PARAMS
} ICCE_Param;

typedef enum
{
    ICCE_Standard = 0,
    ICCE_NormalMap = 1,
    NUM_ICCE_PARAM_TYPES
} ICCE_Param_Types;

// Parameters: the values in force start as the standard set.
ICCE_STATUS ICCE_Init();
ICCE_STATUS ICCE_GetParameter(ICCE_Param param, float* value);
ICCE_STATUS ICCE_SetParameter(ICCE_Param param, float value);
ICCE_STATUS ICCE_GetDefaultParameter(ICCE_Param param, float* value);
ICCE_STATUS ICCE_GetDefaultNormalMapParameter(ICCE_Param param, float* value);
ICCE_STATUS ICCE_ClearCaches();

// Uniformity: the largest relative standard deviation of the three channels.
ICCE_STATUS ICCE_GetUniformityRGB(const RGB_Pixel* rgbPixels, uint32_t rgbWidth, uint32_t rgbHeight,
                                  float* uniformity);
ICCE_STATUS ICCE_GetUniformityRGBImage(RGB_Image rgbImage, float* uniformity);
ICCE_STATUS ICCE_GetUniformityXYZ(const XYZ_Pixel* xyzPixels, uint32_t xyzWidth, uint32_t xyzHeight,
                                  float* uniformity);
ICCE_STATUS ICCE_GetUniformityXYZImage(XYZ_Image xyzImage, float* uniformity);

// Dominant colours of a region (ascending pixel indices, each below width x height).
// The run fills the caches; the extraction then answers a returned colour's pixels.
ICCE_STATUS ICCE_ComputeDominantHues(const LCH_Pixel* lchPixels, uint32_t lchWidth, uint32_t lchHeight,
                                     const int32_t* ROI, int32_t ROIlength, int32_t maxColors,
                                     int32_t* numColors, LCH_Bounds* lchBounds);
ICCE_STATUS ICCE_ComputeDominantHuesImage(LCH_Image lchImage, const int32_t* ROI, int32_t ROIlength,
                                          int32_t maxColors, int32_t* numColors, LCH_Bounds* colors);
ICCE_STATUS ICCE_DominantColorExtract(const LCH_Pixel* lchPixels, uint32_t lchWidth, uint32_t lchHeight,
                                      const int32_t* ROI, int32_t ROIlength, LCH_Bounds lchBound,
                                      int32_t* ROIout, int32_t* ROIoutlength, double* scaleFactor);
ICCE_STATUS ICCE_DominantColorExtractImage(LCH_Image lchImage, const int32_t* ROI, int32_t ROIlength,
                                           LCH_Bounds lchBound, int32_t* ROIout, int32_t* ROIoutlength,
                                           double* scaleFactor);

// Per-pixel brightness factor from three images each lit by one light. Throws when the
// count is not 3, an image is smaller than the first, or the light matrix is singular.
ICCE_STATUS ICCE_NormalMapCompensationFactor(const NormalMap_Image* imageNormalMapArray,
                                             uint32_t imageNormalMapCount, const double* calIntensityArray,
                                             double* CompensationFactor);

// Monochrome analysis: colour counts of whole images, the pixels of a region's strongest hue.
ICCE_STATUS ICCE_GetMonochromeXYZ(const XYZ_Pixel* xyzPixels, uint32_t xyzWidth, uint32_t xyzHeight,
                                  int32_t* numHues);
ICCE_STATUS ICCE_GetMonochromeXYZImage(XYZ_Image xyzImage, int32_t* numHues);
ICCE_STATUS ICCE_GetMonochromeRGB(const RGB_Pixel* rgbPixels, uint32_t rgbWidth, uint32_t rgbHeight,
                                  int32_t* numHues);
ICCE_STATUS ICCE_GetMonochromeRGBImage(RGB_Image rgbImage, int32_t* numHues);
ICCE_STATUS ICCE_MonochromeCompensate(const LCH_Pixel* lchPixels, uint32_t lchWidth, uint32_t lchHeight,
                                      const int32_t* ROI, int32_t ROIlength, int32_t* ROIout,
                                      int32_t* ROIoutlength, double* scaleFactor);
ICCE_STATUS ICCE_MonochromeCompensateImage(LCH_Image lchImage, const int32_t* ROI, int32_t ROIlength,
                                           int32_t* ROIout, int32_t* ROIoutlength, double* scaleFactor);

#endif
