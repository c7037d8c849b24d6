/*
 * Lets the host switch, tune and query the heaters. A handler parses the heater and then an item
 * word, which selects the HeaterManager call; temperatures come from Temperature instead. Some
 * items, such as the steady percent and the enable pin, are shared settings, yet SET and GET still
 * require a valid heater before them. Setting duty cycle, period or frequency by hand turns
 * automatic regulation off, and enabling a heater turns it on again.
 */
#include "CmdHandler_Heater.h"

#include "CommandTable.h"
#include "base/StringTables.h"
#include "instrument/HeaterManager.h"
#include "instrument/Temperature.h"

#include <algorithm>
#include <cmath>

namespace
{
// Words for the STATE answer. The lookup takes its length from the array, so a new state needs
// only a row here.
const StringLookupTableItem HeaterStateWords[] = {
    {"POWERUP", HEATER_POWERUP},    {"OFF", HEATER_DISABLED},  {"FULL", HEATER_FULL_POWER},
    {"HALF", HEATER_HALF_POWER},    {"STEADY", HEATER_STEADY}, {"OVER", HEATER_OVERHEATED},
    {"MANUAL", HEATER_MANUAL_CTRL},
};
constexpr int32_t MAX_PERCENT = 100;
// The parameter "HEATERAPPROACHGAP" allows 0 to 1000 tenths.
constexpr double MAX_APPROACH_GAP = 100.0;

// "1" to "3" name heaters 1 to 3 (index n - 1; "0" is heater 1 too, "5" all),
// or a word of the heater table.
int32_t ParseTheHeaterID(SCP& packet)
{
    // A missing heater is a format error, whereas a heater out of range is a bad argument, refused
    // by the callers.
    if (packet.NumArgsRemaining() == 0)
        throw STATUS_BAD_CMD_FORMAT;
    if (packet.NextArgIsNum())
    {
        const int32_t number = packet.NextArgInt(0);
        // Turns the host's count from 1 into an index: 1 becomes 0, 3 becomes 2 and 5 becomes 4.
        // Zero stays 0, and a negative number stays negative for the callers' range check to
        // refuse.
        return number > 0 ? number - 1 : number;
    }
    return packet.NextArgIdFromList(HeaterStrings, HEATERS_FULL_TABLE, 0);
}

// SET and GET address one heater.
int32_t ParseOneHeater(SCP& packet)
{
    const int32_t heater = ParseTheHeaterID(packet);
    if (heater < HEATER_1 || heater >= NUM_HEATERS)
        throw STATUS_BAD_CMD_ARG;
    return heater;
}

// Accepts exactly 0 or 1; another number is refused, not read as true.
bool NextArgSwitch(SCP& packet)
{
    const int32_t value = packet.NextArgInt();
    if (value != 0 && value != 1)
        throw STATUS_BAD_CMD_ARG;
    return value == 1;
}

// Both limits are included.
int32_t NextArgInRange(SCP& packet, int32_t low, int32_t high)
{
    const int32_t value = packet.NextArgInt();
    if (value < low || value > high)
        throw STATUS_BAD_CMD_ARG;
    return value;
}

// A recorded extreme: whole degrees toward zero, negative ones 0.
double NextArgRecord(SCP& packet)
{
    const double value = packet.NextArgDouble();
    if (!std::isfinite(value))
        throw STATUS_BAD_CMD_ARG;
    // For example, 45.9 is recorded as 45, and -3.7 becomes -3 and then 0.
    return std::max(std::trunc(value), 0.0);
}

// Shared by ENABLE and DISABLE. Unlike SET and GET it also accepts eHeaterAll, which has to be let
// through by name because it is not a single heater's index.
void SwitchHeaters(SCP& packet, bool on)
{
    const int32_t heater = ParseTheHeaterID(packet);
    if (heater != eHeaterAll && (heater < HEATER_1 || heater >= NUM_HEATERS))
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    HeaterManager* heaters = HeaterManager::Instance();
    // Only enabling touches the automatic state; DISABLE leaves it as it was.
    if (on)
        heaters->SetAutoEnableState(true);
    if (heater == eHeaterAll)
        heaters->SetAllEnabled(on);
    else
        heaters->SetEnabled(heater, on);
}
} // namespace

