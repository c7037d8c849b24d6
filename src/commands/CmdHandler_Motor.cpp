#include "CmdHandler_Motor.h"

#include "CommandTable.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "base/StringTables.h"
#include "camera/WheelLearning.h"
#include "instrument/MotorManager.h"

#include <atomic>

namespace
{
// The wheel action last started by a MOTOR command, for DONE? and the busy check.
enum MotorAction : int32_t
{
    MOTOR_IDLE = 0,
    MOTOR_SEEK = 1,
    MOTOR_LEARN = 2,
    MOTOR_HOME = 3,
};
std::atomic<MotorAction> g_MotorAction{MOTOR_IDLE};

OperationId OperationOf(MotorAction action)
{
    switch (action)
    {
    case MOTOR_SEEK:
        return OP_MOTOR_SEEK;
    case MOTOR_LEARN:
        return OP_MOTOR_LEARN;
    default:
        return OP_MOTOR_HOME;
    }
}

// Whether the wheel operation last started by a MOTOR command still runs.
bool MotorOperationPending()
{
    const MotorAction action = g_MotorAction.load();
    return action != MOTOR_IDLE &&
           OperatorTask::Instance()->GetStatus(OperationOf(action)) == STATUS_OP_PENDING;
}

void MotorThrowIfBusy()
{
    if (MotorOperationPending() || MotorManager::Instance()->IsMotorMoving())
        throw STATUS_MOTOR_IN_USE;
    // The measurements and calibrations walk the wheel between their own
    // moves; a start of ours would run in between.
    OperatorTask::ThrowIfWheelInUse();
}

// Surplus arguments are refused before the operation starts.
void StartOperation(SCP& packet, OperationId id, uint32_t detail, int32_t timeoutMs, MotorAction action)
{
    packet.Respond(STATUS_OP_PENDING, true);
    OperatorTask::Instance()->OpStart(id, detail);
    packet.AppendArgInt(100);
    packet.AppendArgInt(timeoutMs);
    g_MotorAction.store(action);
}
} // namespace

void RegisterMotorCommands()
{
    CommandTable::Add(68, {"MOTOR", "DONE?", CmdHandler_MotorDone, eAccessFactory, false});
    CommandTable::Add(69, {"MOTOR", "GET", CmdHandler_MotorGet, eAccessFactory, false});
    CommandTable::Add(70, {"MOTOR", "HOME", CmdHandler_MotorHome, eAccessFactory, false});
    CommandTable::Add(71, {"MOTOR", "LEARNWHEEL", CmdHandler_MotorLearnwheel, eAccessFactory, false});
    CommandTable::Add(72, {"MOTOR", "LIST", CmdHandler_MotorList, eAccessFactory, false});
    CommandTable::Add(73, {"MOTOR", "SEEK", CmdHandler_MotorSeek, eAccessFactory, false});
    CommandTable::Add(74, {"MOTOR", "SET", CmdHandler_MotorSet, eAccessFactory, false});
}

