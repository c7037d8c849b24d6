/*
 * Takes a white calibration from validation to its stored result. Exec runs CalFovss first, then
 * either re-executes or searches the exposure times and measures anew. CalibrateExposureTimes
 * hands the search a set of callbacks that move the filter wheel, wait and grab images into the
 * shared m_Frame. HandleCompleted completes and saves the calibration, or invalidates the white
 * calibration on a failure. m_ShakenFlag, cleared at the start of Exec, ends the search once it is
 * set.
 */
#include "CalWhite.h"

#include "base/FileNames.h"
#include "base/Singleton.h"
#include "base/StatusCodes.h"
#include "factory/FactoryDataManager.h"
#include "instrument/MotorManager.h"
#include "measure/CalDataManager.h"
#include "measure/CalFovss.h"
#include "measure/ExposureSearch.h"
#include "measure/ImageCubeHandler.h"
#include "measure/ProcessMask.h"

CalWhite* CalWhite::Instance()
{
    static LazySingleton<CalWhite> s_Instance;
    return s_Instance.Get([] { return OnOperationThread(new CalWhite); });
}

CalWhite::CalWhite(QObject* parent) : Calibration(parent)
{
    m_ProcessMask = ProcessMask::DEFAULT_CAL_WHITE;
    m_OperationId = OP_CAL_WHITE;
    m_DevFileOutput = FileNames::PathInVolume(fvDEV, QStringLiteral("calwhitecube.bin"));
}

void CalWhite_Exec(uint32_t detail)
{
    CalWhite::Instance()->Exec(detail);
}

uint32_t CalWhite::ValidateState(uint32_t processMask)
{
    if ((processMask & ProcessMask::CAL_WHITE) == 0)
        throw STATUS_BAD_INCOMING_DATA;
    // A mask without CAL_WHITE is refused before this line and leaves the present calibration
    // alone. A wrong slider position is found after it, when the calibration is already invalid.
    CalDataManager::Instance()->InvalidateCal();
    ValidatePosition(processMask, eSliderPositionCal);
    return processMask;
}

void CalWhite::Exec(uint32_t processMask)
{
    m_ShakenFlag = false;
    m_processedCompletely = false;
    CalFovss::Instance()->Exec(processMask);
    // A re-execution skips both the exposure search and the reset of the data set.
    if ((processMask & ProcessMask::REEXECUTE) != 0)
    {
        Measure::Exec(processMask);
        return;
    }
    CalibrateExposureTimes();
    // The lit images check the flag before they are taken, so a shake during the last one is first
    // noticed here.
    if (m_ShakenFlag)
        throw STATUS_INSTRUMENT_SHAKE_ERROR;
    ResetMeasDataSet(processMask);
    Measure::Exec(processMask);
}

void CalWhite::CalibrateExposureTimes()
{
    ExposureCalibrationSteps steps;
    steps.aborted = [this] { return m_AbortFlag.load(); };
    steps.moveTo = [](eFilterWheel position) { MotorManager::Instance()->MoveMotorToFilterSync(position); };
    steps.settle = [](int32_t ms) { SleepMs(ms); };
    steps.biasAverages = [this](double exposure)
    {
        // Bias and lit images share m_Frame, so the averages have to be taken before the next grab
        // overwrites it.
        GrabImageWithLightsOff(exposure, eFilterWheelBIAS, &m_Frame);
        return FindAveragePixelsCenter(m_Frame);
    };
    // The limits are read once and copied into the callback, so the same saturation limit holds
    // for the whole search.
    const ExposureLimits limits = ExposureLimits::FromParams();
    steps.litAverages = [this, limits](eFilterWheel position, double exposure)
    {
        if (m_ShakenFlag)
            throw STATUS_INSTRUMENT_SHAKE_ERROR;
        GrabImageWithLightsOn(exposure, FactoryDataManager::Instance()->GetLampStabilization(position),
                              position, &m_Frame);
        bool saturated = false;
        const PixelAverages averages =
            FindAveragePixelsCenterCheckMax(m_Frame, limits.m_SaturationCounts, &saturated);
        Debug(QStringLiteral("Saturated %1").arg(saturated), DEBUG_INT);
        return averages;
    };
    try
    {
        // A false result is treated as an abort; failures arrive as a thrown STATUS_T instead.
        if (!CalibrateExposures(steps, limits))
            HandleAbort();
    }
    catch (STATUS_T status)
    {
        Error(QStringLiteral("Error finding exposure times"), status, this);
        // HandleCompleted gets the failure for its clean-up, and the rethrow keeps Exec from going
        // on to the full measurement.
        HandleCompleted(status);
        throw;
    }
}

