/*
 * Runs the side-sensor calibration as a variant of the white one and, when the mask asks for it,
 * chains a black calibration to it. ValidateState drops the old side-sensor calibration before the
 * run. HandleCompleted stores the scales, validates the measurement, completes and saves the
 * calibration, and only then starts the chained run. A STATUS_T thrown in any of these steps
 * invalidates the side-sensor calibration and is passed on to Measure::HandleCompleted.
 */
#include "CalSideSensor.h"

#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/ParamManager.h"
#include "base/Singleton.h"
#include "factory/FactoryDataManager.h"
#include "instrument/OdometerManager.h"
#include "measure/CalBlack.h"
#include "measure/CalDataManager.h"
#include "measure/ImageCubeHandler.h"
#include "measure/ProcessMask.h"

namespace
{
// The black calibration's steps from the factory cube, without the slider check.
constexpr uint32_t CHAINED_BLACK = 0x2103BF80;
} // namespace

CalSideSensor* CalSideSensor::Instance()
{
    static LazySingleton<CalSideSensor> s_Instance;
    return s_Instance.Get([] { return OnOperationThread(new CalSideSensor); });
}

CalSideSensor::CalSideSensor(QObject* parent) : CalWhite(parent)
{
    m_ProcessMask = ProcessMask::DEFAULT_CAL_SIDE_SENSOR;
    m_OperationId = OP_CAL_SIDESENSOR;
    m_DevFileOutput = FileNames::PathInVolume(fvDEV, QStringLiteral("calsidesensorcube.bin"));
}

void CalSideSensor_Exec(uint32_t detail)
{
    CalSideSensor::Instance()->Exec(detail);
}

uint32_t CalSideSensor::ValidateState(uint32_t processMask)
{
    if ((processMask & ProcessMask::CAL_SIDE_SENSOR) == 0)
        throw STATUS_BAD_INCOMING_DATA;
    // A mask without CAL_SIDE_SENSOR is refused before this line and leaves the old calibration as
    // it was. A wrong slider position is found after it, when the old calibration is already
    // invalid.
    CalDataManager::Instance()->InvalidateCalSideSensor();
    ValidatePosition(processMask, eSliderPositionMeas);
    return processMask;
}

void CalSideSensor::Exec(uint32_t processMask)
{
    // Measure::Exec is called directly, so the FOVSS re-execution and the exposure search of
    // CalWhite::Exec do not take place and the exposure times stay as they are.
    m_ShakenFlag = false;
    m_processedCompletely = false;
    Measure::Exec(processMask);
}

void CalSideSensor::IncrementOdometer()
{
    // One run counts both as a measurement and as a calibration.
    OdometerManager::Instance()->Add(ODOMETER_MEAS, 1);
    OdometerManager::Instance()->Add(ODOMETER_CAL, 1);
}

void CalSideSensor::HandleCompleted(STATUS_T status)
{
    Debug(QStringLiteral("Handling completed calwhite meas 0x%1").arg(Hex(status)), DEBUG_INT);
    try
    {
        CheckCompletion(status, true);
        const uint32_t mask = m_MeasDataSet.m_ProcessMask;
        // Every pipeline is done: the scales they noted go into the factory data.
        ImageCubeHandler::Instance()->StoreFovssCalScales(mask);
        const STATUS_T movement = ValidateMeasurement(mask);
        if (movement != STATUS_OK)
        {
            Error(QStringLiteral("Cal Sidesensor failed"), movement, this);
            throw movement;
        }
        Debug(QStringLiteral("Interpolating Cal Plaque Cube"), DEBUG_INT);
        FactoryDataManager::Instance()->InterpolateCalPlaqueCube();
        Debug(QStringLiteral("Completing Cal Slider Caldatamanager"), DEBUG_INT);
        CalDataManager::Instance()->CompleteCalSideSensor(m_MeasDataSet);
        Debug(QStringLiteral("Handling meas data set"), DEBUG_INT);
        HandleCompletedMeasDataSet(STATUS_OK);
        SaveRunCubes(mask, &CalDataManager::SaveSideSensorCal, "calsidesensorcube.bin",
                     "mastercalsidesensorcube.bin");
        if ((mask & ProcessMask::CAL_FACTORY) != 0)
            FactoryDataManager::Instance()->RecalculateAllCrudValues();
        const bool reinject =
            ParamManager::Instance()->GetInt(QStringLiteral("CALSIDESENSORREINJECTRAWCUBE")) == 1;
        // The raw cube is saved before the chained black run and injected again after it, so what
        // is put back is the cube of this run. Both halves depend on the parameter being exactly
        // 1.
        if (reinject)
            ImageCubeHandler::Instance()->m_ImageCubeMeas.SaveRawCubeToFile(m_DevFileOutput);
        if ((mask & ProcessMask::CAL_BLACK_FROM_CACHE) != 0)
        {
            // The side-sensor calibration is already completed and saved here, but a STATUS_T from
            // the chained run still leads to the catch block, which invalidates it.
            Debug(QStringLiteral("Calling CalBlack_Exec to start with cache"), DEBUG_INT);
            // Synchronous: a failure of the chained run is thrown here.
            CalBlack_Exec(CHAINED_BLACK);
        }
        if (reinject)
            InjectRawCube(m_DevFileOutput);
        Measure::HandleCompleted(STATUS_OK);
    }
    catch (STATUS_T failure)
    {
        CalDataManager::Instance()->InvalidateCalSideSensor();
        Measure::HandleCompleted(failure);
    }
}
