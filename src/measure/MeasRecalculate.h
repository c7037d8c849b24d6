#pragma once

// The recalculation: the whole calculation run again on the frames the image
// cube holds, without taking frames, after a measurement (another mode or
// mask) or on frames injected from a file. A mask with a calibration bit
// hands the work to that calibration.

#include "measure/Measure.h"

#include "base/FileNames.h"
#include "base/Instrument.h"
#include "image/ImageCubeMeasurement.h"

#include <QByteArray>
#include <QString>

class MeasRecalculate : public Measure
{
    Q_OBJECT

public:
    // Most frames a raw cube holds: the bias frame and a lit and an unlit one per measured filter.
    static constexpr int32_t MAX_INJECTED_FRAMES = 61;

    // Built on first use and moved to the operation thread, where its slots run.
    static MeasRecalculate* Instance();
    explicit MeasRecalculate(QObject* parent = nullptr);

    void Exec(uint32_t processMask) override;
    void ResetMeasDataSet(uint32_t processMask) override;
    uint32_t ValidateState(uint32_t processMask) override;
    void HandleCompleted(STATUS_T status) override { Measure::HandleCompleted(status); }
    // Nothing is acquired or counted; the cube's normal maps are kept.
    void IncrementOdometer() override {}
    void PerformAdvMeasCheck() override {}
    void PerformNormalMapAcquisition() override {}

    // The calibration a mask names, the white before the side sensor, the
    // black and the plaque; null for none.
    static Measure* CalibrationOf(uint32_t processMask);

    // A managed file of raw frames appended to the cube's packets. The file
    // is checked whole before the cube is touched: at most
    // MAX_INJECTED_FRAMES raw frames of the camera's size (else
    // STATUS_BAD_CAMERA_FILE), and room for each in its packet (else
    // STATUS_BOOM_BAD_INDEX).
    static void InjectFile(FileVolume volume, const QString& fileName);
    static void CheckRawCubeFile(const QByteArray& bytes, uint32_t width, uint32_t height,
                                 const ImageCubeMeasurement& cube);
};

// The operation function of OP_MEAS_RECALCULATE; calibration masks are accepted.
void MeasRecalculate_Exec(uint32_t detail);
