#pragma once

// The process-wide owner of the camera: the settings of "camera.ini" (raw
// window, bin/skip, the eight regions, the gain and offset sets, exposures),
// the sensor and capture set-up made from them, the regions' pixel lists and
// the frame service. Lives on CameraManagerTask; its operations are called
// directly from other threads and are kept apart by cameraLock.

#include "base/Instrument.h"
#include "base/StatusCodes.h"
#include "base/XObjectWithSettings.h"
#include "camera/CameraGainSearch.h"
#include "drivers/Camera.h"
#include "image/ImageHelper.h"

#include <QRect>
#include <QRecursiveMutex>

#include <array>
#include <atomic>

// Taken before frameLock whenever both are held. A caller that selects a
// gain set and then takes frames holds it from the selection to the last grab.
extern QRecursiveMutex cameraLock;

enum eCameraROI : int32_t
{
    eCameraROI_BayerCamera = 0,
    eCameraROI_GrayscaleFOVSS_Left = 1,
    eCameraROI_GrayscaleFOVSS_Right = 2,
    eCameraROI_GrayscaleViewingWindow = 3,
    eCameraROI_GrayscaleCalPosWindow = 4,
    eCameraROI_GrayscaleMeasPosWindow = 5,
    eCameraROI_GrayscaleCalPosHoleSize = 6,
    eCameraROI_GrayscaleMeasPosHoleSize = 7,
    NUM_CAMERA_ROIS = 8,
};

class CameraManager : public XObjectWithSettings
{
    Q_OBJECT

public:
    static const char* const CAMERA_SETTINGS_FILE; // "camera.ini", in the factory volume

    // The first call starts CameraManagerTask; throws STATUS_FAILED_TO_INIT
    // when the manager could not be built.
    static CameraManager* Instance();
    static CameraManager* Existing();

    void SetAllToDefaults() override;
    void Save() override;
    void Load() override;

    // --- Raw window and regions
    void SetRawImageBorders(int16_t left, int16_t top, int16_t width, int16_t height, uint8_t binSkip);
    // Window in sensor pixels, made even and fitted to the chip. A bin/skip
    // factor of 1 or above 4 throws STATUS_BAD_CMD_ARG before anything
    // changes; a window the sensor or the grabber refuses throws
    // STATUS_CAMERA_SETUP_ERROR.
    void ConfigureRawImageBorders(int16_t left, int16_t top, int16_t width, int16_t height, uint8_t binSkip);
    void SetBinSkip(uint8_t binSkip);
    uint8_t GetBinSkip();
    // Multiples of 8; untouched while the chip is not identified.
    void GetMaxRawImageSize(uint16_t* width, uint16_t* height);
    void GetCurrentRawImageSize(uint16_t* width, uint16_t* height) const;
    int32_t GetGrayWidth() const { return m_BinSkippedWidth.load() / 2; }
    int32_t GetGrayHeight() const { return m_BinSkippedHeight.load() / 2; }
    // A region outside eCameraROI throws STATUS_BOOM_BAD_INDEX.
    QRect GetBorders(eCameraROI roi);
    // Any region but CAMERA (STATUS_BAD_CMD_ARG), which only the raw window changes.
    // The viewing window also emits ViewingWindowChanged.
    void SetBorders(eCameraROI roi, const QRect& rect);
    QRect GetViewingWindow();
    void SetViewingWindow(const QRect& rect);
    void ReCalculateFOVSS_ROI();

    PixelsInROI_Grayscale_Vector GetFovssROI_Grayscale();
    PixelsInROI_Grayscale_Vector GetFovssL_ROI_Grayscale();
    PixelsInROI_Grayscale_Vector GetFovssR_ROI_Grayscale();
    PixelsInROI_Bayer_Vector GetFovssROI_Bayer();
    PixelsInROI_Grayscale_Vector GetFullROI_Grayscale();
    PixelsInROI_Bayer_Vector GetFullROI_Bayer();
    PixelsInROI_Grayscale_Vector GetMeasWindowROI_Grayscale();
    PixelsInROI_Bayer_Vector GetMeasWindowROI_Bayer();

    // --- Gain and offset sets: the stored ones are saved, not written to the sensor
    void SetRedGainMeasure(uint16_t gain);
    void SetGreen1GainMeasure(uint16_t gain);
    void SetGreen2GainMeasure(uint16_t gain);
    void SetBlueGainMeasure(uint16_t gain);
    void SetRedOffsetMeasure(uint16_t offset);
    void SetGreen1OffsetMeasure(uint16_t offset);
    void SetGreen2OffsetMeasure(uint16_t offset);
    void SetBlueOffsetMeasure(uint16_t offset);
    uint16_t GetRedGainMeasure();
    uint16_t GetGreen1GainMeasure();
    uint16_t GetGreen2GainMeasure();
    uint16_t GetBlueGainMeasure();
    uint16_t GetRedOffsetMeasure();
    uint16_t GetGreen1OffsetMeasure();
    uint16_t GetGreen2OffsetMeasure();
    uint16_t GetBlueOffsetMeasure();

