#pragma once

// The camera calibration operation (operation 3): one calibration chosen by
// the lowest known bit of its mask.

#include <cstdint>

enum eCameraCalibration : int32_t
{
    eCameraCalibrationNone = -1,
    eCameraCalibrationGains = 0,       // 0x01
    eCameraCalibrationROI = 1,         // 0x02
    eCameraCalibrationSliderCal = 2,   // 0x04
    eCameraCalibrationSliderMeas = 3,  // 0x08
    eCameraCalibrationFocusMetric = 4, // 0x10
};

// The calibration a mask runs: its lowest bit among the five.
eCameraCalibration CameraCalibrationOf(uint32_t mask);

// Runs it and homes the wheel. A mask without a known bit throws
// STATUS_BAD_INCOMING_DATA; any throw switches the preview lamps off and
// homes the wheel before the status goes on.
void CameraCalibrate_Exec(uint32_t mask);
