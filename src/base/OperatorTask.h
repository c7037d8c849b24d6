#pragma once

// The operation thread: runs the long operations one after another and keeps,
// per operation, the state that the DONE? verbs and the status LED read.

#include "Instrument.h"
#include "StatusCodes.h"
#include "StringTables.h"
#include "TaskThread.h"

#include <QMutex>
#include <QStringList>

#include <array>
#include <atomic>

// The operations' names for listings.
extern const StringLookupTableItem OperationIdStrings[NUM_OPERATIONS];

// An operation's executor: runs on the operation thread, throws a status on failure.
typedef void (*OperationExec)(uint32_t detail);

class OperatorTask : public TaskThread
{
    Q_OBJECT

public:
    static OperatorTask* Instance();
    static OperatorTask* Existing();

    // Installs the executor of an operation; the subsystem that owns the
    // operation registers it when it is built.
    static void SetExecutor(OperationId id, OperationExec exec);
    static OperationExec Executor(OperationId id);
    // The live preview is paused when the first operation starts and resumed
    // when the last one ends; start-up installs the two once the preview exists.
    // They do not throw: the preview's own failures never stop an operation.
    typedef void (*PreviewSwitch)();
    static void SetPreviewControl(PreviewSwitch pause, PreviewSwitch resume);
    // Builds the objects the executors run on (the measurement objects), on
    // the operation thread as it starts; they live on that thread.
    static void SetThreadObjectsBuilder(void (*build)());

    // Starts an operation and returns at once. Throws STATUS_BOOM_BAD_INDEX
    // for an id outside the table and STATUS_OP_INVALID_OPERATION when the
    // operation has no executor in this firmware.
    void OpStart(OperationId id, uint32_t detail);

    bool GetOperationInProgress() const;
    // The lowest running id, NUM_OPERATIONS when none runs.
    OperationId GetCurrentOperationInProgress() const;
    // Whether this one operation is flagged, whichever others are.
    bool IsOperationInProgress(OperationId id) const;
    // Throws STATUS_OP_IN_PROGRESS while an operation that drives the lamps
    // and reads frames runs (the wheel's learning, the camera calibration,
    // the measurement and the calibrations): a command that switches the
    // lamps or takes a frame would change what that operation reads.
    static void ThrowIfLampsInUse();
    // Throws STATUS_OP_IN_PROGRESS while an operation that moves the wheel or
    // reads frames at its positions runs: a homing or a move from elsewhere
    // would leave that operation reading a wheel that is not where it counts.
    static void ThrowIfWheelInUse();
    // Throws STATUS_OP_IN_PROGRESS while an operation that takes frames or
    // computes from the camera's regions and the filters' values runs (the
    // wheel's learning, the camera calibration, the factory learning, the
    // measurement, the calibrations and the recalculation): a camera setting
    // changed under it would leave it with frames taken, or a result made,
    // under two settings. A caller holds cameraLock from this check to the end
    // of its change, so an operation that starts meanwhile takes its first
    // frame only after the change.
    static void ThrowIfCameraInUse();
    LedBlinkInfo GetCurrentOperationInProgressLED_BlinkingInfo() const;

    // The operation's last status, without consuming anything.
    STATUS_T GetStatus(OperationId id);
    // The DONE? answer: pending while running, the final status once, then
    // STATUS_OP_NONE_YET.
    STATUS_T GetTrigger(OperationId id);
    // "NAME 0xnn" for each completion not yet handed out (scripts excepted); consumes them.
    QStringList GetCompletedTriggerList();

    static const LedBlinkInfo OperationLED_BlinkingInfo[NUM_OPERATIONS];

signals:
    void SignalOpStart(OperationId id, uint32_t detail);
    void SignalOpComplete(OperationId id, STATUS_T status);

public slots:
    void SlotOpDone(OperationId id, STATUS_T status);

protected:
    void run() override;

private:
    explicit OperatorTask(QObject* parent);
    template <typename Task> friend Task* TaskInstance(std::atomic<Task*>& slot);

    static bool ValidId(int id) { return id >= 0 && id < NUM_OPERATIONS; }
    STATUS_T ConsumeTrigger(OperationId id); // caller holds the lock

    static std::atomic<OperatorTask*> s_Instance;

    QMutex m_Lock; // guards the four arrays
    std::array<STATUS_T, NUM_OPERATIONS> opStatus;
    std::array<STATUS_T, NUM_OPERATIONS> opTrigger;
    std::array<bool, NUM_OPERATIONS> opActivated;
    std::array<std::atomic<bool>, NUM_OPERATIONS> opInProgress;
};
