#pragma once

// Tells where the sliding sample window stands (measuring position,
// calibration position or between) from one camera frame at the open filter
// position: PSNR against stored references, or the calibration hole as a
// circle, or the edges of the side-sensor areas, as the camera settings say.

#include "base/Instrument.h"
#include "base/XObjectWithSettings.h"
#include "image/ImageHelper.h"
#include "image/OpenCV_Helper.h"

#include <opencv2/core.hpp>

#include <QMutex>
#include <QRect>
#include <QVector>

class SliderManager : public XObjectWithSettings
{
    Q_OBJECT

public:
    static SliderManager* Instance();
    static SliderManager* Existing();

    static const char* const SLIDER_SETTINGS_FILE; // "slider.ini", in the factory volume
    static QString SettingsPath();

    void SetAllToDefaults() override;
    void Save() override;
    void Load() override;

    // The live decision: refused during an operation, homes the wheel after a
    // shake, then decides on a new frame.
    eSliderPosition DetermineSliderPosition();
    eSliderPosition DetermineSliderPosition(const CameraRawFrame& frame);
    // Frame 0 of a managed frame file (no shake handling, no operation test).
    eSliderPosition DetermineSliderPosition(const QString& path);

    bool DetermineIfSliderIsInAPosition(eSliderPosition position);
    bool DetermineIfSliderIsInAPosition(eSliderPosition position, const CameraRawFrame& frame);
    bool DetermineIfSliderIsInPositionCal(const CameraRawFrame& frame);
    bool DetermineIfSliderIsInPositionMeas(const CameraRawFrame& frame);
    bool DetermineIfSliderIsInPositionCalPSNR(const CameraRawFrame& frame);
    bool DetermineIfSliderIsInPositionCalCircle(const CameraRawFrame& frame);
    bool DetermineIfSliderIsInPositionMeasPSNR(const CameraRawFrame& frame);
    bool DetermineIfSliderIsInPositionMeasHSlider(const CameraRawFrame& frame);

    // A new frame compared with the reference; an empty reference throws
    // STATUS_BAD_CAMERA_FRAME, one of another size STATUS_CPP_EXCEPTION.
    double GetCalPSNR();
    double GetMeasPSNR();
    double GetCalPSNR(const CameraRawFrame& frame);
    double GetMeasPSNR(const CameraRawFrame& frame);
    double GetCalPSNR(const cv::Mat& image);
    double GetMeasPSNR(const cv::Mat& image);

    QVector<Circle> DetermineCirclesInAPosition(eSliderPosition position, const CameraRawFrame& frame);
    static QVector<Circle> DetectCircles(const CameraRawFrame& frame, int32_t dp, int32_t cannyThreshold,
                                         int32_t accumulatorThreshold, int32_t minRadius, int32_t maxRadius);
    static QVector<Circle> DetectCircles(const CameraRawFrame& frame, int32_t dp, int32_t cannyThreshold,
                                         int32_t accumulatorThreshold, int32_t minRadius, int32_t maxRadius,
                                         const QRect& rect);

    // 8-bit colour at half the raw size: the form references are kept in.
    static cv::Mat ConvertRawFrameToMat(const CameraRawFrame& frame);
    // 8-bit single channel of the grayscale image (16-bit values / 16).
    static cv::Mat ConvertRawFrameToGrayMat(const CameraRawFrame& frame);

    void SetCalPositionImage(const CameraRawFrame& frame);
    void SetMeasPositionImage(const CameraRawFrame& frame);
    // Kept as given (shared, not copied).
    void SetCalPositionImage(const cv::Mat& image);
    void SetMeasPositionImage(const cv::Mat& image);

    // Stored, then saved.
    void SetCalPositionThreshold(double value);
    void SetMeasPositionThreshold(double value);
    double GetCalPositionThreshold() const;
    double GetMeasPositionThreshold() const;

    // A frame at the open position in the preview lighting (lamps switched
    // off again, also when the grab throws).
    void AcquireRawFrameForSliderDetection(CameraRawFrame* frame);
    // The frame of the last decision, comparison or file load.
    void GetLatestSliderRawFrame(CameraRawFrame* frame) const;

    static bool ValidatePSNR(const cv::Mat& a, const cv::Mat& b, double threshold);

    // The older whole-image comparison with ignore lists and the stored
    // thresholds; kept beside the decision above, which does not use it.
    bool IsSliderInPosition(eSliderPosition position, const cv::Mat& image);
    bool IsSliderInPosition(eSliderPosition position, const CameraRawFrame& frame);
    bool IsSliderInPosition(eSliderPosition position);
    eSliderPosition DetermineSlider(const cv::Mat& image);
    eSliderPosition DetermineSlider(const CameraRawFrame& frame);
    eSliderPosition DetermineSlider();

public slots:
    void OnROIsUpdated();

private:
    SliderManager();

    // A new frame, kept as the latest.
    CameraRawFrame AcquireLatestFrame();
    void KeepLatest(const CameraRawFrame& frame);
    // The value against the parameter's least PSNR, logged when too low.
    bool PassesPSNR(const char* position, const char* parameter, double value);
    void LoadReference(const QString& devPath, const QString& factoryPath, bool isCal);

    // Guards the fields below: the command thread, the measurement and the
    // calibrations reach the manager at once. Never held while a frame is taken.
    mutable QMutex m_Lock;
    CameraRawFrame m_CameraRawFrame;
    QVector<QRect> m_CalPositionIgnoreROIs;
    QVector<QRect> m_MeasPositionIgnoreROIs;
    double m_CalPositionThreshold = 45.0;
    double m_MeasPositionThreshold = 35.0;
    cv::Mat m_LastCalibratedWhiteImage;
    cv::Mat m_LastCalibratedMeasImage;
};
