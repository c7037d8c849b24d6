/*
 * Recalculates results from the raw frames already in the shared cube, for a sample measurement or
 * a calibration. Exec passes a calibration mask on to that calibration's own Exec; otherwise it
 * lists the positions that hold frames, so that the handler's wait covers them, and runs ReExec.
 * ValidateState borrows the checks of the measurement or calibration concerned, and
 * ResetMeasDataSet clears results but keeps the frames. InjectFile fills the cube from a file
 * after checking every frame in it.
 */
#include "MeasRecalculate.h"

#include "CalBlack.h"
#include "CalPlaque.h"
#include "CalSideSensor.h"
#include "CalWhite.h"
#include "ImageCubeHandler.h"
#include "ProcessMask.h"

#include "base/FileManager.h"
#include "base/InstrumentHelpers.h"
#include "base/OperatorTask.h"
#include "base/Singleton.h"
#include "camera/CameraManager.h"
#include "image/ImageHelper.h"

#include <QVector>

namespace
{
LazySingleton<MeasRecalculate> s_Instance;
} // namespace

MeasRecalculate* MeasRecalculate::Instance()
{
    return s_Instance.Get(
        []
        {
            MeasRecalculate* recalculate = new MeasRecalculate;
            if (OperatorTask* runner = OperatorTask::Existing())
                recalculate->moveToThread(runner);
            return recalculate;
        });
}

MeasRecalculate::MeasRecalculate(QObject* parent) : Measure(parent)
{
    m_ProcessMask = 0;
    m_OperationId = OP_MEAS_RECALCULATE;
}

void MeasRecalculate_Exec(uint32_t detail)
{
    MeasRecalculate::Instance()->Exec(detail);
}

// The order of the tests decides when a mask carries several calibration bits: white, side sensor,
// black, then plaque. Null means a sample measurement.
Measure* MeasRecalculate::CalibrationOf(uint32_t processMask)
{
    if ((processMask & ProcessMask::CAL_WHITE) != 0)
        return CalWhite::Instance();
    if ((processMask & ProcessMask::CAL_SIDE_SENSOR) != 0)
        return CalSideSensor::Instance();
    if ((processMask & ProcessMask::CAL_BLACK) != 0)
        return CalBlack::Instance();
    if ((processMask & ProcessMask::CAL_PLAQUE) != 0)
        return CalPlaque::Instance();
    return nullptr;
}

void MeasRecalculate::ResetMeasDataSet(uint32_t processMask)
{
    m_MeasDataSet.Reset(processMask);
    ImageCubeHandler* handler = ImageCubeHandler::Instance();
    m_MeasDataSet.m_pImageCubeHandler = handler;
    // The raw frames are what is recalculated: only the results go.
    handler->ClearCubeCompChainImages();
    m_bPreCheckAdvancedMeasPerformed = false;
}

uint32_t MeasRecalculate::ValidateState(uint32_t processMask)
{
    uint32_t mask = processMask;
    try
    {
        Measure* validating = CalibrationOf(mask);
        if (validating == nullptr)
        {
            // The position comes from the last measurement's results, not from where the slider
            // stands now, because it has to match the frames.
            const eSliderPosition position = Measure::Instance()->GetResults().m_MeasConfig.m_eSliderPosition;
            m_MeasDataSet.m_MeasConfig.m_eSliderPosition = position;
            if (position == eSliderPositionCal)
            {
                // As measured: the plaque in the window leaves no sample light to remove.
                mask &= ~ProcessMask::STEP_FOVSS;
                ResetMeasDataSet(mask);
                // Set again after the reset, so the position holds whatever the reset does to the
                // configuration.
                m_MeasDataSet.m_MeasConfig.m_eSliderPosition = eSliderPositionCal;
            }
            validating = Measure::Instance();
        }
        mask = validating->ValidateState(mask);
    }
    catch (STATUS_T status)
    {
        // The frames are already taken, so the slider's present position does not matter. The mask
        // returned is the one from before the failed call, with the step above already removed
        // where that applied.
        if (status == STATUS_SLIDER_WRONG_POSITION)
            return mask;
        Error(QStringLiteral("Couldn't recalculate, failed validating state"), status, this);
        throw;
    }
    return mask;
}

