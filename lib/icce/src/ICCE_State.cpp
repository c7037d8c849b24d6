// The engine's process-wide state: the parameters in force, their two default sets and
// the caches of the last dominant-colour run.
#include "ICCE_Internal.h"

#include <cmath>
#include <limits>

namespace
{
// Indexed directly by ICCE_Param, so the entries must stay in the order of that enumeration.
const float STANDARD_DEFAULTS[NUM_ICCE_PARAMS] = {
    0.2f,    // ICCE_DeltaHFactor
    0.01f,   // ICCE_bthreshFactor
    5.0f,    // ICCE_dHthresh
    0.5f,    // ICCE_filterPct
    10.0f,   // ICCE_filterRadius
    1.0f,    // ICCE_filterCMinRadius
    0.75f,   // ICCE_lowpct
    0.95f,   // ICCE_hipct
    10.0f,   // ICCE_MinHeightDivisorDefault
    4.0f,    // ICCE_MinDistDefault
    2.0f,    // ICCE_monochromeHistMinDist
    216.0f,  // ICCE_MonochromeRGBUINT8Divisor
    3500.0f, // ICCE_MonochromeRGBUINT16Divisor
    4.0f,    // ICCE_filterCMinUpperRadius
    0.25f,   // ICCE_UniformityExponent
    0.0278f, // ICCE_MinPixelFraction
};

// Differs from STANDARD_DEFAULTS in three entries: ICCE_lowpct is 0.25, ICCE_hipct 0.75 and
// ICCE_filterCMinUpperRadius 2. ICCE_Init does not load this table; a caller who wants it in force
// reads the values and sets them one by one.
const float NORMALMAP_DEFAULTS[NUM_ICCE_PARAMS] = {
    0.2f,  0.01f, 5.0f, 0.5f,   10.0f,   1.0f, 0.25f, 0.75f,
    10.0f, 4.0f,  2.0f, 216.0f, 3500.0f, 2.0f, 0.25f, 0.0278f,
};

// Starts with the standard values, so ICCE_Param_Value works before ICCE_Init has run. Keep the
// two tables equal.
float s_Params[NUM_ICCE_PARAMS] = {
    0.2f,  0.01f, 5.0f, 0.5f,   10.0f,   1.0f, 0.75f, 0.95f,
    10.0f, 4.0f,  2.0f, 216.0f, 3500.0f, 4.0f, 0.25f, 0.0278f,
};

bool IsParam(ICCE_Param param)
{
    return static_cast<int>(param) >= 0 && static_cast<int>(param) < NUM_ICCE_PARAMS;
}

// The parameter is tested before the pointer, so a bad parameter with a null pointer gives
// ICCE_BAD_PARAMETER, not ICCE_FAIL.
ICCE_STATUS CopyFrom(const float* table, ICCE_Param param, float* value)
{
    if (!IsParam(param))
        return ICCE_BAD_PARAMETER;
    if (value == nullptr)
        return ICCE_FAIL;
    *value = table[param];
    return ICCE_OK;
}
} // namespace

ICCE_STATUS ICCE_Init()
{
    for (int i = 0; i < NUM_ICCE_PARAMS; ++i)
        s_Params[i] = STANDARD_DEFAULTS[i];
    return ICCE_OK;
}

ICCE_STATUS ICCE_GetParameter(ICCE_Param param, float* value)
{
    return CopyFrom(s_Params, param, value);
}

// The value itself is not checked and applies from the next read on, until ICCE_Init puts the
// standard set back.
ICCE_STATUS ICCE_SetParameter(ICCE_Param param, float value)
{
    if (!IsParam(param))
        return ICCE_BAD_PARAMETER;
    s_Params[param] = value;
    return ICCE_OK;
}

ICCE_STATUS ICCE_GetDefaultParameter(ICCE_Param param, float* value)
{
    return CopyFrom(STANDARD_DEFAULTS, param, value);
}

ICCE_STATUS ICCE_GetDefaultNormalMapParameter(ICCE_Param param, float* value)
{
    return CopyFrom(NORMALMAP_DEFAULTS, param, value);
}

// Indexes without a range test, so param must be a valid enumerator.
float ICCE_Param_Value(ICCE_Param param)
{
    return s_Params[param];
}

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. Converting a NaN or an out-of-range double
// to an integer is undefined in C++, hence the tests before the cast.
int32_t ICCE_ToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Built at the first call and returned by reference, so callers change the one shared vector.
std::vector<LCH_Bounds>& ICCE_BoundCache()
{
    static std::vector<LCH_Bounds> cache;
    return cache;
}

std::vector<std::vector<int32_t>>& ICCE_RoiCache()
{
    static std::vector<std::vector<int32_t>> cache;
    return cache;
}

ICCE_STATUS ICCE_ClearCaches()
{
    ICCE_BoundCache().clear();
    ICCE_RoiCache().clear();
    return ICCE_OK;
}

// An empty or null list gives ICCE_FAIL, an index outside the image ICCE_BAD_ROI. A 4 by 3 image
// accepts 0 to 11, in whatever order and with repeats.
ICCE_STATUS ICCE_CheckROI(uint32_t width, uint32_t height, const int32_t* ROI, int32_t ROIlength)
{
    if (ROI == nullptr || ROIlength < 1)
        return ICCE_FAIL;
    const uint64_t count = static_cast<uint64_t>(width) * height;
    // Every index, not only the last: an unordered list must not reach outside the image either.
    for (int32_t i = 0; i < ROIlength; ++i)
    {
        if (ROI[i] < 0 || static_cast<uint64_t>(ROI[i]) >= count)
            return ICCE_BAD_ROI;
    }
    return ICCE_OK;
}
