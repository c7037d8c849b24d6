/*
 * Runs one measurement as a walk of the filter wheel, from the checks before the start to the
 * status that ends it. Trigger and StartProcess check the instrument, reset the data set and the
 * shared image cube for a mask, and queue the operation. Exec takes the surface map frames, asks
 * for the first filter and then waits in m_EventLoop, while each motor report makes
 * OnDoNextAcquisition take frames, start their pipeline and ask for the next filter. The walk ends
 * in HandleCompleted, which waits for the pipelines, rests the hardware, judges the results and
 * closes the loop with the status that Exec throws unless it is STATUS_OK. The abort and shake
 * flags are only set by their callers and are acted on at fixed points of this path.
 */
#include "Measure.h"

#include "CalDataManager.h"
#include "GlossManager.h"
#include "ImageCubeHandler.h"

#include "base/Access.h"
#include "base/DataManager.h"
#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "base/Singleton.h"
#include "base/SystemClock.h"
#include "camera/CameraManager.h"
#include "camera/SliderManager.h"
#include "colour/ICCE_Manager.h"
#include "factory/FactoryDataManager.h"
#include "image/ImageFiles.h"
#include "instrument/AccelerometerManager.h"
#include "instrument/HeaterManager.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/MotorManager.h"
#include "instrument/OdometerManager.h"

#include <QElapsedTimer>

#include <algorithm>
#include <limits>
#include <vector>

