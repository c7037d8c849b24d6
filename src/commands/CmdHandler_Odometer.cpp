/*
 * Answers a host's requests to read, set and clear the usage counters. GET and SET turn their
 * first argument into a counter through one shared helper, and the value that stands for all
 * counters takes its own path in both. SET and CLEAR refuse surplus arguments first, then work on
 * the counters, save them and reply last.
 */
#include "CmdHandler_Odometer.h"

#include "CommandTable.h"
#include "instrument/OdometerManager.h"

namespace
{
// A word of OdometerStrings, or a number taken as the value itself.
eODOMETER NextOdometer(SCP& packet)
{
    return static_cast<eODOMETER>(packet.NextArgIdFromList(OdometerStrings, NUM_ODOMETERSTRINGS, 0));
}
} // namespace

void RegisterOdometerCommands()
{
    CommandTable::Add(75, {"ODOMETER", "CLEAR", CmdHandler_OdometerClear, eAccessFactory, false});
    CommandTable::Add(76, {"ODOMETER", "GET", CmdHandler_OdometerGet, eAccessUser, false});
    CommandTable::Add(77, {"ODOMETER", "SET", CmdHandler_OdometerSet, eAccessFactory, false});
}

SCP CmdHandler_OdometerGet(SCP packet)
{
    const eODOMETER odometer = NextOdometer(packet);
    // A second word is accepted and has no effect.
    packet.NextArgString(QString());
    OdometerManager* odometers = OdometerManager::Instance();
    QVector<uint32_t> values;
    if (odometer == eOdometerAll)
        for (int32_t n = 0; n < NUM_ODOMETERS; ++n)
            values.append(odometers->Get(static_cast<eODOMETER>(n)));
    else
        values.append(odometers->Get(odometer));
    packet.Respond(STATUS_OK, true);
    for (uint32_t value : values)
    {
        // With all counters a line break goes before each value, the first included, and the
        // values follow in enumeration order. A single counter is sent without one.
        if (odometer == eOdometerAll)
            packet.AppendArgString(QStringLiteral("\n"));
        packet.AppendArgUint32(value);
    }
    return packet;
}

SCP CmdHandler_OdometerSet(SCP packet)
{
    const eODOMETER odometer = NextOdometer(packet);
    const bool all = odometer == eOdometerAll;
    const uint32_t value = all ? 0 : static_cast<uint32_t>(packet.NextArgInt());
    // Checked before Set and Save, so a command with a surplus word changes no counter.
    packet.RefuseLeftovers();
    OdometerManager* odometers = OdometerManager::Instance();
    if (!all)
        odometers->Set(odometer, value);
    odometers->Save();
    packet.Respond(STATUS_OK, true);
    return packet;
}

SCP CmdHandler_OdometerClear(SCP packet)
{
    packet.RefuseLeftovers();
    OdometerManager* odometers = OdometerManager::Instance();
    odometers->Clear();
    // The reply waits for the save, so a status thrown by it goes out in place of STATUS_OK.
    odometers->Save();
    packet.Respond(STATUS_OK, true);
    return packet;
}
