/*
 * Answers the pipeline's requests for instrument data by forwarding each one, with no data of its
 * own. Calibration images and master averages come from the CalDataManager singleton, region
 * pixels from the camera manager. Only the camera side checks for a missing manager, and it
 * reports that by throwing.
 */
#include "CalcPipelineInstrumentSources.h"

#include "CalDataManager.h"

#include "core/camera/CameraManager.h"

namespace
{
const CalDataManager* Cal()
{
    return CalDataManager::Instance();
}

// Never starts the camera manager: pool threads read it.
CameraManager* CameraRegions()
{
    CameraManager* camera = CameraManager::Existing();
    // Throwing a status here lets the four region getters use the result unchecked.
    if (camera == nullptr)
        throw STATUS_FAILED_TO_INIT;
    return camera;
}
} // namespace

const CalcPipelineInstrumentSources& CalcPipelineInstrumentSources::Instance()
{
    // Built on the first call; the language guarantees that concurrent first calls construct it
    // once.
    static const CalcPipelineInstrumentSources sources;
    return sources;
}

const ZEL_Double_Image*
CalcPipelineInstrumentSources::GetWhiteCalCubeFramePointer(eFilterWheel position) const
{
    // Hands on the pointer as received, without copying the image or testing for null.
    return Cal()->GetWhiteCalCubeFramePointer(position);
}

const ZEL_Double_Image*
CalcPipelineInstrumentSources::GetBlackCalCubeFramePointer(eFilterWheel position) const
{
    return Cal()->GetBlackCalCubeFramePointer(position);
}

double CalcPipelineInstrumentSources::GetMasterWhiteMeasWindowAverage(eFilterWheel position) const
{
    return Cal()->GetMasterWhiteMeasWindowAverage(position);
}

double CalcPipelineInstrumentSources::GetMasterBlackMeasWindowAverage(eFilterWheel position) const
{
    return Cal()->GetMasterBlackMeasWindowAverage(position);
}

double CalcPipelineInstrumentSources::GetMasterWhiteFOVSS_Average(eFilterWheel position) const
{
    return Cal()->GetMasterWhiteFOVSS_Average(position);
}

double CalcPipelineInstrumentSources::GetMasterBlackFOVSS_Average(eFilterWheel position) const
{
    return Cal()->GetMasterBlackFOVSS_Average(position);
}

PixelsInROI_Grayscale_Vector CalcPipelineInstrumentSources::GetFovssROI_Grayscale() const
{
    // Throws STATUS_FAILED_TO_INIT while no camera manager exists, as do the three region getters
    // below.
    return CameraRegions()->GetFovssROI_Grayscale();
}

PixelsInROI_Grayscale_Vector CalcPipelineInstrumentSources::GetFovssL_ROI_Grayscale() const
{
    return CameraRegions()->GetFovssL_ROI_Grayscale();
}

PixelsInROI_Grayscale_Vector CalcPipelineInstrumentSources::GetFovssR_ROI_Grayscale() const
{
    return CameraRegions()->GetFovssR_ROI_Grayscale();
}

PixelsInROI_Grayscale_Vector CalcPipelineInstrumentSources::GetMeasWindowROI_Grayscale() const
{
    return CameraRegions()->GetMeasWindowROI_Grayscale();
}
