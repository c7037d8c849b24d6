#pragma once

// The plaque calibration: the white plaque measured as a sample with a
// calibrated instrument; a factory run stores its cube and reflectance as
// the white plaque's in the factory data store.

#include "measure/Calibration.h"

class CalPlaque : public Calibration
{
    Q_OBJECT

public:
    static CalPlaque* Instance();
    explicit CalPlaque(QObject* parent = nullptr);

    uint32_t ValidateState(uint32_t processMask) override;

    uint32_t GetNumberOfFramesToAverage() override { return FramesToAverage("CALPLAQUEFRAMESTOAVERAGE"); }
    void HandleCompleted(STATUS_T status) override;
};

void CalPlaque_Exec(uint32_t detail);
