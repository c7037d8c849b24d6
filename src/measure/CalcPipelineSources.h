#pragma once

// What the per-filter pipeline reads beside the cube and the factory store:
// the current calibration images and master averages of the calibration data,
// and the camera's side-sensor regions: the instrument's by default (the
// calibration data and the camera manager); a test hands in a world of its own.

#include "image/ImageHelper.h"

class CalcPipelineSources
{
public:
    virtual ~CalcPipelineSources() = default;

    // The comp-chain image of the valid white or black calibration for a
    // position; not valid throws STATUS_CAL_NEEDS_WHITE or STATUS_CAL_NEEDS_BLACK,
    // a position without a calibration slot STATUS_BOOM_BAD_INDEX.
    virtual const ZEL_Double_Image* GetWhiteCalCubeFramePointer(eFilterWheel position) const = 0;
    virtual const ZEL_Double_Image* GetBlackCalCubeFramePointer(eFilterWheel position) const = 0;

    virtual double GetMasterWhiteMeasWindowAverage(eFilterWheel position) const = 0;
    virtual double GetMasterBlackMeasWindowAverage(eFilterWheel position) const = 0;
    virtual double GetMasterWhiteFOVSS_Average(eFilterWheel position) const = 0;
    virtual double GetMasterBlackFOVSS_Average(eFilterWheel position) const = 0;

    // Gray index lists of the camera frame.
    virtual PixelsInROI_Grayscale_Vector GetFovssROI_Grayscale() const = 0;
    virtual PixelsInROI_Grayscale_Vector GetFovssL_ROI_Grayscale() const = 0;
    virtual PixelsInROI_Grayscale_Vector GetFovssR_ROI_Grayscale() const = 0;
    virtual PixelsInROI_Grayscale_Vector GetMeasWindowROI_Grayscale() const = 0;
};