    void SetRedGainPreview(uint16_t gain);
    void SetGreen1GainPreview(uint16_t gain);
    void SetGreen2GainPreview(uint16_t gain);
    void SetBlueGainPreview(uint16_t gain);
    void SetRedOffsetPreview(uint16_t offset);
    void SetGreen1OffsetPreview(uint16_t offset);
    void SetGreen2OffsetPreview(uint16_t offset);
    void SetBlueOffsetPreview(uint16_t offset);
    uint16_t GetRedGainPreview();
    uint16_t GetGreen1GainPreview();
    uint16_t GetGreen2GainPreview();
    uint16_t GetBlueGainPreview();
    uint16_t GetRedOffsetPreview();
    uint16_t GetGreen1OffsetPreview();
    uint16_t GetGreen2OffsetPreview();
    uint16_t GetBlueOffsetPreview();

    // The current values: written to the sensor at once, not saved.
    void SetRedGain(uint16_t gain);
    void SetGreen1Gain(uint16_t gain);
    void SetGreen2Gain(uint16_t gain);
    void SetBlueGain(uint16_t gain);
    void SetRedOffset(uint16_t offset);
    void SetGreen1Offset(uint16_t offset);
    void SetGreen2Offset(uint16_t offset);
    void SetBlueOffset(uint16_t offset);
    uint16_t GetRedGain();
    uint16_t GetGreen1Gain();
    uint16_t GetGreen2Gain();
    uint16_t GetBlueGain();
    uint16_t GetRedOffset();
    uint16_t GetGreen1Offset();
    uint16_t GetGreen2Offset();
    uint16_t GetBlueOffset();

    // --- Other settings
    // The stored "TRIGGER_TIME_US"; the sensor's pulse length stays its own.
    void SetTriggerTime_us(uint32_t us);
    uint32_t GetTriggerTime_us();
    // The pulse length of the manager's camera, not stored.
    uint32_t SetCameraTriggerTime_us(uint32_t us);
    uint32_t GetCameraTriggerTime_us();
    void SetSliderDetectionMethodMeas(uint8_t code);
    void SetSliderDetectionMethodCal(uint8_t code);
    uint8_t GetSliderDetectionMethodMeas();
    uint8_t GetSliderDetectionMethodCal();
    void SetPixelsPer_mm(double value);
    double GetPixelsPer_mm();
    void SetFocusMetric(double value);
    double GetFocusMetric();
    // Programs the sensor at once and stores the actual time (whole rows).
    void SetPreviewExposure(double t);
    double GetPreviewExposure();
    // Not saved. A sensor that refuses the time keeps the stored one.
    void SetGrabbingExposure(double t);
    double GetGrabbingExposure();
    // The time the sensor would really use for t; t itself while no chip is known.
    double ConvertDesiredIntegrationTimeToActual(double t);
    // Hole radius limits in grayscale pixels for a nominal radius in millimetres.
    uint32_t GetSliderMinRadius(double nominalRadius_mm);
    uint32_t GetSliderMaxRadius(double nominalRadius_mm);
    // The same for the measuring-position (true) or calibration-position hole.
    uint32_t GetSliderMinRadius(bool isMeasWindow);
    uint32_t GetSliderMaxRadius(bool isMeasWindow);

    // --- Frames and modes
    // One frame of a region in raw (bin-skipped) pixels, stamped with the
    // actual exposure and the lit lamps. A frame too small for the region is
    // given the capacity of the whole raw frame first. A failed exposure
    // write throws STATUS_CAMERA_SETUP_ERROR, a failed trigger or grab
    // STATUS_CAMERA_BAD_CAPTURE_ERROR.
    void GetRawCroppedFrame(double integrationTimeIntended, int32_t left, int32_t top, int32_t width,
                            int32_t height, CameraRawFrame* frame, eFilterWheel filter, bool flipImage);
    void GetRawFullFrame(double integrationTimeIntended, CameraRawFrame* frame, eFilterWheel filter);
    // Sets the exposure and fires once the acquisition queue has room; throws as above.
    void TriggerCameraAcquisition(double integrationTimeIntended, double* integrationTimeActual);
    // The sensor is written only when the set differs from the current values.
    void PrepareCameraForMeas();
    void PrepareCameraForPreview();
    void PrepareCameraForSurfaceMap();
    void EnterStandby();
    void ExitStandby();
    // The sensor's Init status (negative: failed, reported through Fatal).
    int ReInitialize();