namespace
{
LazySingleton<Measure> s_Instance;

// The lit normal-map frames and the frame averager: used by one execution at
// a time, on the operation thread. The frame is built on first use: its size
// comes from the parameters, which must not be read before main.
CameraRawFrame& NormalMapFrame()
{
    static CameraRawFrame g_Frame;
    return g_Frame;
}
// One 16-bit sum per pixel. The constructor sizes it from the camera parameters and AverageFrames
// enlarges it when a frame turns out larger; it is not made smaller again.
std::vector<uint16_t> g_PixelAverager;

int32_t Param(const char* name)
{
    return ParamManager::Instance()->GetInt(QLatin1String(name));
}

// Keeps the low eight bits of the status and adds no leading zero, so a value of 5 is logged as 5.
QString Hex(STATUS_T status)
{
    return QString::number(static_cast<uint8_t>(status), 16);
}

// Seconds as unsigned 32-bit microseconds, clamped before the conversion.
uint32_t SecondsToUs(double seconds)
{
    const double us = seconds * 1000000.0;
    // Written as a negated comparison so that NaN takes this branch too. Zero, negative and NaN
    // give 0, as converting the last two to an unsigned integer is undefined.
    if (!(us > 0.0))
        return 0;
    // The limit is 4294967295 us, about 4295 seconds. Below it the fraction of a microsecond is
    // dropped: 0.25 s gives 250000.
    if (us >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(us);
}

// The slider is looked at unless the parameter, a re-execution, a forced
// start, a factory or a master run say otherwise.
bool SliderGateOpen(uint32_t mask)
{
    // All three conditions must hold. A closed gate means that the slider is not read at all, so
    // the caller can neither record a position nor refuse one.
    return Param("DISABLESLIDERENFORECMENT") == 0 &&
           (mask & (ProcessMask::CAL_FACTORY | ProcessMask::FORCE | ProcessMask::REEXECUTE)) == 0 &&
           (mask & ProcessMask::CAL_MASTER) == 0;
}

// The operations that work on the image cube or move the wheel; scripts
// (diagnostics, analytics, self test) start measurements of their own.
constexpr OperationId CUBE_OR_WHEEL_OPERATIONS[] = {
    OP_MOTOR_LEARN, OP_MOTOR_SEEK,     OP_MOTOR_HOME, OP_CAMERA_CALIBRATE, OP_FACTORY_LEARN,    OP_MEAS,
    OP_CAL_WHITE,   OP_CAL_SIDESENSOR, OP_CAL_BLACK,  OP_CAL_PLAQUE,       OP_MEAS_RECALCULATE,
};
} // namespace

// A null frame asks for the position alone. The frame is fetched after the position has been
// determined, because that step is what looks at the slider.
eSliderPosition Measure::DetermineSliderPosition(CameraRawFrame* frame)
{
    SliderManager* slider = SliderManager::Instance();
    const eSliderPosition position = slider->DetermineSliderPosition();
    if (frame != nullptr)
        slider->GetLatestSliderRawFrame(frame);
    return position;
}

Measure* Measure::Instance()
{
    return s_Instance.Get(
        []
        {
            Measure* measure = new Measure;
            // The slots must run on the thread that executes Exec, where its event loop delivers
            // them. The object has no parent, which moveToThread requires, and m_EventLoop is its
            // child and so moves with it.
            if (OperatorTask* runner = OperatorTask::Existing())
                measure->moveToThread(runner);
            return measure;
        });
}

Measure* Measure::Existing()
{
    return s_Instance.Existing();
}

Measure::Measure(QObject* parent)
    : XObject(parent), m_ProcessMask(ProcessMask::STEPS), m_OperationId(OP_MEAS), m_EventLoop(this),
      m_DevFileOutput(FileNames::PathInVolume(fvDEV, QStringLiteral("meascube.bin")))
{
    // A negative parameter is clamped to 0 before the cast, since as size_t it would become an
    // enormous count.
    const size_t cells = static_cast<size_t>(std::max(0, Param("MAXCAMERAWIDTH"))) *
                         static_cast<size_t>(std::max(0, Param("MAXCAMERAHEIGHT")));
    // Enlarged only, because derived classes run this constructor too and share the one buffer.
    if (g_PixelAverager.size() < cells)
        g_PixelAverager.resize(cells);
    // Queued so that the slot runs only after ReExec has entered the event loop. A direct call
    // would end in exit() before exec() had begun; that exit would be lost and exec() would wait
    // without end.
    connect(this, &Measure::GotoWaitForProcessingToComplete, this, &Measure::OnWaitingForProcessingToComplete,
            Qt::QueuedConnection);
    try
    {
        connect(AccelerometerManager::Instance(), &AccelerometerManager::ShakeDetected, this,
                &Measure::OnShakeDetected);
    }
    catch (STATUS_T)
    {
        // Without an accelerometer no shake is ever reported.
    }
}

void Measure::RefuseWhileCubeBusy()
{
    // Without an operation thread nothing can be in progress, so the check passes. The list holds
    // OP_MEAS as well, so a running measurement also refuses a new one.
    if (OperatorTask* runner = OperatorTask::Existing())
    {
        for (OperationId id : CUBE_OR_WHEEL_OPERATIONS)
        {
            if (runner->IsOperationInProgress(id))
                throw STATUS_OP_IN_PROGRESS;
        }
    }
}

void Measure_Exec(uint32_t detail)
{
    // Calibrations have operations of their own. The mask is refused before Instance() is called,
    // so no object is built for it.
    if (ProcessMask::IsCalibration(detail))
        throw STATUS_BAD_INCOMING_DATA;
    Measure::Instance()->Exec(detail);
}

// ---- Start, validation and queries ----

void Measure::Trigger(eTrigger eThisTrigger, uint32_t options)
{
    QElapsedTimer timer;
    timer.start();
    if (GetProgress() == STATUS_OP_PENDING)
        throw STATUS_OP_IN_PROGRESS;
    // The cube and the wheel are shared: no start while another of their
    // operations runs, and no homing under it either.
    RefuseWhileCubeBusy();
    if (DataManager::Instance()->SystemStatus() != STATUS_OK)
        throw STATUS_SYSTEM_ERROR;
    if (!HeaterManager::Instance()->InTolerance())
        throw STATUS_HEATER_CONTROL_FAILURE;
    // A shake before the start costs one homing and the measurement goes on. A shake during the
    // run is kept in m_ShakenFlag instead and fails the measurement in HandleCompleted.
    if (AccelerometerManager::Instance()->GetAndResetShake())
    {
        Debug(QStringLiteral("Trigger, shake happened, going home"), INFO_INT);
        MotorManager::Instance()->Home();
    }
    // The trigger is carried inside the mask from here on. That is why SetTrigger below reads it
    // back from the mask rather than taking the argument.
    const uint32_t mask = UpdateMaskForTrigger(options, eThisTrigger);
    Debug(QStringLiteral("-------Time to get past UpdateMaskForTrigger %1").arg(timer.elapsed()), DEBUG_INT);
    ResetMeasDataSet(mask);
    Debug(QStringLiteral("-------Time to get past ResetMeasDataSet %1").arg(timer.elapsed()), DEBUG_INT);
    m_MeasDataSet.m_MeasConfig.SetTrigger(GetTriggerFromMask(mask));
    Debug(QStringLiteral("-------Time to get past SetTrigger %1").arg(timer.elapsed()), DEBUG_INT);
    StartProcess(mask);
    Debug(QStringLiteral("-------Time to get past StartProcess %1").arg(timer.elapsed()), DEBUG_INT);
}

void Measure::StartProcess(uint32_t processMask)
{
    // Cleared before the operation is queued and not again in Exec, so an abort asked for between
    // OpStart and the first frame still takes effect.
    m_AbortFlag.store(false);
    // The checks may take a step out of the mask, so the operation is started with the returned
    // one. An exception here leaves the operation unstarted.
    const uint32_t mask = ValidateState(processMask);
    OperatorTask::Instance()->OpStart(m_OperationId, mask);
}

uint32_t Measure::ValidateState(uint32_t processMask)
{
    // The calibration is verified for every mask, even when the slider gate is closed and the
    // position is not looked at.
    CalDataManager::Instance()->VerifyCal();
    if (!SliderGateOpen(processMask))
        return processMask;
    const eSliderPosition position =
        DetermineSliderPosition(&ImageCubeHandler::Instance()->m_PreCheckRawFrame);
    m_MeasDataSet.m_MeasConfig.m_eSliderPosition = position;
    if (position == eSliderPositionCal)
    {
        // The plaque fills the window: there is no sample light on the side sensors to remove.
        processMask &= ~ProcessMask::STEP_FOVSS;
        // The data set and the handler were reset with the mask that still had the step, so both
        // are reset again with the reduced one. The position is written after the reset so that it
        // stands in the set that is used.
        ResetMeasDataSet(processMask);
        m_MeasDataSet.m_MeasConfig.m_eSliderPosition = eSliderPositionCal;
    }
    else if (position == eSliderPositionOther)
    {
        throw STATUS_SLIDER_WRONG_POSITION;
    }
    return processMask;
}

// Stricter than ValidateState: exactly one position is accepted and the mask is left alone. The
// position found is recorded before the comparison, so it can still be read after
// STATUS_SLIDER_WRONG_POSITION.
void Measure::ValidatePosition(uint32_t processMask, eSliderPosition desiredPosition)
{
    if (!SliderGateOpen(processMask))
        return;
    const eSliderPosition position =
        DetermineSliderPosition(&ImageCubeHandler::Instance()->m_PreCheckRawFrame);
    m_MeasDataSet.m_MeasConfig.m_eSliderPosition = position;
    if (position != desiredPosition)
        throw STATUS_SLIDER_WRONG_POSITION;
}

// Only raises the flag. The walk reads it when the motor reports, ReExec before each position, and
// HandleCompleted before it waits, so an exposure that has begun runs to its end.
void Measure::Abort()
{
    m_AbortFlag.store(true);
}

STATUS_T Measure::GetStatus()
{
    return OperatorTask::Instance()->GetStatus(m_OperationId);
}

STATUS_T Measure::GetProgress()
{
    return OperatorTask::Instance()->GetTrigger(m_OperationId);
}

CalcDataSet Measure::GetResults()
{
    // Returned by value, but the m_pImageCubeHandler inside still points to the shared handler.
    // The cube seen through the copy is therefore the live one and changes with the next
    // measurement.
    return m_MeasDataSet;
}

// Must run before StartProcess: Exec fills the cube but does not clear it, so frames of the
// previous measurement would stay in the packets. The data set and the handler get the same mask
// here.
void Measure::ResetMeasDataSet(uint32_t processMask)
{
    m_MeasDataSet.Reset(processMask);
    ImageCubeHandler* handler = ImageCubeHandler::Instance();
    m_MeasDataSet.m_pImageCubeHandler = handler;
    handler->UpdateApertureIfDirty();
    handler->ClearCubeMeas();
    handler->m_ProcessMask = processMask;
    m_bPreCheckAdvancedMeasPerformed = false;
}

// The answer comes from m_ProcessMask, which Exec sets. Before the first run it is the
// ProcessMask::STEPS of the constructor.
bool Measure::WasMeasurementCalWhite() const
{
    return (m_ProcessMask & ProcessMask::CAL_WHITE) != 0;
}

bool Measure::WasMeasurementCalSideSensor() const
{
    return (m_ProcessMask & ProcessMask::CAL_SIDE_SENSOR) != 0;
}

bool Measure::WasMeasurementCalBlack() const
{
    return (m_ProcessMask & ProcessMask::CAL_BLACK) != 0;
}

bool Measure::WasMeasurementMeasurement() const
{
    return !WasMeasurementCalWhite() && !WasMeasurementCalBlack();
}

void Measure::OnShakeDetected()
{
    Debug(QStringLiteral("Shake was detected...flag it"), DEBUG_INT);
    // The walk is not stopped. Exec clears the flag at its start, and HandleCompleted turns it
    // into STATUS_INSTRUMENT_SHAKE_ERROR once the frames are done.
    m_ShakenFlag.store(true);
}

uint32_t Measure::UpdateMaskForTrigger(uint32_t processMask, eTrigger eThisTrigger)
{
    // The leading :: selects the free function. Without it the method would call itself without
    // end; the same holds for GetTriggerFromMask below.
    return ::UpdateMaskForTrigger(processMask, eThisTrigger);
}

eTrigger Measure::GetTriggerFromMask(uint32_t processMask)
{
    return static_cast<eTrigger>(::GetTriggerFromMask(processMask));
}

// ---- The walk ----

void Measure::SleepMs(int64_t ms)
{
    // Zero and negative times return at once. The walk relies on this when the lamp needs longer
    // than the motor and its difference goes below zero.
    if (ms > 0)
        SystemClock::SleepInstrumentUs(ms * 1000);
}

void Measure::SleepUs(int64_t us)
{
    if (us > 0)
        SystemClock::SleepInstrumentUs(us);
}

// Sleeps only for what is left of the settling time, given how long the lamp has already been on.
// The two arguments differ in unit: with 50000 us wanted and 30 ms on, it sleeps 20000 us; with 60
// ms on, it does not sleep.
void Measure::Stabilise(int64_t stabilisationUs, int64_t onTimeMs)
{
    const int64_t onUs = onTimeMs * 1000;
    if (onUs < stabilisationUs)
    {
        Debug(QStringLiteral("Stabilization time %1, lamp on time %2, Stabalizing for %3 us")
                  .arg(stabilisationUs)
                  .arg(onUs)
                  .arg(stabilisationUs - onUs),
              DEBUG_INT);
        SleepUs(stabilisationUs - onUs);
    }
}

void Measure::ConnectMotor()
{
    MotorManager* motor = MotorManager::Instance();
    // The two connections form the loop of the walk: a move is asked for, the motor reports, the
    // next acquisition runs and asks again. They are unique because a doubled one would call the
    // slot twice for one move and advance the filter index twice.
    connect(motor, &MotorManager::MoveMotorAsyncComplete, this, &Measure::OnDoNextAcquisition,
            Qt::UniqueConnection);
    connect(this, &Measure::MoveMotorToFilter, motor, &MotorManager::OnMoveMotorToFilterAsync,
            Qt::UniqueConnection);
}

void Measure::DisconnectMotor()
{
    MotorManager* motor = MotorManager::Instance();
    disconnect(motor, &MotorManager::MoveMotorAsyncComplete, this, &Measure::OnDoNextAcquisition);
    disconnect(this, &Measure::MoveMotorToFilter, motor, &MotorManager::OnMoveMotorToFilterAsync);
}

void Measure::Exec(uint32_t processMask)
{
    Debug(QStringLiteral("Performing exec routine with processMask %1").arg(processMask), DEBUG_INT);
    m_ShakenFlag.store(false);
    m_processedCompletely = false;
    m_pMeasWheelOrder = measWheelOrder;
    m_CurrentFilterIndex = 0;
    m_ProcessMask = processMask;

    QVector<eFilterWheel> filters;
    for (int32_t i = 0; i < NUM_MEAS_WHEEL_POSITIONS; ++i)
    {
        // The bias position is walked like the others, but it is no measured filter and has no
        // result of its own, so the handler is not told of it.
        if (m_pMeasWheelOrder[i] != eFilterWheelBIAS)
            filters.append(m_pMeasWheelOrder[i]);
    }
    ImageCubeHandler* handler = ImageCubeHandler::Instance();
    handler->SetFiltersBeingMeasured(filters);

    // A re-execution works on the frames already in the cube: the motor is not connected and no
    // frame is taken.
    if ((processMask & ProcessMask::REEXECUTE) != 0)
    {
        ReExec(processMask);
        return;
    }
    try
    {
        PerformNormalMapAcquisition();
    }
    catch (...)
    {
        // No walk and no completion follow: the lamps go dark here.
        ResetHardware();
        throw;
    }
    PerformAdvMeasCheck();
    ConnectMotor();
    // Stored in the cube before the first move to a filter. The surface map step of this class has
    // left the wheel at eFilterWheelHOME by then.
    handler->m_ImageCubeMeas.m_GlossCounts = GlossManager::Instance()->MeasureGlossMeasCount();
    emit MoveMotorToFilter(m_pMeasWheelOrder[0]);
    // Blocks here while the slots do the work. OnCloseEventLoop passes the final status as the
    // exit code, and throwing it is how the operation learns that the measurement failed.
    const STATUS_T status = static_cast<STATUS_T>(m_EventLoop.exec());
    if (status != STATUS_OK)
        throw status;
}

void Measure::ReExec(uint32_t processMask)
{
    Debug(QStringLiteral("Performing ReExec routine with processMask %1").arg(processMask), DEBUG_INT);
    // FORCE goes into the mask of the data set only. The handler and the pipelines get the mask as
    // it was passed in.
    m_MeasDataSet.m_ProcessMask = processMask | ProcessMask::FORCE;
    ImageCubeHandler* handler = ImageCubeHandler::Instance();
    handler->m_ProcessMask = processMask;
    // Each position once: its pipeline works on every frame the packet holds.
    for (int32_t p = 0; p < ImageCubeMeasurement::NUM_CUBE_POSITIONS; ++p)
    {
        if (m_AbortFlag.load())
        {
            HandleAbort();
            return;
        }
        if (!handler->m_ImageCubeMeas.m_MeasImages[p].IsWavelengthInUse())
            continue;
        // The aperture average is left out here because it is a second pass, begun by
        // WaitForProcessingToComplete only after the pipelines of all positions have finished.
        handler->ProcessFramesInFilter(static_cast<eFilterWheel>(p),
                                       processMask & ~ProcessMask::STEP_APERTURE_AVERAGE);
    }
    if (m_AbortFlag.load())
    {
        HandleAbort();
        return;
    }
    Debug(QStringLiteral("Emitting to wait for processing to complete"), DEBUG_INT);
    emit GotoWaitForProcessingToComplete();
    Debug(QStringLiteral("Emitted to wait for processing to complete"), DEBUG_INT);
    const STATUS_T status = static_cast<STATUS_T>(m_EventLoop.exec());
    if (status != STATUS_OK)
        throw status;
    if (m_AbortFlag.load())
        HandleAbort();
}

void Measure::OnDoNextAcquisition(STATUS_T status)
{
    // A report that comes after the completion, failed or not, changes nothing.
    if (!m_EventLoop.isRunning() || m_pMeasWheelOrder == nullptr ||
        m_CurrentFilterIndex >= static_cast<uint32_t>(NUM_MEAS_WHEEL_POSITIONS))
        return;
    if (status != STATUS_OK)
    {
        HandleCompleted(status);
        return;
    }
    if (m_AbortFlag.load())
    {
        HandleAbort();
        return;
    }
    STATUS_T failure = STATUS_OK;
    bool last = false;
    try
    {
        const eFilterWheel position = m_pMeasWheelOrder[m_CurrentFilterIndex];
        const int32_t stab = Param("MEASMOTORSTABILIZATION");
        ImageCubeHandler* handler = ImageCubeHandler::Instance();
        if (position == eFilterWheelBIAS)
        {
            if (stab != 0)
                SleepMs(stab);
            AverageBiasFrames(static_cast<uint32_t>(Param("BIASFRAMESTOAVERAGE")), &m_Frame);
            // Handed over, not copied: the next grab fills m_Frame anew.
            handler->TakeRawFrame(m_Frame, eFilterWheelBIAS);
        }
        else
        {
            const FactoryDataManager* factory = FactoryDataManager::Instance();
            const double lampStabilisation = factory->GetLampStabilization(position);
            // The lamp time is taken off because Stabilise waits it out again once the lamp is
            // lit. With 200 ms for the motor and 0.05 s for the lamp it sleeps 150 ms here and up
            // to 50 ms there, so the wheel still rests for 200 ms before the exposure.
            if (stab != 0)
                SleepMs(static_cast<int64_t>(stab - 1000.0 * lampStabilisation));
            // The lit frame goes to the cube first and the unlit one second, each with its own
            // exposure time. The pipeline is started only when both are in the packet, since it
            // works on the frames it finds there.
            AverageFrames(GetNumberOfFramesToAverage(), factory->GetMeasExposure(position), position, true,
                          lampStabilisation, &m_Frame);
            handler->TakeRawFrame(m_Frame, position);
            AverageFrames(GetNumberOfFramesToAverage(), factory->GetLampOffExposure(position), position,
                          false, lampStabilisation, &m_Frame);
            handler->TakeRawFrame(m_Frame, position);
            handler->ProcessFramesInFilter(position, m_ProcessMask & ~ProcessMask::STEP_APERTURE_AVERAGE);
        }
        // Advanced before the next move is asked for, so that its report finds the new position.
        // After the last filter the index equals NUM_MEAS_WHEEL_POSITIONS, which makes the check
        // at the top drop late reports.
        ++m_CurrentFilterIndex;
        if (m_CurrentFilterIndex < static_cast<uint32_t>(NUM_MEAS_WHEEL_POSITIONS))
            emit MoveMotorToFilter(m_pMeasWheelOrder[m_CurrentFilterIndex]);
        else
            last = true;
    }
    catch (STATUS_T thrown)
    {
        failure = thrown;
    }
    catch (...)
    {
        // Nothing may leave a slot of the event loop.
        failure = STATUS_CPP_EXCEPTION;
    }
    // Completion is called outside the try block. An exception from HandleCompleted would
    // otherwise be caught above and lead to a second completion.
    if (failure != STATUS_OK)
        HandleCompleted(failure);
    else if (last)
        HandleCompleted(STATUS_OK);
}

void Measure::AverageBiasFrames(uint32_t averageCount, CameraRawFrame* frame)
{
    // A bias frame is an exposure of 0.001 s with the lamps off. The second 0.001 is the lamp
    // time, which has no effect without light.
    AverageFrames(averageCount, 0.001, eFilterWheelBIAS, false, 0.001, frame);
}

void Measure::AverageFrames(uint32_t averageCount, double exposureTime, eFilterWheel filter, bool lightsOn,
                            double lampStabilizationTime, CameraRawFrame* frame)
{
    // The move comes before the check of the count, so a count of 0 still places the wheel but
    // leaves the frame untouched.
    MotorManager::Instance()->MoveMotorToFilterSync(filter);
    if (averageCount == 0)
        return;
    const bool averaging = averageCount >= 2;
    if (averaging)
    {
        const size_t pixels = static_cast<size_t>(frame->m_Width) * frame->m_Height;
        if (g_PixelAverager.size() < pixels)
            g_PixelAverager.resize(pixels);
        // The whole buffer is cleared, not just this frame's pixels, since it may be larger and
        // hold sums from an earlier run.
        std::fill(g_PixelAverager.begin(), g_PixelAverager.end(), 0);
    }
    // Lets the lamps rest between averaged lit exposures. A single frame or unlit frames need no
    // such pause, and the parameter is then not read.
    const int32_t offWait = averaging && lightsOn ? Param("LAMPOFFAVERAGINGSTABILIZATIONTIMEMS") : 0;
    for (uint32_t n = 0; n < averageCount; ++n)
    {
        if (lightsOn)
            GrabImageWithLightsOn(exposureTime, lampStabilizationTime, filter, frame);
        else
            GrabImageWithLightsOff(exposureTime, filter, frame);
        if (!averaging)
            continue;
        const size_t pixels = static_cast<size_t>(frame->m_Width) * frame->m_Height;
        // Checked again after the grab because the frame may have had no size, or another one,
        // before it. The added cells start at 0, as the cleared ones did.
        if (g_PixelAverager.size() < pixels)
            g_PixelAverager.resize(pixels, 0);
        // With 12-bit pixels, at most 4095, ten frames sum to 40950. Sixteen give 65520 and still
        // fit in 16 bits; seventeen could reach 69615 and would wrap.
        const uint16_t* data = frame->GetImageData();
        // 16-bit sums wrap as the cells do; 12-bit pixels never reach it for 10 frames.
        for (size_t i = 0; i < pixels; ++i)
            g_PixelAverager[i] = static_cast<uint16_t>(g_PixelAverager[i] + data[i]);
        if (lightsOn)
            SleepMs(offWait);
    }
    if (averaging)
    {
        const size_t pixels = static_cast<size_t>(frame->m_Width) * frame->m_Height;
        uint16_t* data = frame->GetImageData();
        // The mean overwrites the last frame grabbed, whose other fields stay. The division drops
        // the remainder: a sum of 1003 over 4 frames gives 250.
        for (size_t i = 0; i < pixels; ++i)
            data[i] = static_cast<uint16_t>(g_PixelAverager[i] / averageCount);
    }
}

void Measure::GrabImageWithLightsOn(double exposureTime, double lampStabilizationTime, eFilterWheel filter,
                                    CameraRawFrame* frame)
{
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    // Returns how long the lamps have been on, in milliseconds, so Stabilise waits only for the
    // rest.
    const int64_t onTime = lamps->SetIlluminatorsForMeasurement(true, filter);
    Stabilise(SecondsToUs(lampStabilizationTime), onTime);
    CameraManager* camera = CameraManager::Instance();
    camera->PrepareCameraForMeas();
    camera->GetRawFullFrame(exposureTime, frame, filter);
    // The lamps go dark straight after the exposure. If the grab throws, this line is skipped and
    // ResetHardware, called from HandleCompleted, turns them off instead.
    lamps->SetIlluminatorsForMeasurement(false, eFilterWheelOPEN);
    frame->m_eImageType = eImageTypeRaw;
    frame->m_Temp = m_MeasDataSet.m_MeasVitals.m_InstrumentTemperature;
}

void Measure::GrabImageWithLightsOff(double exposureTime, eFilterWheel filter, CameraRawFrame* frame)
{
    IlluminatorManager::Instance()->SetIlluminatorsForMeasurement(false, eFilterWheelOPEN);
    CameraManager* camera = CameraManager::Instance();
    camera->PrepareCameraForMeas();
    camera->GetRawFullFrame(exposureTime, frame, filter);
    frame->m_eImageType = eImageTypeRaw;
    frame->m_Temp = m_MeasDataSet.m_MeasVitals.m_InstrumentTemperature;
}

uint32_t Measure::GetNumberOfFramesToAverage()
{
    return static_cast<uint32_t>(Param("MEASFRAMESTOAVERAGE"));
}

double Measure::GetNormalMapFactor(uint32_t normalMapImage)
{
    // Only the images 0 to 2 have a stored factor. A higher index gets 1.0, which leaves its
    // values unscaled.
    if (normalMapImage > 2)
        return 1.0;
    return ImageCubeHandler::Instance()->m_ImageCubeMeas.m_NormalMapFactors[normalMapImage];
}

// Takes one dark frame and then one lit frame per illuminator. For each pixel of the 12 mm box it
// subtracts dark from lit, weighs the colours into one luminance and divides by the illuminator's
// factor. An exception leaves the lamps to Exec, which resets the hardware.
void Measure::PerformNormalMapAcquisition()
{
    MotorManager::Instance()->MoveMotorToFilterSync(eFilterWheelHOME);
    const FactoryDataManager* factory = FactoryDataManager::Instance();
    const int64_t stabilisation = SecondsToUs(factory->GetLampOffExposure(eFilterWheelOPEN));
    // The exposure the live preview runs with.
    const double exposure = CameraManager::Instance()->GetPreviewExposure();
    ImageCubeMeasurement& cube = ImageCubeHandler::Instance()->m_ImageCubeMeas;
    // Without an aperture both stay empty. An empty QRect has right at -1 and left at 0, so the
    // images come out 0 by 0 and no pixel is calculated.
    QRect box;
    PixelsInROI_Grayscale_Vector list;
    if (cube.m_pAperture != nullptr)
    {
        box = cube.m_pAperture->Get12mmBoxGrayscale();
        list = cube.m_pAperture->GetROI_12mmBoxGrayscale();
    }
    const double temperature = m_MeasDataSet.m_MeasVitals.m_InstrumentTemperature;

    CameraManager* camera = CameraManager::Instance();
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    camera->PrepareCameraForSurfaceMap();
    lamps->SetIlluminatorsForSurfaceMap(false, eIlluminatorAll);
    camera->GetRawFullFrame(exposure, &m_Frame, eFilterWheelOPEN);
    // A reference to m_Frame, not a copy, so nothing may grab into m_Frame until the loop is over.
    // The lit frames have a buffer of their own for this reason.
    const CameraRawFrame& dark = m_Frame;

    for (int32_t k = 0; k < NUM_ILLUMINATORS; ++k)
    {
        Debug(QStringLiteral("Getting image for surface map %1").arg(k), DEBUG_INT);
        const int64_t onTime = lamps->SetIlluminatorsForSurfaceMap(true, static_cast<eIlluminator>(k));
        Stabilise(stabilisation, onTime);
        CameraRawFrame& lit = NormalMapFrame();
        camera->GetRawFullFrame(exposure, &lit, eFilterWheelOPEN);
        // Turned off before the next round, so that each image is lit by one illuminator alone.
        lamps->SetIlluminatorsForMeasurement(false, eFilterWheelOPEN);
        lit.m_Temp = temperature;
        lit.m_eImageType = eImageTypeRaw;

        CompChainImage& image = cube.m_NormalMapImages[k];
        // QRect counts its right and bottom edges as inside, hence the added 1: left 10 and right
        // 19 are 10 columns.
        image.m_Width = static_cast<uint32_t>(std::max(0, box.right() - box.left() + 1));
        image.m_Height = static_cast<uint32_t>(std::max(0, box.bottom() - box.top() + 1));
        image.m_eImageType = eImageColorimetricData;
        image.m_Temp = temperature;

        const double factor = GetNormalMapFactor(static_cast<uint32_t>(k));
        // Tested before any pixel is divided by it. The exception ends the measurement before the
        // walk begins.
        if (factor == 0.0)
        {
            Debug(QStringLiteral("Normal Map factor is 0, can't compute"), INFO_INT);
            throw STATUS_BOOM_DIV_BY_0;
        }
        Debug(QStringLiteral("Calculating Y data per pixel"), DEBUG_INT);
        const int64_t litSize = static_cast<int64_t>(lit.m_Width) * lit.m_Height;
        const int64_t darkSize = static_cast<int64_t>(dark.m_Width) * dark.m_Height;
        const uint16_t* litData = lit.GetImageData();
        const uint16_t* darkData = dark.GetImageData();
        // Limited by both the pixel list and the size of the image, so neither is indexed past its
        // end if they disagree.
        const int64_t count =
            std::min<int64_t>(list.size(), static_cast<int64_t>(image.m_Width) * image.m_Height);
        for (int64_t i = 0; i < count; ++i)
        {
            // The list counts pixels of a grid with half the camera's width, while b is the first
            // pixel of a two by two colour cell. In a frame 8 pixels wide, b = 18 stands for the
            // cell 18, 19, 26 and 27.
            const int64_t b =
                ConvertGrayScaleIndexToBayerIndex(static_cast<int32_t>(lit.m_Width / 2), list[i]);
            // The last pixel of the cell, b + width + 1, must lie inside both frames. In an 8 by 8
            // frame b = 54 reaches 63 and passes, while 55 reaches 64 and does not. A pixel left
            // out is stored as 0.0, so the later ones keep their index.
            if (b < 0 || b + lit.m_Width + 1 >= litSize || b + dark.m_Width + 1 >= darkSize)
            {
                Debug(QStringLiteral("Roi at pixel %1 is %2, which is too big, which is bayer index %3")
                          .arg(i)
                          .arg(list[i])
                          .arg(b),
                      INFO_INT);
                image.SetImageData(static_cast<uint32_t>(i), 0.0);
                continue;
            }
            // The difference is signed, so noise that makes the dark pixel brighter gives a small
            // negative value: 100 less 103 is -3.
            auto d = [&](int64_t litIndex, int64_t darkIndex)
            { return static_cast<double>(int32_t(litData[litIndex]) - int32_t(darkData[darkIndex])); };
            const double g1 = d(b, b);
            const double r = d(b + 1, b + 1);
            const double blue = d(b + lit.m_Width, b + dark.m_Width);
            const double g2 = d(b + lit.m_Width + 1, b + dark.m_Width + 1);
            // The two greens are averaged first, and the three weights add up to 1. A difference
            // of 100 in all four pixels gives y = 100, which a factor of 2 turns into 50.
            const double y =
                0.212672851405623 * r + 0.715152155287818 * (g1 + g2) * 0.5 + 0.07217499330656 * blue;
            image.SetImageData(static_cast<uint32_t>(i), y / factor);
        }
    }
    if (Param("OUTPUTNORMALMAPDATA") == 1)
    {
        QByteArray bytes;
        ConvertNormalMapImagesToManagedFrameImages(cube.m_NormalMapImages, bytes);
        FileManager::Instance()->SaveFile(fvDEV, QStringLiteral("normal_map_frames.y.bin"), bytes,
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
}

// ---- Completion ----

void Measure::HandleAbort()
{
    HandleCompleted(STATUS_OP_ABORTED);
}

void Measure::OnWaitingForProcessingToComplete()
{
    Debug(QStringLiteral("On Waiting for process to complete"), DEBUG_INT);
    if (m_AbortFlag.load())
        HandleAbort();
    else
        HandleCompleted(WaitForProcessingToComplete());
}

// Waits for the pipelines of the filters, then starts the aperture average and waits for that.
// After a re-execution it is called twice, from the queued slot and from HandleCompleted;
// m_processedCompletely keeps the second call from averaging again. If the first wait fails, the
// average is skipped.
STATUS_T Measure::WaitForProcessingToComplete()
{
    ImageCubeHandler* handler = ImageCubeHandler::Instance();
    STATUS_T status = handler->WaitForProcessingCubeToComplete();
    if (status == STATUS_OK && !m_processedCompletely &&
        (m_ProcessMask & ProcessMask::STEP_APERTURE_AVERAGE) != 0)
    {
        Debug(QStringLiteral("need to average ROI pixels"), DEBUG_INT);
        try
        {
            // Only the packets that hold frames: a pipeline refuses an empty one.
            for (int32_t p = 0; p <= eFilterWheel700; ++p)
            {
                if (handler->m_ImageCubeMeas.m_MeasImages[p].IsWavelengthInUse())
                    handler->ProcessFramesInFilter(static_cast<eFilterWheel>(p),
                                                   ProcessMask::STEP_APERTURE_AVERAGE);
            }
            status = handler->WaitForProcessingCubeToComplete();
        }
        catch (STATUS_T thrown)
        {
            status = thrown;
        }
    }
    m_processedCompletely = true;
    return status;
}

// Each step is tried even if the one before failed, so a lamp error does not keep the wheel from
// going home. The last failure is returned; the callers here ignore it, and the status of the
// measurement stays what it was.
STATUS_T Measure::ResetHardware()
{
    STATUS_T result = STATUS_OK;
    try
    {
        IlluminatorManager::Instance()->SetIlluminatorsForMeasurement(false, eFilterWheelOPEN);
    }
    catch (STATUS_T status)
    {
        result = status;
    }
    MotorManager* motor = MotorManager::Instance();
    // Cut before the wheel goes home, so that a report of that move cannot start another
    // acquisition.
    disconnect(motor, &MotorManager::MoveMotorAsyncComplete, this, &Measure::OnDoNextAcquisition);
    try
    {
        motor->MoveMotorToFilterSync(eFilterWheelHOME);
    }
    catch (STATUS_T status)
    {
        result = status;
    }
    disconnect(this, &Measure::MoveMotorToFilter, motor, &MotorManager::OnMoveMotorToFilterAsync);
    return result;
}

// Called at every completion, so failed and aborted measurements are counted as well as good ones.
void Measure::IncrementOdometer()
{
    OdometerManager::Instance()->Add(ODOMETER_MEAS, 1);
}

void Measure::PerformAdvMeasCheck()
{
    Param("DISABLEADVANCEDMEAS");
}

void Measure::DoAdvancedMeasure()
{
    // The mode starts as simple, and each early return below leaves it there. ValidateMeasurement
    // reads it later to decide whether movement counts.
    m_MeasDataSet.m_MeasConfig.m_eMeasModeActual = eMeasurementModeSimple;
    if (Param("DISABLEADVANCEDMEAS") == 1)
        return;
    const Aperture* aperture = ImageCubeHandler::Instance()->m_ImageCubeMeas.m_pAperture;
    // A missing or rectangular aperture, or one narrower than the parameter, stays simple. With a
    // minimum of 8 mm a diameter of 6 is refused, while exactly 8 goes on.
    if (aperture == nullptr || aperture->GetApertureType() == eApertureRect ||
        static_cast<double>(Param("ADVANCEDMEASMINAPERTUREDIAMETERMM")) > aperture->GetDiameter())
        return;
    if (m_MeasDataSet.m_MeasConfig.m_eMeasModeDesired == eMeasurementModeSimple)
        return;
    // Nothing starts the pre-check on the slider frame, so the uniformity
    // always comes from the measured cube.
    ImageCubeHandler* handler = ImageCubeHandler::Instance();
    ICCE_Manager* icce = ICCE_Manager::Instance();
    // The uniformity check needs the standard parameters, and the previous measurement may have
    // left the normal map ones set. The type for the full run is chosen only after the check.
    icce->SetParametersToType(ICCE_Standard);
    handler->RunAdvMeasCheck();
    if (CalcAdvancedMeas::IsUniform(handler->GetAdvancedUniformity()))
        return;
    icce->SetParametersToType(Param("DISABLENORMALMAP") == 0 ? ICCE_NormalMap : ICCE_Standard);
    // The mode is taken from what the run reports, not from what was asked for.
    m_MeasDataSet.m_MeasConfig.m_eMeasModeActual = handler->RunAdvMeas();
}

STATUS_T Measure::ValidateMeasurement(uint32_t processMask)
{
    if ((processMask & ProcessMask::CALIBRATION) == ProcessMask::CALIBRATION)
        return STATUS_OK;
    if (Param("DISABLEMOVEMENTENFORCEMENT") != 0)
        return STATUS_OK;
    QVector<Refls> curves;
    // The curves are not used; only the status that comes with them is wanted.
    STATUS_T status = ImageCubeHandler::Instance()->GetImageCubeRefls(&curves, false);
    // Movement does not fail a measurement that ended in simple mode. Any other status, and
    // movement in the other modes, is passed on.
    if (m_MeasDataSet.m_MeasConfig.m_eMeasModeActual == eMeasurementModeSimple &&
        (status == STATUS_MOVEMENT_WARNING || status == STATUS_MOVEMENT_ERROR))
        status = STATUS_OK;
    return status;
}

void Measure::HandleCompletedMeasDataSet(STATUS_T status)
{
    // A movement warning keeps its results. Any other failure empties the set, so GetResults does
    // not hand out values of a failed measurement.
    if (status != STATUS_OK && status != STATUS_MOVEMENT_WARNING)
    {
        try
        {
            m_MeasDataSet.Reset(m_ProcessMask);
        }
        catch (STATUS_T)
        {
            // The vitals could not be read; the failed set stays as it was.
        }
    }
}

// An empty text means that every result is finite. Otherwise the wavelengths are logged, and the
// exception becomes the status in HandleCompleted, which then resets the data set.
void Measure::CheckResultsFinite(uint32_t processMask)
{
    const QString wavelengths = ImageCubeHandler::Instance()->NonFiniteResults(processMask);
    if (wavelengths.isEmpty())
        return;
    Error(QStringLiteral("Results not finite at %1 nm").arg(wavelengths), STATUS_BAD_INCOMING_DATA, this);
    throw STATUS_BAD_INCOMING_DATA;
}

void Measure::HandleCompleted(STATUS_T status)
{
    Debug(QStringLiteral("Handling completed meas 0x%1").arg(Hex(status)), DEBUG_INT);
    try
    {
        if (m_AbortFlag.load())
        {
            // No second pass, but the started pipelines are waited for: none
            // may outlive the cube the next trigger clears.
            ImageCubeHandler::Instance()->WaitForProcessingCubeToComplete();
            status = STATUS_OP_ABORTED;
        }
        else
        {
            // The pipelines are waited for even when the measurement has already failed. The
            // earlier failure is kept, and the result of the wait counts only if there was none.
            const STATUS_T waited = WaitForProcessingToComplete();
            if (status == STATUS_OK)
                status = waited;
        }
    }
    catch (...)
    {
        if (status == STATUS_OK)
            status = STATUS_CPP_EXCEPTION;
    }
    // The lamps and the wheel are no longer needed once the frames are in, so they are put to rest
    // before the calculation, whatever the status.
    ResetHardware();
    try
    {
        IncrementOdometer();
    }
    catch (STATUS_T)
    {
        // A counter that cannot be written does not change the measurement's status.
    }
    try
    {
        // Thrown only to reach the catch below, which skips the calculation and the checks and
        // keeps the status.
        if (status != STATUS_OK)
            throw status;
        if (m_ShakenFlag.load())
            throw STATUS_INSTRUMENT_SHAKE_ERROR;
        // Runs before the checks because it settles both the final results and the mode on which
        // ValidateMeasurement depends.
        DoAdvancedMeasure();
        // A calibration has checked its own results before storing them.
        if (!ProcessMask::IsCalibration(m_MeasDataSet.m_ProcessMask))
            CheckResultsFinite(m_MeasDataSet.m_ProcessMask);
        // The raw cube is written only with the parameter set, an access level above
        // eAccessFactory and a file path that is not empty.
        if (Param("OUTPUTMEASDATA") == 1 && Access::GetAccess() > eAccessFactory &&
            !m_DevFileOutput.isEmpty())
            ImageCubeHandler::Instance()->m_ImageCubeMeas.SaveRawCubeToFile(m_DevFileOutput);
        status = ValidateMeasurement(m_MeasDataSet.m_ProcessMask);
        Debug(QStringLiteral("Completed processing with status 0x%1").arg(Hex(status)), DEBUG_INT);
    }
    catch (STATUS_T thrown)
    {
        status = thrown;
    }
    HandleCompletedMeasDataSet(status);
    // The structures at rest, their pipelines done: what the process holds
    // beyond these frames is its working memory.
    Debug(QStringLiteral("Frames held: store %1, calibration cubes %2, image cube %3 bytes")
              .arg(FactoryDataManager::Instance()->HeldFrameBytes())
              .arg(CalDataManager::Instance()->HeldFrameBytes())
              .arg(ImageCubeHandler::Instance()->m_ImageCubeMeas.HeldFrameBytes()),
          INFO_INT);
    // Comes last: Exec resumes once the loop has ended, so the data set and the status must be
    // final by then.
    OnCloseEventLoop(status);
}

void Measure::OnCloseEventLoop(STATUS_T status)
{
    Debug(QStringLiteral("Closing the event loop"), DEBUG_INT);
    // The status travels as the loop's exit code and is cast back to STATUS_T where exec()
    // returns.
    m_EventLoop.exit(static_cast<int>(status));
    Debug(QStringLiteral("Event Loop Closed"), DEBUG_INT);
}

// ---- Dirty-plaque test (no sequence runs it) ----

double Measure::GetCrudTolerance()
{
    // A percentage turned into a fraction: 15 gives 0.15. Dividing by 100.0 keeps the decimals
    // that an integer division would drop.
    return Param("CRUDFORGIVINGTHRESHOLD") / 100.0;
}

// The test itself is left out: no sequence runs it and its tolerance
// parameter is not in the table, so it answers that it is not there.
double Measure::GetCrudRatio(eFilterWheel filter)
{
    return 1.0;
}

STATUS_T Measure::DoCrudTest()
{
    return STATUS_OP_INVALID_OPERATION;
}
