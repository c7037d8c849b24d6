#pragma once

// The per-filter calculation: turns the lit and unlit frames of one wheel
// position of the image cube into calibrated reflectance, one step per set
// bit of the process mask. The image-cube handler keeps one per position and
// runs them on the global pool while the wheel moves on.

#include "CalcPipelineSources.h"

#include "base/XObject.h"
#include "image/ImageCubeMeasurement.h"

#include <QElapsedTimer>

#include <cmath>

class CalcPipeline;
typedef void (CalcPipeline::*CALC_FUNC_THREADED_T)();

typedef struct _CALC_RESULTS_STEP_THREADED_T
{
    const uint32_t enableBits;
    const CALC_FUNC_THREADED_T calc;
} CALC_RESULTS_STEP_THREADED_T;

class CalcPipeline : public XObject
{
    Q_OBJECT

public:
    static constexpr int32_t NUM_CALC_STEPS = 15;

    explicit CalcPipeline(QObject* parent = nullptr);

    // Not owned; null puts back the instrument's (camera regions, calibration data).
    static void SetSources(const CalcPipelineSources* sources);
    static const CalcPipelineSources& Sources();

    void Clear();
    // A null cube, a position outside the cube or one whose lit packet holds
    // no frame throws STATUS_BAD_CMD_ARG; a step's status is returned.
    STATUS_T Calc(eFilterWheel wlIndex, uint32_t processMask, ImageCubeMeasurement* pFrame);
    // The same for a pool task: nothing escapes, anything but a status is
    // STATUS_CPP_EXCEPTION.
    STATUS_T CalcNoThrow(eFilterWheel wlIndex, uint32_t processMask, ImageCubeMeasurement* pFrame) noexcept;
    int64_t LastProcessTime() const { return m_CalcElapsedTime; }

    // Steps of the table, on m_pFrame at m_FilterIndex with m_ProcessMask.
    void CalcRawToReflCopy();
    void CalcSubtractBias();
    void CalcSubtractDarkCurrent() {}
    void CalcLinearity();
    void CalcSubtractAmbiant();
    void CalcExtractSideSensorValue();
    void CalcFovssComp();
    void CalcHDR_Combination();
    void CalcCovertToGray();
    void CalcFlatField();
    void CalcCorrectLampDrift();
    void CalcScaleToWhite();
    void CalcScaleToReflectance();
    void CalcAverageROI_Pixels();
    void CalcApplyWL_Correction() {}

    // Per-image kernels. A listed index outside an image read throws
    // STATUS_BOOM_BAD_INDEX before any pixel changes.
    static void CalcRawToReflCopy(const CameraRawFrame& rawFrame, const PixelsInROI_Bayer_Vector& roi,
                                  CompChainImage* reflFrame);
    static void CalcSubtractBias(const CameraRawFrame& rawFrame, const CameraRawFrame& biasFrame,
                                 const PixelsInROI_Bayer_Vector& roi, CompChainImage* reflFrame);
    static void CalcLinearity(const PixelsInROI_Bayer_Vector& roi, CompChainImage* reflFrame);
    static void CalcSubtractAmbiant(const CompChainImage& lampOffFrame, const PixelsInROI_Bayer_Vector& roi,
                                    CompChainImage* reflFrame);
    static void CalcCovertToGray(const CompChainImage& srcFrame, const PixelsInROI_Grayscale_Vector& roi,
                                 CompChainImage* dstFrame);
    static void CalcFlatField(eFilterWheel filterWheel, const PixelsInROI_Grayscale_Vector& roi,
                              CompChainImage* reflFrame);
    static void CalcCorrectLampDrift(eFilterWheel filterWheel, const PixelsInROI_Grayscale_Vector& roi,
                                     CompChainImage* reflFrame);
    static void CalcScaleToWhite(eFilterWheel filterWheel, const PixelsInROI_Grayscale_Vector& roi,
                                 CompChainImage* reflFrame);
    static void CalcScaleToReflectance(eFilterWheel filterWheel, const PixelsInROI_Grayscale_Vector& roi,
                                       CompChainImage* reflFrame);
    static double CalcAverageROI_Pixels(const CompChainImage& reflImage,
                                        const PixelsInROI_Grayscale_Vector& roi);

