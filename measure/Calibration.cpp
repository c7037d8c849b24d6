/*
 * Supplies steps that calibration runs share: choosing the frame count, injecting a raw cube,
 * waiting for processing and storing cubes. Failures travel as thrown STATUS_T values.
 * SaveRunCubes does not look at the outcome of a run, so CheckCompletion or WaitOrThrow has to
 * come before it.
 */
#include "Calibration.h"

#include "core/Debug.h"
#include "core/FileManager.h"
#include "core/FileNames.h"
#include "core/OperatorTask.h"
#include "core/ParamManager.h"
#include "measure/CalDataManager.h"
#include "measure/ImageCubeHandler.h"
#include "measure/ProcessMask.h"

#include <QFile>

Calibration::Calibration(QObject* parent) : Measure(parent) {}

// A factory run uses its own setting and ignores the parameter passed in.
uint32_t Calibration::FramesToAverage(const char* parameter) const
{
    const bool factory = (m_ProcessMask & ProcessMask::CAL_FACTORY) != 0;
    return static_cast<uint32_t>(
        ParamManager::Instance()->GetInt(QLatin1String(factory ? "CALFACTORYFRAMESTOAVERAGE" : parameter)));
}

QString Calibration::FactoryFile(const char* name)
{
    return FileNames::PathInVolume(fvFACTORY, QLatin1String(name));
}

void Calibration::InjectRawCube(const QString& path)
{
    ImageCubeHandler* handler = ImageCubeHandler::Instance();
    handler->ClearCubeMeas();
    Debug(QStringLiteral("Injecting data"), DEBUG_INT);
    handler->m_ImageCubeMeas.InjectData(FileManager::Instance()->GetFile(path));
}

// A master run also fills in the factory file, but only where none exists, so an earlier factory
// state is kept. With both bits set, the factory file is already there by then and is not written
// twice.
void Calibration::SaveRunCubes(uint32_t mask, void (CalDataManager::*save)(const QString&),
                               const char* factoryName, const char* masterName)
{
    CalDataManager* cal = CalDataManager::Instance();
    const QString factory = FactoryFile(factoryName);
    if ((mask & ProcessMask::CAL_FACTORY) != 0)
        (cal->*save)(factory);
    if ((mask & ProcessMask::CAL_MASTER) != 0)
    {
        (cal->*save)(FactoryFile(masterName));
        if (!QFile::exists(factory))
            (cal->*save)(factory);
    }
}

void Calibration::MoveToOperationThread(QObject* object)
{
    if (OperatorTask* runner = OperatorTask::Existing())
        object->moveToThread(runner);
}

// Pads to at least two digits: 5 gives "05", 26 gives "1a".
QString Calibration::Hex(STATUS_T status)
{
    return QStringLiteral("%1").arg(static_cast<uint32_t>(status), 2, 16, QLatin1Char('0'));
}

void Calibration::WaitOrThrow(bool logFailure)
{
    const STATUS_T wait = WaitForProcessingToComplete();
    if (wait == STATUS_OK)
    {
        // Nothing of the run is stored when a value it would keep is not finite.
        CheckResultsFinite(m_MeasDataSet.m_ProcessMask);
        return;
    }
    if (logFailure)
        Error(QStringLiteral("Waiting for processing failed"), wait, this);
    throw wait;
}

void Calibration::CheckCompletion(STATUS_T status, bool shake)
{
    if (status != STATUS_OK)
        throw status;
    // Tested before the wait, so an aborted run does not wait for processing. The shake flag is
    // read after it, so one raised meanwhile still counts.
    if (m_AbortFlag)
        throw STATUS_OP_ABORTED;
    WaitOrThrow(true);
    if (shake && m_ShakenFlag)
        throw STATUS_INSTRUMENT_SHAKE_ERROR;
}
