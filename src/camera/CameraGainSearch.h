#pragma once

// The three searches of the gain and offset calibration, written over a
// sensor interface so that a test can replay them on frames it builds.

#include "image/ImageHelper.h"

#include <array>

using BayerValues = std::array<uint16_t, NUM_PIXEL_COLOURS>;

namespace CameraGainSearch
{
constexpr uint32_t DESIRED_OFFSET_LEVEL = 128; // desiredVal
constexpr uint16_t START_OFFSET = 0;
constexpr uint16_t END_OFFSET = 70; // exclusive
constexpr uint16_t STARTING_GAIN = 10;
constexpr uint16_t LAST_GAIN = 63;
constexpr double EXPOSURE_STEP_S = 0.001;
constexpr double OFFSET_EXPOSURE_S = 0.001;

// What the searches need of the camera: the current (sensor) values and the
// centre averages of a frame taken now.
class Sensor
{
public:
    virtual ~Sensor() = default;
    virtual void SetGain(ePixel colour, uint16_t gain) = 0;
    virtual void SetOffset(ePixel colour, uint16_t offset) = 0;
    virtual PixelAverages TakeCentre(double exposure) = 0;
};

// The offset per colour whose dark average lies nearest 128; the first wins a tie.
BayerValues SearchOffsets(Sensor& sensor);
// The first exposure at which a colour lies strictly within the range; 0x5D past the cap.
double DetermineMaxExposure(Sensor& sensor, int32_t desired, int32_t range, int32_t capMs);
// Raises the gains of the colours below the range, one per frame, 11 to 63.
bool IncreaseGains(Sensor& sensor, int32_t desired, int32_t range, double exposure, BayerValues* gains);
// IncreaseGains at the exposure and 1 ms shorter each time it fails; 0x5C at 0.
// Returns the exposure the gains were found at.
double FindGains(Sensor& sensor, int32_t desired, int32_t range, double exposure, BayerValues* gains);
} // namespace CameraGainSearch
