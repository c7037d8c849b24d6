/*
 * Gives the calibrations their common steps: choosing how many frames to average, filling the
 * image cube from a saved file, saving the run's cubes and judging whether a run succeeded.
 * Failures travel as a thrown STATUS_T, so whatever a caller places after a check runs only when
 * the check passed. The cube itself belongs to the image-cube handler, and saving goes through the
 * calibration data manager.
 */
#include "Calibration.h"

#include "base/Debug.h"
#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "image/ImageHelper.h"
#include "measure/CalDataManager.h"
#include "measure/ImageCubeHandler.h"
#include "measure/ProcessMask.h"

#include <QFile>
#include <QFileInfo>
#include <QVector>

Calibration::Calibration(QObject* parent) : Measure(parent) {}

uint32_t Calibration::FramesToAverage(const char* parameter) const
{
    // The running mask decides, so m_ProcessMask must already be set when this is called.
    const bool factory = (m_ProcessMask & ProcessMask::CAL_FACTORY) != 0;
    return static_cast<uint32_t>(
        ParamManager::Instance()->GetInt(QLatin1String(factory ? "CALFACTORYFRAMESTOAVERAGE" : parameter)));
}

QString Calibration::FactoryFile(const char* name)
{
    return FileNames::PathInVolume(fvFACTORY, QLatin1String(name));
}

namespace
{
// The frame sizes of a managed file of raw frames, walked and checked as the
// whole-file reader checks them, so that a damaged file still loads nothing.
QVector<uint32_t> RawCubeFrameSizes(QFile& file)
{
    // The file is a 4-byte count followed by the frames, each opening with a 4-byte size that
    // counts itself. Two frames of 100 and 120 bytes have their size fields at offsets 4 and 104
    // and need a file of at least 224 bytes.
    const uint64_t size = static_cast<uint64_t>(file.size());
    uint8_t field[4];
    if (file.read(reinterpret_cast<char*>(field), 4) != 4)
        throw STATUS_BAD_INCOMING_DATA;
    const int32_t count = GetFrameField<int32_t>(field);
    QVector<uint32_t> sizes;
    // A count of zero or less is an empty cube and not an error: the caller then injects nothing.
    if (count <= 0)
        return sizes;
    if (size <= 8)
        throw STATUS_BAD_CAMERA_FILE;
    const uint32_t info = ZEL_Camera_Raw_Image(1, 1).GetSizeOfFrameInfo();
    uint64_t walked = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // Offsets are 64-bit so that adding a large 32-bit frame size read from a damaged file
        // cannot wrap past the bounds checks.
        const uint64_t at = 4 + walked;
        if ((i > 0 && walked + 8 >= size) || at + 4 > size || !file.seek(static_cast<qint64>(at)) ||
            file.read(reinterpret_cast<char*>(field), 4) != 4)
            throw STATUS_BAD_CAMERA_FILE;
        const uint32_t frameSize = GetFrameField<uint32_t>(field);
        if (frameSize < info || at + frameSize > size)
            throw STATUS_BAD_CAMERA_FILE;
        sizes.push_back(frameSize);
        walked += frameSize;
    }
    return sizes;
}
} // namespace

void Calibration::InjectRawCube(const QString& path)
{
    ImageCubeHandler* handler = ImageCubeHandler::Instance();
    // The clearing comes before the file is looked at, so a missing or damaged file leaves the
    // cube empty and not with the previous run's frames.
    handler->ClearCubeMeas();
    Debug(QStringLiteral("Injecting data"), DEBUG_INT);
    // Frame by frame: the file read whole would be a second copy of the cube
    // beside the one it fills.
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw STATUS_FILE_PATH_INVALID;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw STATUS_FILE_READ_FAIL;
    // Every size is checked before the first frame goes in.
    const QVector<uint32_t> sizes = RawCubeFrameSizes(file);
    if (!file.seek(4))
        throw STATUS_FILE_READ_FAIL;
    QByteArray one = ManagedFrameCount(1);
    for (const uint32_t frameSize : sizes)
    {
        // Keeps the leading count of 1 and drops the previous frame, so each pass hands over a
        // complete managed file of one frame.
        one.resize(4);
        one += file.read(frameSize);
        if (one.size() != static_cast<int>(4 + frameSize))
            throw STATUS_FILE_READ_FAIL;
        handler->m_ImageCubeMeas.InjectData(one);
    }
}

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
        // Tested after the factory save above: with both bits set that file normally exists by now
        // and is not written twice.
        if (!QFile::exists(factory))
            (cal->*save)(factory);
    }
}

void Calibration::MoveToOperationThread(QObject* object)
{
    // Without an operator task the object stays on its thread. Qt moves only an object without a
    // parent, and only from the thread it currently lives on.
    if (OperatorTask* runner = OperatorTask::Existing())
        object->moveToThread(runner);
}

QString Calibration::Hex(STATUS_T status)
{
    // At least two digits, padded with zero: 5 becomes "05".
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
    // The order decides which status is reported: the run's own failure, then an abort, then a
    // pipeline failure, and a shake only when all else succeeded.
    if (status != STATUS_OK)
        throw status;
    if (m_AbortFlag)
        throw STATUS_OP_ABORTED;
    WaitOrThrow(true);
    if (shake && m_ShakenFlag)
        throw STATUS_INSTRUMENT_SHAKE_ERROR;
}
