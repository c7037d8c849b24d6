/*
 * Connects the CALSIDESENSOR verbs to the shared calibration handlers: a run gives CalRun a
 * callback that triggers the sensor calibration with the mask CalRun supplies, and DONE? gives
 * CalDone a callback that reads the progress of the same singleton.
 */
#include "CmdHandler_CalSideSensor.h"

#include "CalHandlers.h"
#include "CommandTable.h"
#include "measure/CalSideSensor.h"

void RegisterCalSideSensorCommands()
{
    CommandTable::Add(120, {"CALSIDESENSOR", "DONE?", CmdHandler_CalSideSensorDone, eAccessUser, true});
    CommandTable::Add(121, {"CALSIDESENSOR", "RUN", CmdHandler_CalSideSensorRun, eAccessUser, false});
    // Shares its handler with RUN, so a change to that handler affects both rows.
    CommandTable::Add(122, {"CALSIDESENSOR", "*", CmdHandler_CalSideSensorRun, eAccessUser, false});
}

SCP CmdHandler_CalSideSensorRun(SCP packet)
{
    return CalRun(packet, eCalRunSideSensor,
                  [](uint32_t mask) { CalSideSensor::Instance()->Trigger(eTriggerCommand, mask); });
}

SCP CmdHandler_CalSideSensorDone(SCP packet)
{
    return CalDone(packet, [] { return CalSideSensor::Instance()->GetProgress(); });
}

SCP CmdHandler_CalSideSensorGet(SCP packet)
{
    CalSideSensor* cal = CalSideSensor::Instance();
    return CalGetRawFrame(packet, cal->WasMeasurementCalSideSensor(), cal->GetResults());
}
