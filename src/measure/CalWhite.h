#pragma once

// The white calibration: the FOVSS calibration from the master cubes, each
// filter's exposure searched on the white plaque, then the full walk whose
// processed cube becomes the white calibration cube.

#include "image/ImageHelper.h"
#include "measure/Calibration.h"

class CalWhite : public Calibration
{
    Q_OBJECT

public:
    static CalWhite* Instance();
    explicit CalWhite(QObject* parent = nullptr);

    void Exec(uint32_t processMask) override;
    uint32_t ValidateState(uint32_t processMask) override;

    void CalibrateExposureTimes();

    uint32_t GetNumberOfFramesToAverage() override;
    void HandleCompleted(STATUS_T status) override;
    void PerformNormalMapAcquisition() override;

    // Per filter: the mean of the left and right FOVSS C-detection values of the last run.
    double m_Crud_fca[36] = {};
};

void CalWhite_Exec(uint32_t detail);