    // The side-sensor region value: the gray value of the region's colour
    // averages, brought to the reference exposure.
    static double CalcExtractSideSensorValue(double calWhiteIntegrationTime,
                                             const PixelsInROI_Grayscale_Vector& roi,
                                             const CompChainImage& reflFrame);
    // The raw frame's full scale: the converter's 12-bit maximum, where a
    // saturated pixel reads however much more light it gets.
    static constexpr uint16_t RAW_FULL_SCALE = 4095;
    // How many pixels of a region of `pixels` may sit at full scale before
    // its level is no longer the light's: one in a thousand, and at least
    // one, so that a sensor's lone hot pixel does not fail a sound frame
    // while a clipped region (hundreds and more) never passes.
    static constexpr int64_t ClippedPixelsAllowed(int64_t pixels)
    {
        return pixels / 1000 > 1 ? pixels / 1000 : 1;
    }
    // The side-sensor value with the sample's light on the FOVSS regions
    // removed; a zero FOVSS average or denominator throws STATUS_BOOM_DIV_BY_0.
    static double CalcFovssComp(double mfb, double ssfb, double mfw, double ssfw, double mm, double ssm);

    // The flex fit over every position of a cube whose pipelines have all
    // finished, and its correction.
    static void CalcSliderFE_Fit(ImageCubeMeasurement* pFrame);
    void CalcSliderFE_Fit() { CalcSliderFE_Fit(m_pFrame); }
    static void CalcApplyFlexCorrection(CompChainImage* reflImage, const PixelsInROI_Grayscale_Vector& roi,
                                        double flexCorrection);
    void CalcApplyFlexCorrection();

    // The FOVSS scale a side-sensor calibration's step 6 found for this
    // position (NaN when none); the pool threads only note it, and a later
    // Calc without step 6 keeps it.
    double PendingFovssCalScale() const { return m_PendingFovssCalScale; }
    // On the operation thread once the calibration's pipelines have finished:
    // every noted scale into the measurement scales (not saved) and, for a
    // factory run (mask with the factory bit), into the factory scales, saved
    // once; the notes are then cleared. A scale out of range stores none
    // (STATUS_BAD_CMD_ARG).
    static void StoreFovssCalScales(CalcPipeline* pipelines, int32_t count, uint32_t processMask);

    // A run whose mask converts to gray takes the lit image's raw frame
    // through a raw-size working buffer of its own (steps 0 to 8), so that the
    // image's buffer only ever holds the gray frame: the pages of the raw
    // frame past it are neither faulted in nor given back at every run. The
    // working buffers stay for the next runs until this gives back those no
    // run is using: once a measurement's or a calibration's runs are done.
    static void ReleaseWorkBuffers() noexcept;

private:
    ZEL_Wavelength_Packet& LitPacket() const { return m_pFrame->m_MeasImages[m_FilterIndex]; }
    ZEL_Wavelength_Packet& UnlitPacket() const { return m_pFrame->m_LampOffImages[m_FilterIndex]; }
    // Steps 0 to 4 in one walk over the Bayer list; returns the last step it covered.
    int32_t RunFront();
    // Steps 9 to 12 in one walk over the gray list; returns the last step it
    // covered. A step whose inputs fail leaves the steps before it applied.
    int32_t RunBack(int32_t first);
    // The step's bits into the lit images' trackers, and its log line.
    void MarkStep(int32_t step);
    // Step 5's test of one region of a lit raw frame: more pixels of the
    // position's gray colours at full scale than allowed log the region and
    // throw STATUS_CAM_EXPOSURE_ERROR.
    void ThrowIfClipped(const CameraRawFrame& rawFrame, const PixelsInROI_Grayscale_Vector& roi,
                        const char* region);
    // The lit image runs in the working buffer from here to the gray step.
    void LendWorkBuffer(CompChainImage& image);
    // Back to the shared ones, with whichever buffer the run left it.
    void ReturnWorkBuffer() noexcept;

    int64_t m_CalcElapsedTime = 0;
    eFilterWheel m_FilterIndex = eFilterWheelOPEN;
    uint32_t m_ProcessMask = 0;
    ImageCubeMeasurement* m_pFrame = nullptr;
    double m_PendingFovssCalScale = std::nan("");
    // During a run: the lit image's own buffer while it works in the working
    // buffer (m_WorkLent), else the working buffer.
    Image::PixelBuffer m_Work;
    bool m_WorkLent = false;
    QElapsedTimer m_Timer;
};
