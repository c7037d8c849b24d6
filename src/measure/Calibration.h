#pragma once

// The common base of the calibrations: a measurement without what only a
// sample needs (no advanced calculation, no normal-map frames, no C-detection
// test).

#include "measure/Measure.h"

#include <QString>

class CalDataManager;

class Calibration : public Measure
{
    Q_OBJECT

public:
    explicit Calibration(QObject* parent = nullptr);

    void DoAdvancedMeasure() override {}
    void PerformAdvMeasCheck() override {}
    void PerformNormalMapAcquisition() override {}
    STATUS_T DoCrudTest() override { return STATUS_OK; }
    double GetNormalMapFactor(uint32_t) override { return 1.0; }
    double GetCrudRatio(eFilterWheel) override { return 0.0; }

protected:
    // The factory count when the running mask holds the factory bit, else
    // the calibration's own parameter.
    uint32_t FramesToAverage(const char* parameter) const;
    static QString FactoryFile(const char* name);
    // The cube cleared, then the frames of a managed raw-frame file into it.
    void InjectRawCube(const QString& path);
    // The run's cube saved by `save` as the factory file `factoryName` on a
    // factory run; on a master run as `masterName`, and as the factory file
    // too while there is none.
    static void SaveRunCubes(uint32_t mask, void (CalDataManager::*save)(const QString&),
                             const char* factoryName, const char* masterName);
    // Moved to the operation thread, where its walk and slots run.
    template <typename T> static T* OnOperationThread(T* calibration)
    {
        MoveToOperationThread(calibration);
        return calibration;
    }
    static QString Hex(STATUS_T status);
    // Throws the pipelines' failure, logged unless the black calibration's,
    // then STATUS_BAD_INCOMING_DATA for results that are not finite.
    void WaitOrThrow(bool logFailure);
    // A completion's checks: the run's status, the abort, the pipelines
    // (logged), results that are not finite (STATUS_BAD_INCOMING_DATA,
    // logged) and, with `shake`, the shaken flag.
    void CheckCompletion(STATUS_T status, bool shake);

private:
    static void MoveToOperationThread(QObject* object);
};
