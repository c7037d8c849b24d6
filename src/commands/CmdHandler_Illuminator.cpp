/*
 * Switches the lamps and sets or reads their intensities through IlluminatorManager. Handlers
 * first turn the leading arguments into a lamp and, for GET and SET, a channel; Addressed then
 * expands the lamp into the list to loop over. The commands that change a lamp refuse leftovers
 * and lamps in use before they touch the first one.
 */
#include "CmdHandler_Illuminator.h"

#include "CommandTable.h"
#include "base/OperatorTask.h"
#include "instrument/IlluminatorManager.h"

#include <vector>

namespace
{
// A word of IlluminatorStrings, or a number n standing for n - 1 above 0:
// "0" to "3" address lamps 1 to 3, "5" all of them.
eIlluminator NextIlluminator(SCP& packet)
{
    // This looks at the argument without taking it, so NextArgIdFromList below still reads the
    // same one. The lookup returns a plain id for both forms, so whether the host sent a name must
    // be settled here: only numbers are shifted down, 2 becoming 1.
    const QString word = packet.GetArgString(0).toUpper();
    bool isWord = false;
    for (const StringLookupTableItem& row : IlluminatorStrings)
        isWord = isWord || word == QLatin1String(row.item);
    int32_t id = packet.NextArgIdFromList(IlluminatorStrings, NUM_ILLUMINATORSTRINGS, 0);
    if (!isWord && id > 0)
        --id;
    // The value for all lamps lies outside the lamp range and needs its own test: a host's 5 has
    // become 4 by now and passes as all.
    if ((id < eIlluminator1 || id >= NUM_ILLUMINATORS) && id != eIlluminatorAll)
        throw STATUS_BAD_CMD_ARG;
    return static_cast<eIlluminator>(id);
}

// A number is the channel itself; only white (0) and blue (1) exist.
eIlluminatorChannel NextChannel(SCP& packet)
{
    const int32_t id = packet.NextArgIdFromList(IllumChannelStrings, NUM_ILLUMCHANNELSTRINGS, 0);
    if (id != eIllum_Channel_White && id != eIllum_Channel_Blue)
        throw STATUS_BAD_CMD_ARG;
    return static_cast<eIlluminatorChannel>(id);
}

// Expands the value for all into the three lamps, so GET and SET need one loop only; a single lamp
// gives a list of one.
std::vector<eIlluminator> Addressed(eIlluminator illuminator)
{
    if (illuminator == eIlluminatorAll)
        return {eIlluminator1, eIlluminator2, eIlluminator3};
    return {illuminator};
}

// Common body of ENABLE and DISABLE. Without an argument it addresses all lamps.
SCP Switch(SCP packet, bool on)
{
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    const eIlluminator illuminator =
        packet.NumArgsRemaining() > 0 ? NextIlluminator(packet) : eIlluminatorAll;
    packet.RefuseLeftovers();
    OperatorTask::ThrowIfLampsInUse();
    if (illuminator == eIlluminatorAll)
        lamps->SetAllEnabled(on);
    else
        lamps->SetEnabled(illuminator, on);
    packet.Respond(STATUS_OK, true);
    return packet;
}
} // namespace

void RegisterIlluminatorCommands()
{
    CommandTable::Add(60, {"ILLUMINATOR", "DISABLE", CmdHandler_IlluminatorDisable, eAccessFactory, false});
    CommandTable::Add(61, {"ILLUMINATOR", "ENABLE", CmdHandler_IlluminatorEnable, eAccessFactory, false});
    CommandTable::Add(62, {"ILLUMINATOR", "GET", CmdHandler_IlluminatorGet, eAccessFactory, false});
    CommandTable::Add(63, {"ILLUMINATOR", "SET", CmdHandler_IlluminatorSet, eAccessFactory, false});
}

SCP CmdHandler_IlluminatorSet(SCP packet)
{
    const eIlluminator illuminator = NextIlluminator(packet);
    const eIlluminatorChannel channel = NextChannel(packet);
    const double percent = packet.NextArgDouble();
    packet.RefuseLeftovers();
    OperatorTask::ThrowIfLampsInUse();
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    // With all lamps addressed, the same percentage goes to each of the three.
    for (eIlluminator lamp : Addressed(illuminator))
        lamps->SetIntensity(lamp, channel, percent);
    packet.Respond(STATUS_OK, true);
    return packet;
}

// Answers two values per lamp, the enable flag and the channel's intensity, so addressing all
// gives six in lamp order. It changes nothing and therefore does not ask whether the lamps are in
// use.
SCP CmdHandler_IlluminatorGet(SCP packet)
{
    const eIlluminator illuminator = NextIlluminator(packet);
    const eIlluminatorChannel channel = NextChannel(packet);
    packet.Respond(STATUS_OK, true);
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    for (eIlluminator lamp : Addressed(illuminator))
    {
        packet.AppendArgInt(lamps->GetEnabled(lamp) ? 1 : 0);
        packet.AppendArgDouble(lamps->GetIntensity(lamp, channel), 2);
    }
    return packet;
}

SCP CmdHandler_IlluminatorEnable(SCP packet)
{
    return Switch(packet, true);
}

SCP CmdHandler_IlluminatorDisable(SCP packet)
{
    return Switch(packet, false);
}
