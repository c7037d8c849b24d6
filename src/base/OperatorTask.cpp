/*
 * Queues long operations onto one thread and records how each ended. OpStart marks an operation
 * pending under m_Lock and emits a queued signal; the worker with that id runs the executor and
 * answers with SignalOpDone, on which SlotOpDone stores the final status. Pollers read opStatus as
 * often as they like but take a finished opTrigger once. The in-progress flags are atomic, so the
 * checks that refuse a conflicting command read them without the lock. Executors, preview hooks
 * and the builder sit in file-level atomics, apart from the instance.
 */
#include "OperatorTask.h"

#include "Debug.h"
#include "OperatorWorker.h"

#include <QMutexLocker>

#include <memory>
#include <vector>

// Indexed by operation id, so the order must follow OperationId. Names repeat: ids 0 to 2 all list
// as MOTOR, 9 and 14 as MEAS, so a name alone does not identify an operation.
const StringLookupTableItem OperationIdStrings[NUM_OPERATIONS] = {
    {"MOTOR", 0},       {"MOTOR", 1},          {"MOTOR", 2},     {"CAMERA", 3},     {"POWER", 4},
    {"DIAGNOSTICS", 5}, {"ANALYTICS", 6},      {"SELFTEST", 7},  {"FACTORY", 8},    {"MEAS", 9},
    {"CALWHITE", 10},   {"CALSIDESENSOR", 11}, {"CALBLACK", 12}, {"CALPLAQUE", 13}, {"MEAS", 14},
};

const LedBlinkInfo OperatorTask::OperationLED_BlinkingInfo[NUM_OPERATIONS] = {
    {eLED_StateYellow, eLED_ModeBlinking}, // wheel learn
    {eLED_StateYellow, eLED_ModeBlinking}, // wheel seek
    {eLED_StateYellow, eLED_ModeBlinking}, // wheel home
    {eLED_StateYellow, eLED_ModeBlinking}, // camera calibration
    {eLED_StateBlue, eLED_ModePulsing},    // power change
    {eLED_StateGreen, eLED_ModeBlinking},  // diagnostics
    {eLED_StateGreen, eLED_ModeBlinking},  // analytics
    {eLED_StateGreen, eLED_ModeBlinking},  // self test
    {eLED_StateBlue, eLED_ModePulsing},    // factory learn
    {eLED_StateGreen, eLED_ModeBlinking},  // measurement
    {eLED_StateGreen, eLED_ModeBlinking},  // white calibration
    {eLED_StateGreen, eLED_ModeBlinking},  // side-sensor calibration
    {eLED_StateGreen, eLED_ModeBlinking},  // black calibration
    {eLED_StateGreen, eLED_ModeBlinking},  // plaque calibration
    {eLED_StateGreen, eLED_ModeBlinking},  // recalculation
};

namespace
{
// Empty slots are null, which is how OpStart recognises an operation without an executor.
std::atomic<OperationExec> g_operations[NUM_OPERATIONS] = {};
std::atomic<void (*)()> g_threadObjectsBuilder{nullptr};
std::atomic<OperatorTask::PreviewSwitch> g_PreviewPause{nullptr};
std::atomic<OperatorTask::PreviewSwitch> g_PreviewResume{nullptr};

void SwitchPreview(const std::atomic<OperatorTask::PreviewSwitch>& hook)
{
    // Loaded once into a local, so a hook cleared between the test and the call cannot be called
    // as null.
    if (OperatorTask::PreviewSwitch call = hook.load())
        call();
}

template <size_t N> void ThrowIfAnyInProgress(const OperationId (&ids)[N])
{
    // Existing, not Instance: a mere check must not create the task, and without a task nothing
    // can be running.
    const OperatorTask* runner = OperatorTask::Existing();
    if (runner == nullptr)
        return;
    for (OperationId id : ids)
    {
        if (runner->IsOperationInProgress(id))
            throw STATUS_OP_IN_PROGRESS;
    }
}
} // namespace

std::atomic<OperatorTask*> OperatorTask::s_Instance{nullptr};

OperatorTask::OperatorTask(QObject* parent) : TaskThread(parent)
{
    QMutexLocker lock(&m_Lock);
    for (int i = 0; i < NUM_OPERATIONS; ++i)
    {
        opStatus[i] = STATUS_OP_NONE_YET;
        opTrigger[i] = STATUS_OP_NONE_YET;
        opActivated[i] = false;
        opInProgress[i].store(false);
    }
}