uint32_t CalWhite::GetNumberOfFramesToAverage()
{
    return FramesToAverage("CALWHITEFRAMESTOAVERAGE");
}

void CalWhite::PerformNormalMapAcquisition()
{
    Measure::PerformNormalMapAcquisition();
    // The illuminators' relative brightness: each image's mean over the mean of the three.
    ImageCubeMeasurement& cube = ImageCubeHandler::Instance()->m_ImageCubeMeas;
    // The first loop parks each image's mean in its factor slot, and the second divides it by the
    // mean of them all: 90, 100 and 110 become 0.9, 1.0 and 1.1. An image without pixels counts as
    // 0. If the overall mean is 0, the factors become 1.0 and no division by zero takes place.
    double sum = 0.0;
    for (int k = 0; k < NUM_ILLUMINATORS; ++k)
    {
        const CompChainImage& image = cube.m_NormalMapImages[k];
        const uint32_t n = image.m_Width * image.m_Height;
        double total = 0.0;
        for (uint32_t i = 0; i < n; ++i)
            total += image.GetImageData()[i];
        cube.m_NormalMapFactors[k] = n > 0 ? total / n : 0.0;
        sum += cube.m_NormalMapFactors[k];
    }
    const double mean = sum / NUM_ILLUMINATORS;
    for (int k = 0; k < NUM_ILLUMINATORS; ++k)
        cube.m_NormalMapFactors[k] = mean > 0.0 ? cube.m_NormalMapFactors[k] / mean : 1.0;
}

void CalWhite::HandleCompleted(STATUS_T status)
{
    Debug(QStringLiteral("Handling completed calwhite meas 0x%1").arg(Hex(status)), DEBUG_INT);
    try
    {
        CheckCompletion(status, true);
        Debug(QStringLiteral("Completing Cal White Caldatamanager"), DEBUG_INT);
        CalDataManager::Instance()->CompleteCalWhite(m_MeasDataSet);
        HandleCompletedMeasDataSet(STATUS_OK);
        const uint32_t mask = m_MeasDataSet.m_ProcessMask;
        SaveRunCubes(mask, &CalDataManager::SaveWhiteCal, "calwhitecube.bin", "mastercalwhitecube.bin");
        if ((mask & ProcessMask::CAL_FACTORY) != 0)
            FactoryDataManager::Instance()->RecalculateAllCrudValues();
        const ImageCubeMeasurement& cube = ImageCubeHandler::Instance()->m_ImageCubeMeas;
        // Position 690 takes no value from its own image. It is filled in after the loop, which
        // must have written 680 and 700 by then: 0.4 and 0.6 there give 0.5.
        for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
            if (p != eFilterWheel690)
                m_Crud_fca[p] = (cube.m_MeasImages[p].m_Crud[0] + cube.m_MeasImages[p].m_Crud[1]) / 2.0;
        m_Crud_fca[eFilterWheel690] = (m_Crud_fca[eFilterWheel680] + m_Crud_fca[eFilterWheel700]) / 2.0;
        Measure::HandleCompleted(STATUS_OK);
    }
    catch (STATUS_T failure)
    {
        CalDataManager::Instance()->InvalidateCalWhite();
        Measure::HandleCompleted(failure);
    }
}