SCP CmdHandler_MotorGet(SCP packet)
{
    const QString what = packet.NextArgString().toUpper();
    MotorManager* motor = MotorManager::Instance();
    if (what == QLatin1String("POWER"))
    {
        const bool on = motor->GetMotorPower();
        packet.Respond(STATUS_OK, true);
        packet.AppendArgString(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    }
    else if (what == QLatin1String("POSITION"))
    {
        packet.Respond(STATUS_OK, true);
        packet.AppendArgUint32(motor->GetCurrentPosition());
    }
    else if (what == QLatin1String("HOMESWITCH"))
    {
        packet.Respond(STATUS_OK, true);
        packet.AppendArgInt(motor->GetMotorHomeSwitchStatus() ? 1 : 0);
    }
    else if (what == QLatin1String("HOMEOFFSET"))
    {
        packet.Respond(STATUS_OK, true);
        packet.AppendArgInt(motor->GetMotorHomeOffset());
    }
    else if (what == QLatin1String("IMAGEINTENSITY"))
    {
        packet.Respond(STATUS_OK, true);
        OperatorTask::ThrowIfLampsInUse();
        packet.AppendArgUint32(GetImageIntensity());
    }
    else
        throw STATUS_BAD_CMD_ARG;
    return packet;
}

SCP CmdHandler_MotorSet(SCP packet)
{
    const QString what = packet.NextArgString().toUpper();
    MotorManager* motor = MotorManager::Instance();
    if (what == QLatin1String("POWER"))
    {
        const QString state = packet.NextArgString().toUpper();
        packet.Respond(STATUS_OK, true);
        // Any other word leaves the driver as it is.
        if (state == QLatin1String("ON"))
            motor->SetMotorPower(true);
        else if (state == QLatin1String("OFF"))
            motor->SetMotorPower(false);
    }
    else if (what == QLatin1String("POSITION"))
    {
        const int32_t filter = packet.NextArgIdFromList(FilterWheelStrings, NUM_FILTERWHEELSTRINGS, 0);
        const int32_t steps = packet.NextArgInt();
        // A number names a row only within the table; a step position is never negative.
        if (filter < 0 || filter >= NUM_FILTER_WHEEL_POSITIONS || steps < 0)
            throw STATUS_BAD_CMD_ARG;
        packet.Respond(STATUS_OK, true);
        motor->SetFilterPosition(static_cast<eFilterWheel>(filter), static_cast<uint32_t>(steps));
    }
    else
        throw STATUS_BAD_CMD_ARG;
    return packet;
}

SCP CmdHandler_MotorSeek(SCP packet)
{
    MotorThrowIfBusy();
    const QString where = packet.NextArgString().toUpper();
    int32_t steps = 0;
    if (where == QLatin1String("RELATIVE"))
    {
        steps = packet.NextArgInt();
        // More than a turn reaches no place a shorter move does not, and a
        // move holds the wheel until it ends.
        const int64_t length = steps < 0 ? -static_cast<int64_t>(steps) : steps;
        if (length > MotorManager::Instance()->GetTotalStepsOnWheel())
            throw STATUS_BAD_CMD_ARG;
    }
    else
    {
        int32_t filter = 0;
        try
        {
            filter = GetValueFromList(where, FilterWheelStrings, NUM_FILTERWHEELSTRINGS);
        }
        catch (STATUS_T)
        {
            throw STATUS_BAD_CMD_ARG;
        }
        // Nothing moves for a command that is then refused.
        packet.RefuseLeftovers();
        MotorManager* motor = MotorManager::Instance();
        // The way to a filter is counted from a known place.
        motor->HomeIfLost();
        steps = motor->DetermineQuickestStepsToFilter(static_cast<eFilterWheel>(filter));
    }
    StartOperation(packet, OP_MOTOR_SEEK, static_cast<uint32_t>(steps), 10000, MOTOR_SEEK);
    return packet;
}

SCP CmdHandler_MotorLearnwheel(SCP packet)
{
    MotorThrowIfBusy();
    StartOperation(packet, OP_MOTOR_LEARN, 0, 60000, MOTOR_LEARN);
    return packet;
}

SCP CmdHandler_MotorHome(SCP packet)
{
    if (packet.NumArgsRemaining() == 0)
    {
        // Not the moving flag: a homing is what clears one left by a failed move.
        if (MotorOperationPending())
            throw STATUS_MOTOR_IN_USE;
        OperatorTask::ThrowIfWheelInUse();
        StartOperation(packet, OP_MOTOR_HOME, 0, 30000, MOTOR_HOME);
        return packet;
    }
    const QString how = packet.NextArgString().toUpper();
    MotorManager* motor = MotorManager::Instance();
    if (how == QLatin1String("SENSOR"))
    {
        packet.Respond(STATUS_OK, true);
        // Run now, between the steps of an operation that counts on the wheel.
        OperatorTask::ThrowIfWheelInUse();
        try
        {
            motor->MotorControllerHome();
        }
        catch (STATUS_T status)
        {
            if (status != STATUS_MOTOR_HOME_SENSOR_ERROR)
                throw;
        }
    }
    else if (how == QLatin1String("NOPOLL"))
    {
        packet.Respond(STATUS_OK, true);
        OperatorTask::ThrowIfWheelInUse();
        motor->Home();
    }
    else if (how == QLatin1String("CHECK"))
    {
        packet.Respond(STATUS_OK, true);
        OperatorTask::ThrowIfLampsInUse();
        const uint32_t open = static_cast<uint32_t>(
            ParamManager::Instance()->GetInt(QStringLiteral("LEARNWHEELINTENSITYOPEN")));
        packet.AppendArgString(CheckFilterImage(open) ? QStringLiteral("PASSED") : QStringLiteral("FAILED"));
    }
    else if (how == QLatin1String("TEST"))
    {
        packet.Respond(STATUS_OK, true);
        OperatorTask::ThrowIfWheelInUse();
        uint32_t forward = 0, backward = 0;
        const bool passed = TestHomeImage(&forward, &backward);
        packet.AppendArgString(passed ? QStringLiteral("PASSED") : QStringLiteral("FAILED"));
        packet.AppendArgUint32(forward);
        packet.AppendArgUint32(backward);
    }
    else
        throw STATUS_BAD_CMD_ARG;
    return packet;
}

SCP CmdHandler_MotorDone(SCP packet)
{
    // Checked before the completion is taken, so a malformed poll loses nothing.
    packet.Respond(STATUS_OP_NONE_YET, true);
    const MotorAction action = g_MotorAction.load();
    if (action == MOTOR_IDLE)
        return packet;
    const STATUS_T status = OperatorTask::Instance()->GetTrigger(OperationOf(action));
    if (status != STATUS_OP_PENDING)
        g_MotorAction.store(MOTOR_IDLE);
    packet.Respond(status, false);
    return packet;
}

SCP CmdHandler_MotorList(SCP packet)
{
    packet.Respond(STATUS_OK, true);
    MotorManager* motor = MotorManager::Instance();
    QStringList lines;
    for (int32_t id = 0; id < NUM_FILTER_WHEEL_POSITIONS; ++id)
        lines.append(QStringLiteral("%1 %2")
                         .arg(GetStringFromList(id, FilterWheelStrings, NUM_FILTERWHEELSTRINGS))
                         .arg(motor->GetFilterPositions(static_cast<eFilterWheel>(id))));
    packet.AppendArgStringList(lines);
    return packet;
}