    // --- Sensor registers (the driver's result: negative on failure)
    int GetSensorRegister(uint8_t reg, uint16_t* value);
    int SetSensorRegister(uint8_t reg, uint16_t value);

    // --- Gain, offset and exposure calibration (on the operation thread; the
    // camera lock is taken per frame). A set is stored only once its whole
    // search succeeded, so a failure leaves the settings file as it was.
    void CalibrateGainsAndOffsets();
    void CalibrateGainsAndOffsets(bool bMeasGainsAndOffsets);
    // Leaves the found offsets in the sensor and returns them.
    BayerValues CalibrateOffsets(bool bMeasOffsets);
    // Leaves the found gains in the sensor; returns them and their exposure.
    BayerValues CalibrateGains(bool bMeasGains, double* exposure);
    double DetermineMaxExposureForDesiredRange(int32_t desiredVal, int32_t desiredRange);
    bool IncreaseGainsToDesiredRange(int32_t desiredVal, int32_t desiredRange, double exposure,
                                     uint16_t* gainRed, uint16_t* gainGreen1, uint16_t* gainGreen2,
                                     uint16_t* gainBlue);

    // --- Region, slider and focus calibrations (hold the camera lock throughout).
    // Everything is stored only once every check passed; a failed check throws
    // STATUS_CAM_CAL_ERROR and keeps the regions, scale and method as they were.
    void CalibrateROI();
    void CalibrateROI(const CameraRawFrame& cameraRawFrame);
    void CalibrateROI(const GrayscaleImage& grayscaleImage);
    void CalibrateSliderCal();
    void CalibrateSliderCal(const CameraRawFrame& cameraRawFrame);
    void CalibrateSliderMeas();
    void CalibrateSliderMeas(const CameraRawFrame& cameraRawFrame);
    void CalibrateFocusMetric();
    void CalibrateFocusMetric(const CameraRawFrame& cameraRawFrame);
    void CalibrateFocusMetric(const GrayscaleImage& grayscaleImage);

    // --- Line profiles and edges on grayscale images
    // The derivative that makes an edge of the measuring window or of a
    // side-sensor area on a grayscale profile.
    static constexpr double PROFILE_EDGE_THRESHOLD = 600.0;
    static DoubleVector GetDesiredLineFromImage(const GrayscaleImage& image, int32_t line, bool isHorizontal);
    // Lines outside the image count as empty: the result is as long as the
    // first line and an empty or shorter line adds nothing past its end.
    static DoubleVector AverageImageLines(const GrayscaleImage& image, int32_t startingLine,
                                          int32_t numLinesToAverage, bool isHorizontal);
    static DoubleVector FindDerivativeOfImageLine(const DoubleVector& imageData);
    static bool FindGreatestEdge(const DoubleVector& imageData, double* edge, bool positiveSlope,
                                 double threshold);
    static double GetFineCenterPointOfArray(const DoubleVector& imageData, int32_t centerPoint,
                                            bool isCenterLighter, double* leftEdge, double* rightEdge,
                                            double threshold);
    static bool GetViewingWindowEdges(const GrayscaleImage& grayscaleImage, bool isHorizontal,
                                      double* firstEdge, double* secondEdge);
    bool GetFovssEdges(const GrayscaleImage& grayscaleImage, double fovssLeftRightEdge,
                       double fovssRightLeftEdge, double* fovssLeftLeftEdge, double* fovssRightRightEdge);
    // The same on a given grayscale row.
    static bool GetFovssEdgesOnRow(const GrayscaleImage& grayscaleImage, int32_t row,
                                   double fovssLeftRightEdge, double fovssRightLeftEdge,
                                   double* fovssLeftLeftEdge, double* fovssRightRightEdge);

    // --- Focus metric: the mean steepness of the edges in the preview window
    // (raw coordinates); NaN for a window of fewer than 5 grayscale rows.
    static double MeasFocusMetric(const GrayscaleImage& grayscaleImage, const QRect& previewBorders);
    double MeasFocusMetric(const GrayscaleImage& grayscaleImage);
    double MeasFocusMetric(const CameraRawFrame& cameraRawFrame);
    double MeasFocusMetric();

signals:
    void ViewingWindowChanged(QRect window);
    void CameraBordersChanged();
    void CameraROIsUpdated();
    // Declared for the acquisition worker's connection; frames are taken through GetRawCroppedFrame.
    void AcquireCroppedFrame(int32_t left, int32_t top, int32_t width, int32_t height, CameraRawFrame* frame,
                             eFilterWheel filter, bool flipImage);
    void FrameAcquired(STATUS_T status, CameraRawFrame* frame);
    void RedoCrud();

public slots:
    void OnFrameAcquired(STATUS_T status, CameraRawFrame* frame);

private:
    friend class CameraManagerTask;
    friend class CameraManagerGainSensor;
    CameraManager();

