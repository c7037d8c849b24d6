/*
 * Connects the CALWHITE verbs to the shared calibration handlers: a run passes CalRun a trigger
 * callback, DONE? passes CalDone a progress callback, and GET passes CalGetRawFrame the stored
 * results.
 */
#include "CmdHandler_CalWhite.h"

#include "CalHandlers.h"
#include "CommandTable.h"
#include "measure/CalWhite.h"

void RegisterCalWhiteCommands()
{
    CommandTable::Add(125, {"CALWHITE", "GET", CmdHandler_CalWhiteGet, eAccessFactory, false});
    CommandTable::Add(126, {"CALWHITE", "DONE?", CmdHandler_CalWhiteDone, eAccessUser, true});
    CommandTable::Add(127, {"CALWHITE", "RUN", CmdHandler_CalWhiteRun, eAccessUser, false});
    CommandTable::Add(128, {"CALWHITE", "*", CmdHandler_CalWhiteRun, eAccessUser, false});
}

SCP CmdHandler_CalWhiteRun(SCP packet)
{
    return CalRun(packet, eCalRunWhite,
                  [](uint32_t mask) { CalWhite::Instance()->Trigger(eTriggerCommand, mask); });
}

SCP CmdHandler_CalWhiteDone(SCP packet)
{
    return CalDone(packet, [] { return CalWhite::Instance()->GetProgress(); });
}

SCP CmdHandler_CalWhiteGet(SCP packet)
{
    CalWhite* cal = CalWhite::Instance();
    // The flag travels with the results, so CalGetRawFrame can tell whether they came from a white
    // calibration measurement.
    return CalGetRawFrame(packet, cal->WasMeasurementCalWhite(), cal->GetResults());
}
