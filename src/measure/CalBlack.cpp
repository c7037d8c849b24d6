/*
 * Runs the black calibration and hands its result to CalDataManager. Exec either measures through
 * Measure::Exec or, when the mask asks for the cache, loads the factory black cube and sends it
 * through ReExec. HandleCompleted then stamps the vitals, stores the calibration and saves the
 * cubes. A failure during those steps withdraws the black calibration before it is reported.
 */
#include "CalBlack.h"

#include "base/FileNames.h"
#include "base/Singleton.h"
#include "base/SystemClock.h"
#include "instrument/OdometerManager.h"
#include "measure/CalDataManager.h"
#include "measure/ImageCubeHandler.h"
#include "measure/ProcessMask.h"

#include <QFile>

CalBlack* CalBlack::Instance()
{
    static LazySingleton<CalBlack> s_Instance;
    return s_Instance.Get([] { return OnOperationThread(new CalBlack); });
}

CalBlack::CalBlack(QObject* parent) : Calibration(parent)
{
    m_ProcessMask = ProcessMask::DEFAULT_CAL_BLACK;
    m_OperationId = OP_CAL_BLACK;
    m_DevFileOutput = FileNames::PathInVolume(fvDEV, QStringLiteral("calblackcube.bin"));
}

void CalBlack_Exec(uint32_t detail)
{
    CalBlack::Instance()->Exec(detail);
}

uint32_t CalBlack::ValidateState(uint32_t processMask)
{
    if ((processMask & ProcessMask::CAL_BLACK) == 0)
        throw STATUS_BAD_INCOMING_DATA;
    // Black builds on the side sensor calibration. Invalidating white drops the side sensor too,
    // so an expired white calibration is also caught here.
    CalDataManager::Instance()->VerifyCalSideSensor();
    ValidatePosition(processMask, eSliderPositionMeas);
    return processMask;
}

void CalBlack::Exec(uint32_t processMask)
{
    // Cleared before either path starts: HandleCompleted fails the run on a shake, and one left
    // from an earlier run would fail this one.
    m_ShakenFlag = false;
    m_processedCompletely = false;
    Debug(QStringLiteral("Performing exec routine with processMask %1").arg(processMask), DEBUG_INT);
    if ((processMask & ProcessMask::CAL_BLACK_FROM_CACHE) == 0)
    {
        Debug(QStringLiteral("Standard measurement for calblack"), DEBUG_INT);
        Measure::Exec(processMask);
        return;
    }
    const QString factoryBlack = FactoryFile("calblackcube.bin");
    // Tested before the mask or the cube is touched, so a missing file leaves both as they were.
    if (!QFile::exists(factoryBlack))
    {
        Error(QStringLiteral("Needs Cal Black Factory File"), STATUS_CAL_NEEDS_BLACK_FACTORY, this);
        throw STATUS_CAL_NEEDS_BLACK_FACTORY;
    }
    m_ProcessMask = processMask;
    // No reset on this path: the results name the cube here.
    m_MeasDataSet.m_pImageCubeHandler = ImageCubeHandler::Instance();
    Debug(QStringLiteral("Clearing meas cube"), DEBUG_INT);
    // The factory frames have to be in the cube before ReExec processes it.
    InjectRawCube(factoryBlack);
    Debug(QStringLiteral("Reexecing"), DEBUG_INT);
    ReExec(processMask);
}

void CalBlack::IncrementOdometer()
{
    // A run from the factory cube acquires nothing, so it does not count as a measurement.
    if ((m_MeasDataSet.m_ProcessMask & ProcessMask::CAL_BLACK_FROM_CACHE) == 0)
        OdometerManager::Instance()->Add(ODOMETER_MEAS, 1);
}

void CalBlack::HandleCompleted(STATUS_T status)
{
    // A run that already failed is only passed on; the black calibration is not changed here.
    if (status != STATUS_OK)
    {
        Measure::HandleCompleted(status);
        return;
    }
    try
    {
        if (m_AbortFlag)
            throw STATUS_OP_ABORTED;
        WaitOrThrow(false);
        if (m_ShakenFlag)
            throw STATUS_INSTRUMENT_SHAKE_ERROR;
        // A run from the factory cube has not read the temperature since its
        // last trigger: both now. An acquired run keeps its start's temperature.
        if ((m_MeasDataSet.m_ProcessMask & ProcessMask::CAL_BLACK_FROM_CACHE) != 0)
            m_MeasDataSet.m_MeasVitals = MeasVitals::GetCurrentVitals();
        else
            m_MeasDataSet.m_MeasVitals.m_DateTime = SystemClock::NowUtc();
        // The vitals must be final by now, because CompleteCalBlack copies them from the set and
        // expiry is later judged by that copy.
        CalDataManager::Instance()->CompleteCalBlack(m_MeasDataSet);
        // Kept inside the try: a status thrown by the save also withdraws the calibration that was
        // just completed.
        SaveRunCubes(m_MeasDataSet.m_ProcessMask, &CalDataManager::SaveBlackCal, "calblackcube.bin",
                     "mastercalblackcube.bin");
    }
    catch (STATUS_T failure)
    {
        CalDataManager::Instance()->InvalidateCalBlack();
        Measure::HandleCompleted(failure);
        return;
    }
    Measure::HandleCompleted(STATUS_OK);
}
