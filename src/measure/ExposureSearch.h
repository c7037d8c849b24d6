#pragma once

// The white calibration's exposure search for one filter: from the
// brightest Bayer colour of a centre-quarter average, scale the exposure
// linearly towards the target count until it lands within the tolerance,
// or cap it at the longest exposure allowed. The grab is a function so the
// search runs the same on the camera and on a synthetic response.

#include "base/Instrument.h"
#include "image/ImageHelper.h"
#include "measure/ProcessMask.h"

#include <cstdint>
#include <functional>

struct ExposureLimits
{
    uint32_t m_TargetCounts = 2500;     // "WHITECALIBRATIONOPTIMIZEDCOUNTS"
    uint32_t m_Tolerance = 100;         // "WHITECALIBRATIONOPTIMIZEDTOLERANCE"
    uint32_t m_MaxExposureMs = 200;     // "WHITECALIBRATIONMAXEXPOSURE"
    uint32_t m_SaturationCounts = 3800; // "WHITECALIBRATIONABSOLUTEMAXIMUMCOUNTS"

    // The four parameters as they are now.
    static ExposureLimits FromParams();
};

// Frames one search takes at most before it gives up with STATUS_CAL_FAILED:
// a linear scaling that keeps missing the window has no better answer.
constexpr int32_t MAX_EXPOSURE_SEARCH_FRAMES = 16;

// The Bayer colour whose average is the largest; on a tie blue, then green 2,
// then green 1, then red.
ePixel BrightestColour(const PixelAverages& averages);

// One lit frame's centre-quarter averages at an exposure in seconds.
typedef std::function<PixelAverages(double exposureSeconds)> LitAverages;

// Leaves the chosen exposure in *exposureSeconds and returns the brightest
// average of the last frame (for the log only). A colour at or below its bias,
// a target at or below the bias, or an exposure under 1 ms or past the
// maximum gives the maximum exposure.
double SearchExposure(const LitAverages& grab, const PixelAverages& bias, double* exposureSeconds,
                      const ExposureLimits& limits);

// The positions the exposure calibration visits: the measurement's order,
// the bias position first so its averages are known for every filter.
extern const eFilterWheel (&calWhiteWheelOrder)[NUM_MEAS_WHEEL_POSITIONS];

// What the exposure calibration asks of the instrument.
struct ExposureCalibrationSteps
{
    std::function<bool()> aborted;
    std::function<void(eFilterWheel position)> moveTo;
    std::function<void(int32_t ms)> settle;
    // Centre-quarter averages of one unlit frame at the bias position.
    std::function<PixelAverages(double exposureSeconds)> biasAverages;
    // The same of one lit frame at a filter (the shake check is the caller's).
    std::function<PixelAverages(eFilterWheel position, double exposureSeconds)> litAverages;
};

// Walks calWhiteWheelOrder, searching each filter's exposure from its
// calibration exposure and storing the result as its calibration,
// measurement and unlit exposure ("CALEXPOSUREMOTORDELAYMS" settles after
// each move). 690 nm and the bias position keep theirs. Returns false when
// it stopped for an abort; a failure throws, with the filters before it
// stored.
bool CalibrateExposures(const ExposureCalibrationSteps& steps, const ExposureLimits& limits);
