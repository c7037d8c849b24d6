#pragma once

// What the pipeline reads on the instrument: the calibration data's images
// and master averages and the camera's side-sensor regions. Start-up hands
// it to the pipeline.

#include "CalcPipelineSources.h"

class CalcPipelineInstrumentSources final : public CalcPipelineSources
{
public:
    static const CalcPipelineInstrumentSources& Instance();

    const ZEL_Double_Image* GetWhiteCalCubeFramePointer(eFilterWheel position) const override;
    const ZEL_Double_Image* GetBlackCalCubeFramePointer(eFilterWheel position) const override;
    double GetMasterWhiteMeasWindowAverage(eFilterWheel position) const override;
    double GetMasterBlackMeasWindowAverage(eFilterWheel position) const override;
    double GetMasterWhiteFOVSS_Average(eFilterWheel position) const override;
    double GetMasterBlackFOVSS_Average(eFilterWheel position) const override;
    PixelsInROI_Grayscale_Vector GetFovssROI_Grayscale() const override;
    PixelsInROI_Grayscale_Vector GetFovssL_ROI_Grayscale() const override;
    PixelsInROI_Grayscale_Vector GetFovssR_ROI_Grayscale() const override;
    PixelsInROI_Grayscale_Vector GetMeasWindowROI_Grayscale() const override;
};