void RegisterHeaterCommands()
{
    CommandTable::Add(53, {"HEATER", "DISABLE", CmdHandler_HeaterDisable, eAccessFactory, false});
    CommandTable::Add(54, {"HEATER", "ENABLE", CmdHandler_HeaterEnable, eAccessFactory, false});
    CommandTable::Add(55, {"HEATER", "GET", CmdHandler_HeaterGet, eAccessFactory, false});
    CommandTable::Add(56, {"HEATER", "SET", CmdHandler_HeaterSet, eAccessFactory, false});
}

SCP CmdHandler_HeaterEnable(SCP packet)
{
    SwitchHeaters(packet, true);
    return packet;
}

SCP CmdHandler_HeaterDisable(SCP packet)
{
    SwitchHeaters(packet, false);
    return packet;
}

// Each branch parses and checks its value, calls Respond, and only then changes the heater. Keep
// that order in a new branch, since a throw after the first change would leave the command half
// done.
SCP CmdHandler_HeaterSet(SCP packet)
{
    const int32_t heater = ParseOneHeater(packet);
    const QString item = packet.NextArgString().toUpper();
    HeaterManager* heaters = HeaterManager::Instance();
    // Every value is checked, and surplus arguments refused, before anything changes.
    if (item == QLatin1String("DUTYCYCLE"))
    {
        // Clamped to 0 to 100 further down; a number it cannot clamp is refused.
        const double percent = packet.NextArgDouble();
        // NaN compares false with both limits, so a clamp could let it through; infinities can be
        // clamped and are accepted.
        if (std::isnan(percent))
            throw STATUS_BAD_CMD_ARG;
        packet.Respond(STATUS_OK, true);
        // Regulation goes off before the manual value is set; PERIOD and FREQUENCY follow the same
        // order.
        heaters->SetAutoEnableState(false);
        heaters->SetDutyCycle(heater, percent);
    }
    else if (item == QLatin1String("PERIOD"))
    {
        // Zero and negative periods are refused, which also keeps the cast to uint32_t from
        // wrapping.
        const int32_t period = NextArgInRange(packet, 1, INT32_MAX);
        packet.Respond(STATUS_OK, true);
        heaters->SetAutoEnableState(false);
        heaters->SetPeriod_ns(heater, static_cast<uint32_t>(period));
    }
    else if (item == QLatin1String("ENABLED"))
    {
        const bool enabled = NextArgSwitch(packet);
        packet.Respond(STATUS_OK, true);
        // Turns regulation on for 0 as well as for 1, unlike HEATER DISABLE.
        heaters->SetAutoEnableState(true);
        heaters->SetEnabled(heater, enabled);
    }
    else if (item == QLatin1String("ENABLEDPIN"))
    {
        const bool level = NextArgSwitch(packet);
        packet.Respond(STATUS_OK, true);
        // The pin is common to the heaters, so the parsed heater number plays no part.
        heaters->SetEnabledPin(level);
    }
    else if (item == QLatin1String("FREQUENCY"))
    {
        // 0 Hz is refused here, before regulation goes off.
        const int32_t frequency = NextArgInRange(packet, 1, INT32_MAX);
        packet.Respond(STATUS_OK, true);
        heaters->SetAutoEnableState(false);
        heaters->SetFrequencyHz(heater, static_cast<uint32_t>(frequency));
    }
    else if (item == QLatin1String("STEADYPERCENT"))
    {
        const int32_t percent = NextArgInRange(packet, 0, MAX_PERCENT);
        packet.Respond(STATUS_OK, true);
        heaters->SetSteadyPercent(static_cast<uint32_t>(percent));
    }
    else if (item == QLatin1String("APPROACHPERCENT"))
    {
        const int32_t percent = NextArgInRange(packet, 0, MAX_PERCENT);
        packet.Respond(STATUS_OK, true);
        heaters->SetApproachPercent(static_cast<uint32_t>(percent));
    }
    else if (item == QLatin1String("APPROACHGAP"))
    {
        const double gap = packet.NextArgDouble();
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(gap >= 0.0 && gap <= MAX_APPROACH_GAP))
            throw STATUS_BAD_CMD_ARG;
        packet.Respond(STATUS_OK, true);
        heaters->SetApproachGap(gap);
    }
    else if (item == QLatin1String("MIN") || item == QLatin1String("MAX"))
    {
        // Both records take the same form, whole degrees from 0 up; the heater's own record is
        // overwritten.
        const double value = NextArgRecord(packet);
        packet.Respond(STATUS_OK, true);
        if (item == QLatin1String("MIN"))
            heaters->SetMinTemperature(heater, value);
        else
            heaters->SetMaxTemperature(heater, value);
    }
    else
        throw STATUS_BAD_CMD_ARG;
    return packet;
}

