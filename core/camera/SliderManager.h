#pragma once

// Tells where the sliding sample window stands from one camera frame; here
// its frame acquisition and the reference images the calibrations store.

#include "core/image/ImageHelper.h"

#include <opencv2/core.hpp>

#include <QMutex>

class SliderManager
{
public:
    static SliderManager* Instance();
    static SliderManager* Existing();

    // A frame at the open position in the preview lighting (lamps switched
    // off again, also when the grab throws).
    void AcquireRawFrameForSliderDetection(CameraRawFrame* frame);

    // 8-bit colour at half the raw size: the form references are kept in.
    static cv::Mat ConvertRawFrameToMat(const CameraRawFrame& frame);

    void SetCalPositionImage(const CameraRawFrame& frame);
    void SetMeasPositionImage(const CameraRawFrame& frame);
    // Kept as given (shared, not copied).
    void SetCalPositionImage(const cv::Mat& image);
    void SetMeasPositionImage(const cv::Mat& image);

private:
    SliderManager() = default;

    // Guards the two references, which the calibrations set on the operation
    // thread while a command may read them.
    mutable QMutex m_Lock;
    cv::Mat m_LastCalibratedWhiteImage;
    cv::Mat m_LastCalibratedMeasImage;
};
