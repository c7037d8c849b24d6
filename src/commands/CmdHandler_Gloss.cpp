/*
 * Takes one gloss reading on demand and returns it with four decimals, as a calibrated value or as
 * counts. The reading is refused while an operation is in progress.
 */
#include "CmdHandler_Gloss.h"

#include "CommandTable.h"
#include "base/OperatorTask.h"
#include "measure/GlossManager.h"

void RegisterGlossCommands()
{
    CommandTable::Add(50, {"GLOSS", "GET", CmdHandler_GlossGet, eAccessUser, false});
}

SCP CmdHandler_GlossGet(SCP packet)
{
    const QString word = packet.NextArgString(QStringLiteral("CALIBRATED")).toUpper();
    packet.Respond(STATUS_OK, true);
    const bool calibrated = word == QLatin1String("CALIBRATED");
    if (!calibrated && word != QLatin1String("COUNTS"))
        throw STATUS_BAD_CMD_ARG;
    // A running operation owns the lamps.
    const OperatorTask* runner = OperatorTask::Existing();
    // No runner object means that no operation can be running, so the reading goes ahead; the null
    // test must stay first.
    if (runner != nullptr && runner->GetOperationInProgress())
        throw STATUS_OP_IN_PROGRESS;
    GlossManager* gloss = GlossManager::Instance();
    packet.AppendArgDouble(calibrated ? gloss->MeasureGlossCalibrated() : gloss->MeasureGlossMeasCount(), 4);
    return packet;
}
