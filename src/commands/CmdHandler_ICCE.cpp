/*
 * Reads and writes single parameters of the colour engine, or resets one whole set, through
 * ICCE_Manager. Both handlers begin with ReadSet, which consumes the first two arguments, so the
 * parameter or the word DEFAULTS is the third. Errors leave the handlers as thrown status codes.
 */
#include "CmdHandler_ICCE.h"

#include "CommandTable.h"
#include "base/StringTables.h"
#include "colour/ICCE_Manager.h"

namespace
{
// "PARAM" and the set word, both upper-cased; either missing is a format error.
ICCE_Param_Types ReadSet(SCP& packet)
{
    const QString what = packet.NextArgString().toUpper();
    const QString set = packet.NextArgString().toUpper();
    if (what != QLatin1String("PARAM"))
        throw STATUS_BAD_CMD_ARG;
    if (set == QLatin1String("NORMALMAP"))
        return ICCE_NormalMap;
    if (set == QLatin1String("STANDARD"))
        return ICCE_Standard;
    throw STATUS_BAD_CMD_ARG;
}
} // namespace

void RegisterICCECommands()
{
    CommandTable::Add(131, {"ICCE", "GET", CmdHandler_ICCEGet, eAccessFactory, false});
    CommandTable::Add(132, {"ICCE", "SET", CmdHandler_ICCESet, eAccessFactory, false});
}

SCP CmdHandler_ICCEGet(SCP packet)
{
    const ICCE_Param_Types set = ReadSet(packet);
    // A name, or a parameter index given as a number.
    const int32_t param = packet.NextArgIdFromList(ICCE_Strings, NUM_ICCE_STRINGS, 0);
    // The name table and the parameters have separate counts, and a number comes from the host as
    // it is, so the index is checked against the parameter count before the cast.
    if (param < 0 || param >= NUM_ICCE_PARAMS)
        throw STATUS_BAD_CMD_FORMAT;
    const double value = ICCE_Manager::Instance()->GetParameter(static_cast<ICCE_Param>(param), set);
    packet.Respond(STATUS_OK, true);
    packet.AppendArgDouble(value, 4);
    return packet;
}

SCP CmdHandler_ICCESet(SCP packet)
{
    const ICCE_Param_Types set = ReadSet(packet);
    const QString word = packet.NextArgString().toUpper();
    ICCE_Manager* manager = ICCE_Manager::Instance();
    // Nothing is stored before the whole command is known to be right.
    if (word == QLatin1String("DEFAULTS"))
    {
        packet.RefuseLeftovers();
        manager->ResetToLibraryDefaults(set);
    }
    else
    {
        // The word has already been taken from the packet to compare it with DEFAULTS, so it is
        // looked up directly, not through NextArgIdFromList as in GET.
        const auto param = static_cast<ICCE_Param>(GetValueFromList(word, ICCE_Strings, NUM_ICCE_STRINGS));
        const double value = packet.NextArgDouble();
        packet.RefuseLeftovers();
        if (!ICCE_Manager::IsValueAllowed(param, value))
            throw STATUS_BAD_CMD_ARG;
        manager->SetParameter(param, set, value);
    }
    packet.Respond(STATUS_OK, true);
    return packet;
}
