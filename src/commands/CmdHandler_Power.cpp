#include "CmdHandler_Power.h"

#include "CommandTable.h"
#include "base/OperatorTask.h"
#include "base/PowerState.h"
#include "base/StringTables.h"

namespace
{
// How soon to ask POWER DONE? and how long a switch may take, in milliseconds.
constexpr int32_t POLL_HINT_MS = 100;
constexpr int32_t TIMEOUT_HINT_MS = 60000;
} // namespace

void RegisterPowerCommands()
{
    CommandTable::Add(83, {"POWER", "DONE?", CmdHandler_PowerDone, eAccessUser, true});
    CommandTable::Add(84, {"POWER", "GET", CmdHandler_PowerGet, eAccessUser, true});
    CommandTable::Add(85, {"POWER", "SET", CmdHandler_PowerSet, eAccessUser, true});
}

SCP CmdHandler_PowerSet(SCP packet)
{
    const QString word = packet.NextArgString().toUpper();
    ePowerMode mode;
    if (word == QLatin1String("LOWPOWER"))
        mode = ePowerModeLow;
    else if (word == QLatin1String("FULLPOWER"))
        mode = ePowerModeFull;
    else
        throw STATUS_BAD_CMD_ARG;
    // Leftover words are refused before the switch starts.
    packet.Respond(STATUS_OK, true);
    OperatorTask::Instance()->OpStart(OP_POWER_GOTO, static_cast<uint32_t>(mode));
    packet.AppendArgInt(POLL_HINT_MS);
    packet.AppendArgInt(TIMEOUT_HINT_MS);
    return packet;
}

SCP CmdHandler_PowerGet(SCP packet)
{
    packet.Respond(STATUS_OK, true);
    packet.AppendArgStringFromList(PowerState::Current(), PowerStrings, 2);
    return packet;
}

SCP CmdHandler_PowerDone(SCP packet)
{
    // Refused before the final status is taken, which hands it out once.
    packet.RefuseLeftovers();
    packet.Respond(OperatorTask::Instance()->GetTrigger(OP_POWER_GOTO), true);
    return packet;
}
