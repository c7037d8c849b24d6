/*
 * Re-runs the stored master white and master black cubes through the pipelines at the start of a
 * white calibration and hands their results to the calibration data manager. Exec injects each
 * cube and re-executes it under that cube's mask, white before black. HandleCompleted reads the
 * mask back from the data set to tell which of the two has ended. A failure of either one
 * invalidates the white calibration.
 */
#include "CalFovss.h"

#include "base/Singleton.h"
#include "instrument/IlluminatorManager.h"
#include "measure/CalDataManager.h"
#include "measure/ImageCubeHandler.h"
#include "measure/ProcessMask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace
{
// The two masks share 0x80001F00 and differ in one bit each: 0x02000000 for white, 0x01000000 for
// black.
constexpr uint32_t MASTER_WHITE_REEXEC = 0x82001F00;
constexpr uint32_t MASTER_BLACK_REEXEC = 0x81001F00;
} // namespace

CalFovss* CalFovss::Instance()
{
    static LazySingleton<CalFovss> s_Instance;
    return s_Instance.Get([] { return OnOperationThread(new CalFovss); });
}

CalFovss::CalFovss(QObject* parent) : Calibration(parent)
{
    // No operation of its own: it runs inside the white one.
    m_OperationId = NUM_OPERATIONS;
    m_ProcessMask = 0;
    m_DevFileOutput.clear();
}

void CalFovss::Exec(uint32_t processMask)
{
    m_ShakenFlag = false;
    m_processedCompletely = false;
    m_ProcessMask = processMask;
    // CalWhite::Exec calls this unconditionally. A master calibration, or a mask without
    // CAL_FOVSS_FIRST, ends here with only the run state reset.
    if ((processMask & ProcessMask::CAL_MASTER) != 0 || (processMask & ProcessMask::CAL_FOVSS_FIRST) == 0)
        return;
    ResetMeasDataSet(processMask);
    const struct
    {
        const char* file;
        const char* name;
        uint32_t mask;
    } masters[] = {{"mastercalwhitecube.bin", "white", MASTER_WHITE_REEXEC},
                   {"mastercalblackcube.bin", "black", MASTER_BLACK_REEXEC}};
    for (const auto& master : masters)
    {
        Debug(QStringLiteral("Injecting data for master %1").arg(QLatin1String(master.name)), DEBUG_INT);
        InjectRawCube(FactoryFile(master.file));
        Debug(QStringLiteral("Reexecing master %1").arg(QLatin1String(master.name)), DEBUG_INT);
        // A failed re-execution throws and so ends the white calibration.
        ReExec(master.mask);
    }
}

void CalFovss::OnWaitingForProcessingToComplete()
{
    // The preview illuminators blink while the re-execution's pipelines run.
    QElapsedTimer sinceChange;
    sinceChange.start();
    bool lit = true;
    while (!ImageCubeHandler::Instance()->IsProcessingCubeDone())
    {
        // The thread's events go on while it waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
        // The lights switch on the first pass that finds more than 1000 ms gone, so the period is
        // a little over a second. The first switch is to off, since lit starts as true.
        if (sinceChange.elapsed() > 1000)
        {
            lit = !lit;
            IlluminatorManager::Instance()->SetIlluminatorsForPreview(lit);
            sinceChange.restart();
        }
    }
    // Done: the measurement's own end of the wait.
    Measure::OnWaitingForProcessingToComplete();
}

void CalFovss::HandleCompleted(STATUS_T status)
{
    Debug(QStringLiteral("Handling completed calfovss meas 0x%1").arg(Hex(status)), DEBUG_INT);
    try
    {
        CheckCompletion(status, false);
        CalDataManager* cal = CalDataManager::Instance();
        // The whole white mask must be present. The black run gives 0x81001F00 & 0x82001F00 =
        // 0x80001F00, which is not equal and takes the other branch; a plain non-zero test would
        // take black for white.
        if ((m_MeasDataSet.m_ProcessMask & MASTER_WHITE_REEXEC) == MASTER_WHITE_REEXEC)
        {
            Debug(QStringLiteral("Completing Cal fovss white Caldatamanager"), DEBUG_INT);
            cal->CompleteCalWhite(m_MeasDataSet);
            cal->CompleteCalFovssWhite(m_MeasDataSet);
        }
        else
        {
            Debug(QStringLiteral("Completing Cal fovss black Caldatamanager"), DEBUG_INT);
            cal->CompleteCalBlack(m_MeasDataSet);
            cal->CompleteCalFovssBlack(m_MeasDataSet);
        }
        HandleCompletedMeasDataSet(STATUS_OK);
        Measure::HandleCompleted(STATUS_OK);
    }
    catch (STATUS_T failure)
    {
        CalDataManager::Instance()->InvalidateCalWhite();
        Measure::HandleCompleted(failure);
    }
}