OperatorTask* OperatorTask::Instance()
{
    return TaskInstance(s_Instance);
}

OperatorTask* OperatorTask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void OperatorTask::SetExecutor(OperationId id, OperationExec exec)
{
    if (!ValidId(id))
        throw STATUS_BOOM_BAD_INDEX;
    g_operations[id].store(exec);
}

void OperatorTask::SetThreadObjectsBuilder(void (*build)())
{
    g_threadObjectsBuilder.store(build);
}

OperationExec OperatorTask::Executor(OperationId id)
{
    return ValidId(id) ? g_operations[id].load() : nullptr;
}

void OperatorTask::SetPreviewControl(PreviewSwitch pause, PreviewSwitch resume)
{
    g_PreviewPause.store(pause);
    g_PreviewResume.store(resume);
}

void OperatorTask::run()
{
    // Declared outside the two functions given to RunWorker, because the first fills it and the
    // second empties it. The workers are made on this thread, so their queued slots run here one
    // after another.
    std::vector<std::unique_ptr<OperatorWorker>> workers;
    RunWorker(
        [&]
        {
            for (int i = 0; i < NUM_OPERATIONS; ++i)
            {
                workers.push_back(std::make_unique<OperatorWorker>(static_cast<OperationId>(i)));
                // Queued even when a start comes from this very thread: an
                // executor never runs nested inside the OpStart that asked for it.
                connect(this, &OperatorTask::SignalOpStart, workers.back().get(),
                        &OperatorWorker::SlotOpStart, Qt::QueuedConnection);
                connect(workers.back().get(), &OperatorWorker::SignalOpDone, this, &OperatorTask::SlotOpDone);
            }
            if (void (*build)() = g_threadObjectsBuilder.load())
                build();
            DebugLog(QStringLiteral("Operator Thread is Running: %1")
                         .arg(reinterpret_cast<quintptr>(QThread::currentThreadId())),
                     nullptr, false, INFO_INT);
            setPriority(QThread::NormalPriority);
        },
        [&] { workers.clear(); });
}

void OperatorTask::OpStart(OperationId id, uint32_t detail)
{
    // Both refusals come before the lock, so a rejected start changes no state and leaves the
    // preview running.
    if (!ValidId(id))
        throw STATUS_BOOM_BAD_INDEX;
    if (Executor(id) == nullptr)
        throw STATUS_OP_INVALID_OPERATION;
    QMutexLocker lock(&m_Lock);
    // Asked before this start sets its own flag; afterwards the preview would not pause at all.
    // With ids 9 and 10 overlapping, 9 pauses it and 10 finds another operation flagged.
    if (!GetOperationInProgress())
        SwitchPreview(g_PreviewPause);
    opStatus[id] = STATUS_OP_PENDING;
    opTrigger[id] = STATUS_OP_PENDING;
    opActivated[id] = true;
    // Set at the request, not when the executor begins, so time spent in the queue counts as in
    // progress too.
    opInProgress[id].store(true);
    // Queued to the workers only, so emitting under the lock cannot call
    // back; it keeps the operations in the order of their starts.
    emit SignalOpStart(id, detail);
}

void OperatorTask::SlotOpDone(OperationId id, STATUS_T status)
{
    if (!ValidId(id))
        return;
    {
        QMutexLocker lock(&m_Lock);
        opStatus[id] = status;
        opTrigger[id] = status;
        opInProgress[id].store(false);
        // Asked after the flag is cleared: with 9 and 10 flagged, the end of 9 still finds 10 and
        // does nothing, and the end of 10 resumes the preview.
        if (!GetOperationInProgress())
            SwitchPreview(g_PreviewResume);
    }
    // Emitted after the lock is released, since a directly connected slot may call GetStatus or
    // GetTrigger, which take the same non-recursive mutex.
    emit SignalOpComplete(id, status);
}

bool OperatorTask::GetOperationInProgress() const
{
    return GetCurrentOperationInProgress() != NUM_OPERATIONS;
}

bool OperatorTask::IsOperationInProgress(OperationId id) const
{
    return ValidId(id) && opInProgress[id].load();
}

