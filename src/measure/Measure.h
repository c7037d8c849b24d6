#pragma once

// The measurement object: starts a measurement for the host or the measure
// button, runs it as OP_MEAS on the operation thread (the wheel walk inside a
// nested event loop, the pipelines on the pool) and keeps its data set for
// the MEAS commands. The recalculation and the calibrations derive from it
// and replace some of its virtual operations.

#include "CalcDataSet.h"
#include "ProcessMask.h"

#include "base/Instrument.h"
#include "base/StatusCodes.h"
#include "base/XObject.h"
#include "image/ImageHelper.h"

#include <QEventLoop>
#include <QString>

#include <atomic>

class Measure : public XObject
{
    Q_OBJECT

public:
    // Built on first use and moved to the operation thread, where its slots run.
    static Measure* Instance();
    // Null until the first Instance().
    static Measure* Existing();
    // Throws STATUS_OP_IN_PROGRESS while an operation that works on the
    // image cube or moves the wheel runs.
    static void RefuseWhileCubeBusy();

    explicit Measure(QObject* parent = nullptr);

    uint32_t m_ProcessMask;
    OperationId m_OperationId;
    std::atomic<bool> m_AbortFlag{false};
    std::atomic<bool> m_ShakenFlag{false};
    CalcDataSet m_MeasDataSet;
    CameraRawFrame m_Frame;
    const eFilterWheel* m_pMeasWheelOrder = nullptr;
    QEventLoop m_EventLoop;
    uint32_t m_CurrentFilterIndex = 0;
    bool m_bPreCheckAdvancedMeasPerformed = false;
    QString m_DevFileOutput;
    bool m_processedCompletely = false;
    double m_surfaceMapFactors[3] = {};

    virtual void Exec(uint32_t processMask);
    virtual void ReExec(uint32_t processMask);
    virtual STATUS_T GetStatus();
    virtual STATUS_T GetProgress();
    virtual CalcDataSet GetResults();
    virtual void ResetMeasDataSet(uint32_t processMask);
    virtual bool WasMeasurementCalWhite() const;
    virtual bool WasMeasurementCalSideSensor() const;
    virtual bool WasMeasurementCalBlack() const;
    virtual bool WasMeasurementMeasurement() const;
    virtual uint32_t ValidateState(uint32_t processMask);
    virtual void ValidatePosition(uint32_t processMask, eSliderPosition desiredPosition);
    virtual STATUS_T ValidateMeasurement(uint32_t processMask);
    // Throws the refusal; returns once the operation is started.
    virtual void Trigger(eTrigger eThisTrigger, uint32_t options);
    virtual void Abort();
    virtual void AverageBiasFrames(uint32_t averageCount, CameraRawFrame* frame);
    virtual void AverageFrames(uint32_t averageCount, double exposureTime, eFilterWheel filter, bool lightsOn,
                               double lampStabilizationTime, CameraRawFrame* frame);

public slots:
    virtual void OnDoNextAcquisition(STATUS_T status);
    virtual void OnCloseEventLoop(STATUS_T status);
    virtual void OnWaitingForProcessingToComplete();
    virtual void OnShakeDetected();

public:
    virtual uint32_t GetNumberOfFramesToAverage();
    virtual uint32_t UpdateMaskForTrigger(uint32_t processMask, eTrigger eThisTrigger);
    virtual eTrigger GetTriggerFromMask(uint32_t processMask);
    virtual void HandleAbort();
    virtual void HandleCompleted(STATUS_T status);
    virtual void HandleCompletedMeasDataSet(STATUS_T status);
    virtual void StartProcess(uint32_t processMask);
    virtual void GrabImageWithLightsOn(double exposureTime, double lampStabilizationTime, eFilterWheel filter,
                                       CameraRawFrame* frame);
    virtual void GrabImageWithLightsOff(double exposureTime, eFilterWheel filter, CameraRawFrame* frame);
    virtual STATUS_T ResetHardware();
    virtual void DoAdvancedMeasure();
    virtual void IncrementOdometer();
    virtual void PerformAdvMeasCheck();
    virtual void PerformNormalMapAcquisition();
    virtual STATUS_T WaitForProcessingToComplete();
    virtual STATUS_T DoCrudTest();
    virtual double GetNormalMapFactor(uint32_t normalMapImage);
    virtual double GetCrudTolerance();
    virtual double GetCrudRatio(eFilterWheel filter);

signals:
    void MoveMotorToFilter(eFilterWheel filter);
    void MeasurementComplete(STATUS_T status);
    void GotoWaitForProcessingToComplete();

protected:
    // Results holding NaN or infinity end the run: their wavelengths in the
    // error log and STATUS_BAD_INCOMING_DATA thrown.
    void CheckResultsFinite(uint32_t processMask);
    // Sleeps of the walk run on the instrument's clock.
    static void SleepMs(int64_t ms);
    static void SleepUs(int64_t us);
    // Waits out what the lamps still need of `stabilisationUs` after `onTimeMs` lit.
    void Stabilise(int64_t stabilisationUs, int64_t onTimeMs);
    // The two motor connections of a walk, undone by ResetHardware.
    void ConnectMotor();
    void DisconnectMotor();
    // The slider's verdict on the frame it grabs, the frame copied out.
    static eSliderPosition DetermineSliderPosition(CameraRawFrame* frame);
};

// The operation function of OP_MEAS.
void Measure_Exec(uint32_t detail);
