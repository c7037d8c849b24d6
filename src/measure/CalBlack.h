#pragma once

// The black calibration: the light trap walked like a measurement, or the
// factory black cube re-run; its processed cube becomes the black
// calibration cube.

#include "measure/Calibration.h"

class CalBlack : public Calibration
{
    Q_OBJECT

public:
    static CalBlack* Instance();
    explicit CalBlack(QObject* parent = nullptr);

    void Exec(uint32_t processMask) override;
    uint32_t ValidateState(uint32_t processMask) override;

    uint32_t GetNumberOfFramesToAverage() override { return FramesToAverage("CALBLACKFRAMESTOAVERAGE"); }
    void HandleCompleted(STATUS_T status) override;
    void IncrementOdometer() override;
};

void CalBlack_Exec(uint32_t detail);