SCP CmdHandler_HeaterGet(SCP packet)
{
    const int32_t heater = ParseOneHeater(packet);
    const QString item = packet.NextArgString().toUpper();
    HeaterManager* heaters = HeaterManager::Instance();
    // Handled apart from the other items because it takes an option word, which must be read
    // before Respond.
    if (item == QLatin1String("MINMAX"))
    {
        // Any other option word is taken and ignored.
        const QString option = packet.NextArgString(QString()).toUpper();
        packet.Respond(STATUS_OK, true);
        const double lowest = heaters->GetMinTemperature(heater);
        const double highest = heaters->GetMaxTemperature(heater);
        // One missing extreme is enough to refuse the answer, and since this throws before the
        // reset, the records stay as they are.
        if (lowest == HeaterManager::NO_MIN_TEMPERATURE || highest == HeaterManager::NO_MAX_TEMPERATURE)
            throw STATUS_OP_NONE_YET;
        packet.AppendArgDouble(lowest, 2);
        packet.AppendArgDouble(highest, 2);
        // The values are already in the answer, so the host receives the extremes that the reset
        // discards. RESET clears this heater's records, RESETALL those of all heaters, though only
        // this heater's are reported.
        if (option == QLatin1String("RESET"))
            heaters->ResetMinMaxTemperatures(heater);
        else if (option == QLatin1String("RESETALL"))
            heaters->ResetMinMaxTemperatures(eHeaterAll);
        return packet;
    }

    packet.Respond(STATUS_OK, true);
    if (item == QLatin1String("DUTYCYCLE"))
        packet.AppendArgDouble(heaters->GetDutyCycle(heater), 4);
    else if (item == QLatin1String("PERIOD"))
        packet.AppendArgUint32(heaters->GetPeriod_ns(heater));
    else if (item == QLatin1String("ENABLED"))
        packet.AppendArgInt(heaters->GetEnabled(heater) ? 1 : 0);
    else if (item == QLatin1String("ENABLEDPIN"))
        packet.AppendArgInt(heaters->GetEnabledPin() ? 1 : 0);
    else if (item == QLatin1String("FREQUENCY"))
        packet.AppendArgDouble(heaters->GetFrequencyHz(heater), 4);
    else if (item == QLatin1String("STEADYPERCENT"))
        packet.AppendArgUint32(heaters->GetSteadyPercent());
    else if (item == QLatin1String("APPROACHPERCENT"))
        packet.AppendArgUint32(heaters->GetApproachPercent());
    else if (item == QLatin1String("APPROACHGAP"))
        packet.AppendArgDouble(heaters->GetApproachGap(), 1);
    else if (item == QLatin1String("STATE"))
        packet.AppendArgStringFromList(heaters->GetCurrentState(heater), HeaterStateWords,
                                       sizeof(HeaterStateWords) / sizeof(HeaterStateWords[0]));
    else if (item == QLatin1String("TEMPERATURE"))
    {
        double celsius = 0.0;
        // The heater index is added to the first LED channel, so the channels must follow one
        // another in heater order: index 2 reads the channel two after eLed1Temp.
        Temperature::Instance()->GetTemperature(static_cast<eAdcChannel>(eLed1Temp + heater), 1, &celsius);
        packet.AppendArgDouble(celsius, 2);
    }
    else
        throw STATUS_BAD_CMD_ARG;
    return packet;
}
