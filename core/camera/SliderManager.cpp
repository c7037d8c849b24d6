/*
 * Grabs a raw frame through the open wheel position in preview lighting and keeps two half-size
 * colour images as references. A raw frame given to either reference setter is converted first and
 * then stored under the lock, while a ready cv::Mat is stored directly.
 */
#include "SliderManager.h"

#include "CameraManager.h"
#include "PreviewManager.h"

#include "core/Singleton.h"
#include "core/image/OpenCV_Helper.h"
#include "core/instrument/IlluminatorManager.h"
#include "core/instrument/MotorManager.h"

#include <QMutexLocker>

namespace
{
LazySingleton<SliderManager> s_Instance;
}

SliderManager* SliderManager::Instance()
{
    return s_Instance.Get([] { return new SliderManager(); });
}

SliderManager* SliderManager::Existing()
{
    return s_Instance.Existing();
}

void SliderManager::AcquireRawFrameForSliderDetection(CameraRawFrame* frame)
{
    CameraManager* camera = CameraManager::Instance();
    // The stream has set the wheel and the lamps already.
    if (PreviewManager::Instance()->IsStreaming())
    {
        camera->GetRawFullFrame(camera->GetPreviewExposure(), frame, eFilterWheelOPEN);
        return;
    }
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    // The wheel move stands outside the try block: if it throws, the lamps have not been switched
    // on here and need no switching off.
    MotorManager::Instance()->MoveMotorToFilterSync(eFilterWheelOPEN);
    lamps->SetIlluminatorsForPreview(true);
    try
    {
        camera->PrepareCameraForPreview();
        camera->GetRawFullFrame(camera->GetPreviewExposure(), frame, eFilterWheelOPEN);
    }
    catch (STATUS_T)
    {
        lamps->SetIlluminatorsForPreview(false);
        throw;
    }
    lamps->SetIlluminatorsForPreview(false);
}

cv::Mat SliderManager::ConvertRawFrameToMat(const CameraRawFrame& frame)
{
    // Halving both sides leaves one colour pixel per 2x2 Bayer cell, so a 2000 x 1500 frame
    // becomes 1000 x 750.
    return ScaleMat(ConvertToMat(frame), frame.m_Width / 2, frame.m_Height / 2);
}

void SliderManager::SetCalPositionImage(const CameraRawFrame& frame)
{
    // The conversion finishes before the other overload takes the lock, which then covers only the
    // assignment.
    SetCalPositionImage(ConvertRawFrameToMat(frame));
}

void SliderManager::SetMeasPositionImage(const CameraRawFrame& frame)
{
    SetMeasPositionImage(ConvertRawFrameToMat(frame));
}

void SliderManager::SetCalPositionImage(const cv::Mat& image)
{
    QMutexLocker guard(&m_Lock);
    m_LastCalibratedWhiteImage = image;
}

void SliderManager::SetMeasPositionImage(const cv::Mat& image)
{
    QMutexLocker guard(&m_Lock);
    m_LastCalibratedMeasImage = image;
}
