#pragma once

// The factory-learn operation: teaches the factory store the bias or the
// dark-current frame from frames it takes itself.

#include "base/Instrument.h"
#include "image/ZEL_Camera_Raw_Image.h"

#include <cstdint>

// The operation's body, on the operation thread: the detail word's first
// request bit selects the learn (see FACTORY_LEARN_BIAS and the others).
void FactoryLearn_Exec(uint32_t detail);

// The learns' frame source: `averageCount` unlit frames of 1 ms at
// `position`, the wheel moved there first, averaged pixel by pixel with a
// truncating division. With 0 the frame is left as it was.
void FactoryLearn_AverageUnlitFrames(uint16_t averageCount, eFilterWheel position, CameraRawFrame* frame);

// The factory store's C-detection recomputation reaches the image-cube
// handler's cube, the FOVSS calibration, the recalculation and the
// calibration state through these; called once at start-up.
void FactoryLearn_InstallCrudRecalculation();
