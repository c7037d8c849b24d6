#pragma once

// The side-sensor calibration: the side-sensor regions walked at the
// measurement position with the white calibration's exposures; by default it
// completes the set with the black calibration from the factory cube.

#include "measure/CalWhite.h"

class CalSideSensor : public CalWhite
{
    Q_OBJECT

public:
    static CalSideSensor* Instance();
    explicit CalSideSensor(QObject* parent = nullptr);

    void Exec(uint32_t processMask) override;
    uint32_t ValidateState(uint32_t processMask) override;

    uint32_t GetNumberOfFramesToAverage() override { return FramesToAverage("CALSIDESENSORFRAMESTOAVERAGE"); }
    void HandleCompleted(STATUS_T status) override;
    void IncrementOdometer() override;
    void PerformNormalMapAcquisition() override {}
};

void CalSideSensor_Exec(uint32_t detail);