void MeasRecalculate::Exec(uint32_t processMask)
{
    m_ShakenFlag.store(false);
    m_processedCompletely = false;
    m_ProcessMask = processMask;
    Debug(QStringLiteral("Performing exec routine with processMask %1").arg(processMask), DEBUG_INT);
    if (ProcessMask::IsCalibration(processMask))
        m_MeasDataSet.m_MeasConfig.m_eMeasModeDesired = eMeasurementModeSimple;
    if (Measure* calibration = CalibrationOf(processMask))
    {
        // Leaves before the list of positions is made, and outside the shake handling below:
        // whatever the calibration throws reaches the caller.
        calibration->Exec(processMask);
        return;
    }
    // The wait follows the positions that hold frames, in wheel order: an
    // injected cube need not be the last measurement's.
    ImageCubeHandler* handler = ImageCubeHandler::Instance();
    QVector<eFilterWheel> held;
    for (const eFilterWheel position : measWheelOrder)
    {
        // The bias position is ruled out first, so it is never used as an index into the lit
        // packets.
        if (position != eFilterWheelBIAS &&
            handler->m_ImageCubeMeas.m_MeasImages[position].IsWavelengthInUse())
            held.append(position);
    }
    handler->SetFiltersBeingMeasured(held);
    try
    {
        ReExec(processMask);
    }
    catch (STATUS_T status)
    {
        // Nothing moved: a shake cannot have spoiled frames taken before it.
        if (status != STATUS_INSTRUMENT_SHAKE_ERROR)
            throw;
    }
}

// A trial run over the whole file: each frame is read into a scratch frame, compared with the
// expected format and counted per position. The cube is only read, so a throw leaves it unchanged.
void MeasRecalculate::CheckRawCubeFile(const QByteArray& bytes, uint32_t width, uint32_t height,
                                       const ImageCubeMeasurement& cube)
{
    const int32_t count = GetNumberOfFramesInFile(bytes);
    if (count < 1 || count > MAX_INJECTED_FRAMES)
        throw STATUS_BAD_CAMERA_FILE;
    int32_t lit[ImageCubeMeasurement::NUM_CUBE_POSITIONS] = {};
    int32_t unlit[ImageCubeMeasurement::NUM_CUBE_POSITIONS] = {};
    CameraRawFrame frame;
    for (int32_t i = 0; i < count; ++i)
    {
        InjectManagedFrameFromFile(bytes, static_cast<uint16_t>(i), frame);
        if (frame.m_eImageType != eImageTypeRaw || frame.m_eDataType != eDataType_uint16_t ||
            frame.m_Width != width || frame.m_Height != height)
            throw STATUS_BAD_CAMERA_FILE;
        const eFilterWheel position = FilterWheelEnumFromWaveLengthValue(frame.m_WaveLength);
        // A frame whose wavelength lies outside the cube is not counted, but it must still have
        // passed the format check above.
        if (position >= ImageCubeMeasurement::NUM_CUBE_POSITIONS)
            continue;
        ++(frame.m_LampState != 0 ? lit : unlit)[position];
    }
    for (int32_t p = 0; p < ImageCubeMeasurement::NUM_CUBE_POSITIONS; ++p)
    {
        const ZEL_Wavelength_Packet& litPacket = cube.m_MeasImages[p];
        const ZEL_Wavelength_Packet& unlitPacket = cube.m_LampOffImages[p];
        // Frames already in the cube count too: a packet with room for 4 that holds 2 takes 2
        // more, and a file with 3 for it is refused.
        if (litPacket.m_NumRawFrameImages + lit[p] > litPacket.m_MaxRawFrameImages ||
            unlitPacket.m_NumRawFrameImages + unlit[p] > unlitPacket.m_MaxRawFrameImages)
            throw STATUS_BOOM_BAD_INDEX;
    }
}

void MeasRecalculate::InjectFile(FileVolume volume, const QString& fileName)
{
    const QByteArray bytes = FileManager::Instance()->GetFile(volume, fileName);
    uint16_t width = 0;
    uint16_t height = 0;
    CameraManager::Instance()->GetCurrentRawImageSize(&width, &height);
    ImageCubeMeasurement& cube = ImageCubeHandler::Instance()->m_ImageCubeMeas;
    // Must come before the injection: a file with one bad frame, or one too many, is then refused
    // before any frame is added.
    CheckRawCubeFile(bytes, width, height, cube);
    cube.InjectData(bytes);
}