    // A frame of the open position in the preview lighting into the scratch frame.
    void AcquireCalibrationFrame();
    PixelAverages TakeCentreAverages(double exposure);

    // A gain and offset set in the order the sensor is written: gains blue,
    // red, green1, green2, then the offsets in the same order.
    using GainValues = std::array<uint16_t, 8>;
    GainValues MeasureSet() const;
    GainValues PreviewSet() const;
    GainValues SurfaceMapSet() const;
    GainValues CurrentSet() const;
    void SelectGainSet(const GainValues& set);
    void WriteGainSet(const GainValues& set);
    void StoreAndSave(uint16_t& field, uint16_t value);
    uint16_t Locked(const uint16_t& field);
    void WriteCurrent(uint16_t& field, uint16_t value, int (Camera::*write)(uint16_t));
    uint32_t RadiusLimit(double nominalRadius_mm, double tolerance_mm);
    double Tolerance_mm();
    // The 24 gain and offset keys of the settings file, in their save order.
    struct GainKey
    {
        const char* key;
        uint16_t* field;
    };
    std::array<GainKey, 24> GainKeys();

    Camera m_Camera;
    // The camera calibrations' scratch frame.
    CameraRawFrame m_Frame;
    uint8_t m_BinSkip = 4;
    uint16_t m_GainRedMeasure = 0, m_GainGreen1Measure = 0, m_GainGreen2Measure = 0, m_GainBlueMeasure = 0;
    uint16_t m_OffsetRedMeasure = 0, m_OffsetGreen1Measure = 0, m_OffsetGreen2Measure = 0,
             m_OffsetBlueMeasure = 0;
    uint16_t m_GainRedPreview = 0, m_GainGreen1Preview = 0, m_GainGreen2Preview = 0, m_GainBluePreview = 0;
    uint16_t m_OffsetRedPreview = 0, m_OffsetGreen1Preview = 0, m_OffsetGreen2Preview = 0,
             m_OffsetBluePreview = 0;
    uint16_t m_GainRedSurfaceMap = 0, m_GainGreen1SurfaceMap = 0, m_GainGreen2SurfaceMap = 0,
             m_GainBlueSurfaceMap = 0;
    uint16_t m_OffsetRedSurfaceMap = 0, m_OffsetGreen1SurfaceMap = 0, m_OffsetGreen2SurfaceMap = 0,
             m_OffsetBlueSurfaceMap = 0;
    // What the sensor holds.
    uint16_t m_GainRedCurrent = 0, m_GainGreen1Current = 0, m_GainGreen2Current = 0, m_GainBlueCurrent = 0;
    uint16_t m_OffsetRedCurrent = 0, m_OffsetGreen1Current = 0, m_OffsetGreen2Current = 0,
             m_OffsetBlueCurrent = 0;
    uint32_t m_TriggerTime_us = 500;
    int32_t m_CameraROI_Top[NUM_CAMERA_ROIS] = {};
    int32_t m_CameraROI_Left[NUM_CAMERA_ROIS] = {};
    int32_t m_CameraROI_Width[NUM_CAMERA_ROIS] = {};
    int32_t m_CameraROI_Height[NUM_CAMERA_ROIS] = {};
    double m_PixelsPer_mm = 11.5;
    double m_FocusMetric = 0.0;
    uint8_t m_SliderDetectionMethodMeas = 0;
    uint8_t m_SliderDetectionMethodCal = 0;
    double m_PreviewIntegrationTime = 0.0125;
    double m_GrabbingIntegrationTime = 0.00625;
    // The exposure last programmed, so a frame writes the registers only on
    // a change; NaN until one was.
    double m_ExposureProgrammed;
    // Read without the lock by the size getters.
    std::atomic<int32_t> m_BinSkippedWidth{2};
    std::atomic<int32_t> m_BinSkippedHeight{2};

    PixelsInROI_Grayscale_Vector m_FOVSS_ROI_Grayscale;
    PixelsInROI_Grayscale_Vector m_FOVSS_L_ROI_Grayscale;
    PixelsInROI_Grayscale_Vector m_FOVSS_R_ROI_Grayscale;
    PixelsInROI_Bayer_Vector m_FOVSS_ROI_Bayer;
    PixelsInROI_Grayscale_Vector m_FullROI_Grayscale;
    PixelsInROI_Bayer_Vector m_FullROI_Bayer;
    PixelsInROI_Grayscale_Vector m_MeasWindowROI_Grayscale;
    PixelsInROI_Bayer_Vector m_MeasWindowROI_Bayer;

    static std::atomic<CameraManager*> s_Instance;
};
