// CameraManager: the focus metric of a frame taken now and its calibration.

#include "CameraManager.h"
#include "PreviewManager.h"
#include "SliderManager.h"

#include <QMutexLocker>

#include <cmath>

namespace
{
using Guard = QMutexLocker;
}

// The raw-frame and live-frame overloads end here, so they share the current preview window.
double CameraManager::MeasFocusMetric(const GrayscaleImage& grayscaleImage)
{
    return MeasFocusMetric(grayscaleImage, PreviewManager::Instance()->GetPreviewBorders());
}

double CameraManager::MeasFocusMetric(const CameraRawFrame& cameraRawFrame)
{
    GrayscaleImage gray;
    // Unlike CalibrateROI, no dark level is subtracted; the metric removes its own bias band by
    // band.
    ConvertFullRawFrameToGenericGrayscale(cameraRawFrame, gray);
    return MeasFocusMetric(gray);
}

double CameraManager::MeasFocusMetric()
{
    // Held until the metric is computed, because m_Frame is shared.
    Guard guard(&cameraLock);
    AcquireCalibrationFrame();
    return MeasFocusMetric(m_Frame);
}

void CameraManager::CalibrateFocusMetric()
{
    Guard guard(&cameraLock);
    AcquireCalibrationFrame();
    CalibrateFocusMetric(m_Frame);
}

void CameraManager::CalibrateFocusMetric(const CameraRawFrame& cameraRawFrame)
{
    GrayscaleImage gray;
    ConvertFullRawFrameToGenericGrayscale(cameraRawFrame, gray);
    CalibrateFocusMetric(gray);
}

void CameraManager::CalibrateFocusMetric(const GrayscaleImage& grayscaleImage)
{
    // The check stands before the store, so a preview window too low for a single band, which
    // yields NaN, leaves the previous metric in place.
    const double metric = MeasFocusMetric(grayscaleImage);
    // A metric that is no number would make every later FOCUSDELTA meaningless.
    if (!std::isfinite(metric))
        throw STATUS_CAM_CAL_ERROR;
    SetFocusMetric(metric);
}
