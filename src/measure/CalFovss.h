#pragma once

// The FOVSS calibration inside the white one: the stored master white and
// master black cubes re-run through the early pipeline steps, leaving the
// master averages the FOVSS compensation uses.

#include "measure/Calibration.h"

class CalFovss : public Calibration
{
    Q_OBJECT

public:
    static CalFovss* Instance();
    explicit CalFovss(QObject* parent = nullptr);

    void Exec(uint32_t processMask) override;

public:
    uint32_t ValidateState(uint32_t processMask) override { return processMask; }
    void OnWaitingForProcessingToComplete() override;
    uint32_t GetNumberOfFramesToAverage() override { return 0; }
    void HandleCompleted(STATUS_T status) override;
    void IncrementOdometer() override {}
};
