/*
 * Runs one camera calibration per call and then sends the filter wheel home, on success and on
 * failure alike. The mask is first reduced to a single calibration, which the camera manager
 * carries out. After a throw the lamps and the wheel are seen to before the status goes on to the
 * caller.
 */
#include "CameraCalibrate.h"

#include "CameraManager.h"

#include "base/StatusCodes.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/MotorManager.h"

eCameraCalibration CameraCalibrationOf(uint32_t mask)
{
    // Scans upwards: 0x06 gives bit 1, the ROI calibration, and bit 2 is ignored.
    for (int32_t bit = eCameraCalibrationGains; bit <= eCameraCalibrationFocusMetric; ++bit)
    {
        if (mask & (1u << bit))
            return static_cast<eCameraCalibration>(bit);
    }
    return eCameraCalibrationNone;
}

namespace
{
void Run(eCameraCalibration calibration)
{
    CameraManager* camera = CameraManager::Instance();
    switch (calibration)
    {
    case eCameraCalibrationGains:
        return camera->CalibrateGainsAndOffsets();
    case eCameraCalibrationROI:
        return camera->CalibrateROI();
    case eCameraCalibrationSliderCal:
        return camera->CalibrateSliderCal();
    case eCameraCalibrationSliderMeas:
        return camera->CalibrateSliderMeas();
    case eCameraCalibrationFocusMetric:
        return camera->CalibrateFocusMetric();
    // eCameraCalibrationNone ends here, so an empty mask throws before any calibration starts.
    default:
        throw STATUS_BAD_INCOMING_DATA;
    }
}
} // namespace

void CameraCalibrate_Exec(uint32_t mask)
{
    try
    {
        Run(CameraCalibrationOf(mask));
    }
    catch (STATUS_T)
    {
        // The wheel's and the lamps' own failures here must not hide the calibration's.
        try
        {
            IlluminatorManager::Instance()->SetIlluminatorsForPreview(false);
        }
        catch (STATUS_T)
        {
        }
        try
        {
            MotorManager::Instance()->MoveMotorToFilterSync(eFilterWheelHOME);
        }
        catch (STATUS_T)
        {
        }
        // The inner handlers are finished, so this rethrows the calibration's own status.
        throw;
    }
    MotorManager::Instance()->MoveMotorToFilterSync(eFilterWheelHOME);
}