void OperatorTask::ThrowIfLampsInUse()
{
    static constexpr OperationId LAMP_OPERATIONS[] = {
        OP_MOTOR_LEARN,    OP_CAMERA_CALIBRATE, OP_MEAS,       OP_CAL_WHITE,
        OP_CAL_SIDESENSOR, OP_CAL_BLACK,        OP_CAL_PLAQUE,
    };
    ThrowIfAnyInProgress(LAMP_OPERATIONS);
}

void OperatorTask::ThrowIfWheelInUse()
{
    // The lamp list plus seek, home, power and factory learning. Recalculation appears only in the
    // camera list, and diagnostics, analytics and self test in none of the three.
    static constexpr OperationId WHEEL_OPERATIONS[] = {
        OP_MOTOR_LEARN,    OP_MOTOR_SEEK,    OP_MOTOR_HOME, OP_CAMERA_CALIBRATE,
        OP_POWER_GOTO,     OP_FACTORY_LEARN, OP_MEAS,       OP_CAL_WHITE,
        OP_CAL_SIDESENSOR, OP_CAL_BLACK,     OP_CAL_PLAQUE,
    };
    ThrowIfAnyInProgress(WHEEL_OPERATIONS);
}

void OperatorTask::ThrowIfCameraInUse()
{
    static constexpr OperationId CAMERA_OPERATIONS[] = {
        OP_MOTOR_LEARN, OP_CAMERA_CALIBRATE, OP_FACTORY_LEARN,    OP_MEAS, OP_CAL_WHITE, OP_CAL_SIDESENSOR,
        OP_CAL_BLACK,   OP_CAL_PLAQUE,       OP_MEAS_RECALCULATE,
    };
    ThrowIfAnyInProgress(CAMERA_OPERATIONS);
}

OperationId OperatorTask::GetCurrentOperationInProgress() const
{
    for (int i = 0; i < NUM_OPERATIONS; ++i)
    {
        if (opInProgress[i].load())
            return static_cast<OperationId>(i);
    }
    return NUM_OPERATIONS;
}

LedBlinkInfo OperatorTask::GetCurrentOperationInProgressLED_BlinkingInfo() const
{
    const OperationId current = GetCurrentOperationInProgress();
    // With ids 2 and 9 flagged the LED follows id 2, blinking yellow; with none it is solid
    // yellow.
    if (current == NUM_OPERATIONS)
        return LedBlinkInfo{eLED_StateYellow, eLED_ModeSolid};
    return OperationLED_BlinkingInfo[current];
}

STATUS_T OperatorTask::GetStatus(OperationId id)
{
    if (!ValidId(id))
        throw STATUS_BOOM_BAD_INDEX;
    QMutexLocker lock(&m_Lock);
    return opStatus[id];
}

STATUS_T OperatorTask::ConsumeTrigger(OperationId id)
{
    // A pending trigger is returned untouched; any other is handed out once and reset, while
    // opStatus keeps the result for GetStatus.
    const STATUS_T trigger = opTrigger[id];
    if (trigger != STATUS_OP_PENDING)
    {
        opActivated[id] = false;
        opTrigger[id] = STATUS_OP_NONE_YET;
    }
    return trigger;
}

STATUS_T OperatorTask::GetTrigger(OperationId id)
{
    if (!ValidId(id))
        throw STATUS_BOOM_BAD_INDEX;
    QMutexLocker lock(&m_Lock);
    return ConsumeTrigger(id);
}

QStringList OperatorTask::GetCompletedTriggerList()
{
    QStringList list;
    QMutexLocker lock(&m_Lock);
    for (int i = 0; i < NUM_OPERATIONS; ++i)
    {
        // opActivated drops when GetTrigger or this list takes a result, so one completion is not
        // handed out twice. The three scripts are skipped before the consuming call, so their
        // results stay for GetTrigger. Id 4 ending with status 5 would list as "POWER 0x05".
        if (!opActivated[i] || i == OP_DIAGNOSTICS || i == OP_ANALYTICS || i == OP_SELFTEST)
            continue;
        const STATUS_T trigger = ConsumeTrigger(static_cast<OperationId>(i));
        if (trigger != STATUS_OP_PENDING)
            list.append(QStringLiteral("%1 0x%2")
                            .arg(QString::fromLatin1(OperationIdStrings[i].item))
                            .arg(trigger, 2, 16, QLatin1Char('0')));
    }
    return list;
}
