/*
 * Replays stored image cubes through the calculation pipeline and hands each outcome to
 * CalDataManager. Fill makes four replays, the white cube twice under different masks; ReExecute
 * does one of them, and RunOf describes it for the Complete call that follows. They share the cube
 * held by ImageCubeHandler's instance, so each Complete call must come before the next ReExecute,
 * which clears and refills that cube.
 */
#include "support/FactoryCalibrations.h"

#include "base/FileNames.h"
#include "measure/CalDataManager.h"
#include "measure/CalcDataSet.h"
#include "measure/CalcPipeline.h"
#include "measure/ImageCubeHandler.h"
#include "measure/ProcessMask.h"

#include <QFile>

namespace
{
CalcDataSet RunOf(uint32_t mask)
{
    CalcDataSet set;
    set.m_ProcessMask = mask;
    set.m_MeasVitals = MeasVitals::GetCurrentVitals();
    set.m_pImageCubeHandler = ImageCubeHandler::Instance();
    return set;
}

// A factory cube into the image cube and every position through the pipeline with `mask`.
STATUS_T ReExecute(const char* file, uint32_t mask)
{
    ImageCubeHandler* handler = ImageCubeHandler::Instance();
    handler->ClearCubeMeas();
    QFile cube(FileNames::PathInVolume(fvFACTORY, QLatin1String(file)));
    if (!cube.open(QIODevice::ReadOnly))
        return STATUS_FILE_READ_FAIL;
    handler->m_ImageCubeMeas.InjectData(cube.readAll());
    CalcPipeline pipeline;
    // Two passes, so that every position in use has been through the other steps before the first
    // one is aperture averaged. A mask without STEP_APERTURE_AVERAGE makes the second pass 0, and
    // the inner loop then does nothing.
    for (uint32_t pass :
         {mask & ~ProcessMask::STEP_APERTURE_AVERAGE, mask & ProcessMask::STEP_APERTURE_AVERAGE})
    {
        for (int32_t p = 0; pass != 0 && p <= eFilterWheel700; ++p)
        {
            if (!handler->m_ImageCubeMeas.m_MeasImages[p].IsWavelengthInUse())
                continue;
            const STATUS_T status =
                pipeline.Calc(static_cast<eFilterWheel>(p), pass, &handler->m_ImageCubeMeas);
            if (status != STATUS_OK)
                return status;
        }
    }
    return STATUS_OK;
}
} // namespace

STATUS_T FactoryCalibrations::Fill()
{
    try
    {
        CalDataManager* cal = CalDataManager::Instance();
        // The white run's mask less its CAL_WHITE bit, used for the black cube.
        const uint32_t fovssBlack = ProcessMask::DEFAULT_CAL_WHITE & ~ProcessMask::CAL_WHITE;
        STATUS_T status = ReExecute("mastercalwhitecube.bin", ProcessMask::DEFAULT_CAL_WHITE);
        if (status != STATUS_OK)
            return status;
        cal->CompleteCalWhite(RunOf(ProcessMask::DEFAULT_CAL_WHITE));
        cal->CompleteCalFovssWhite(RunOf(ProcessMask::DEFAULT_CAL_WHITE));
        if ((status = ReExecute("mastercalblackcube.bin", fovssBlack)) != STATUS_OK)
            return status;
        cal->CompleteCalFovssBlack(RunOf(fovssBlack));
        // The white cube is read again because the black replay has taken its place in the shared
        // cube.
        if ((status = ReExecute("mastercalwhitecube.bin", ProcessMask::DEFAULT_CAL_SIDE_SENSOR)) != STATUS_OK)
            return status;
        cal->CompleteCalSideSensor(RunOf(ProcessMask::DEFAULT_CAL_SIDE_SENSOR));
        if ((status = ReExecute("calblackcube.bin", ProcessMask::DEFAULT_CAL_BLACK)) != STATUS_OK)
            return status;
        cal->CompleteCalBlack(RunOf(ProcessMask::DEFAULT_CAL_BLACK));
        ImageCubeHandler::Instance()->ClearCubeMeas();
        return cal->CalValid() ? STATUS_OK : STATUS_CAL_FAILED;
    }
    catch (STATUS_T status)
    {
        // A status thrown on the way comes back like a returned one, so callers have one result to
        // check.
        return status;
    }
}
