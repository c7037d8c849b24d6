#pragma once

// The filter wheel's image-based operations: the brightness of the image
// centre, the open-aperture test and the learning of the home offset. They
// sit above the camera and move the wheel through MotorManager.

#include "base/Instrument.h"
#include "image/ImageHelper.h"

namespace WheelLearning
{
constexpr int32_t LEARN_WHEEL_STEPS = 100;
constexpr int64_t DELAY_BETWEEN_HOMING_STEPS_US = 2000;
constexpr double LEARN_WHEEL_EXPOSURE_TIME_S = 0.02;
constexpr int32_t LEARN_WHEEL_AVERAGE_DIMENSIONS = 10;
constexpr double LEARN_WHEEL_FWHM_AVERAGER_VALUES[3] = {0.5, 0.8, 0.3};
constexpr int32_t LEARN_WHEEL_START_STEPS = 25;
// The most the peak's centres at the three fractions may differ, in steps.
constexpr double LEARN_WHEEL_CENTRE_SPREAD_STEPS = 1.0;

// The centre square's brightness: 10 x 10 Bayer cells from (height / 2 - 10,
// width / 2 - 10) made even, each green + green + the mean of red and blue
// (integer), summed in 32 bits and divided by 100. A frame too small for the
// square throws STATUS_CAM_SIZING_ERROR.
uint32_t ImageIntensity(const CameraRawFrame& frame);
// The offset the learning stores for its scan (entry i at 25 + i steps).
// Throws STATUS_MOTOR_RETURN_HOME_ERROR when the scan holds no whole peak (a
// flank missing on either side at any fraction) or the centres at the three
// fractions differ by more than a step.
int32_t LearnedHomeOffset(DoubleVector scan);
} // namespace WheelLearning

// One frame at the open position's lighting, wherever the wheel stands.
uint32_t GetImageIntensity();
// Logs the brightness; whether it is above `limit`.
bool CheckFilterImage(uint32_t limit);
// How many 10-step moves either way of position 0 still see the open slot.
bool TestHomeImage(uint32_t* fwdImages, uint32_t* revImages);
// Operation 0: learns the home offset.
void MotorLearn_Exec(uint32_t detail);
