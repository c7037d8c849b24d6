/*
 * Connects the CALBLACK verbs to the shared calibration handlers by giving them the CalBlack
 * instance's trigger, progress and results. The lambdas fetch the instance only when the shared
 * code calls them, so a run refused beforehand never triggers the calibration.
 */
#include "CmdHandler_CalBlack.h"

#include "CalHandlers.h"
#include "CommandTable.h"
#include "measure/CalBlack.h"

void RegisterCalBlackCommands()
{
    CommandTable::Add(112, {"CALBLACK", "GET", CmdHandler_CalBlackGet, eAccessFactory, false});
    CommandTable::Add(113, {"CALBLACK", "DONE?", CmdHandler_CalBlackDone, eAccessUser, true});
    CommandTable::Add(114, {"CALBLACK", "RUN", CmdHandler_CalBlackRun, eAccessUser, false});
    // Shares the handler of RUN.
    CommandTable::Add(115, {"CALBLACK", "*", CmdHandler_CalBlackRun, eAccessUser, false});
}

SCP CmdHandler_CalBlackRun(SCP packet)
{
    return CalRun(packet, eCalRunBlack,
                  [](uint32_t mask) { CalBlack::Instance()->Trigger(eTriggerCommand, mask); });
}

SCP CmdHandler_CalBlackDone(SCP packet)
{
    return CalDone(packet, [] { return CalBlack::Instance()->GetProgress(); });
}

SCP CmdHandler_CalBlackGet(SCP packet)
{
    CalBlack* cal = CalBlack::Instance();
    return CalGetRawFrame(packet, cal->WasMeasurementCalBlack(), cal->GetResults());
}
