/*
 * Answers calibration commands: starting a run, reporting its progress and returning a raw frame
 * from the measured image cube. Each handler works on its own copy of the packet and returns that
 * copy as the response, while refusals leave as thrown status codes.
 */
#include "CalHandlers.h"

#include "CalRawFrame.h"
#include "base/Access.h"
#include "base/StringTables.h"
#include "measure/CalcDataSet.h"
#include "measure/ImageCubeHandler.h"

SCP CalRun(SCP packet, eCalRunNoun noun, const std::function<void(uint32_t mask)>& trigger)
{
    const QString first = packet.NextArgString(QString());
    const QString second = packet.NextArgString(QString());
    packet.RefuseLeftovers();
    const CalRunChoice choice = ChooseCalRunMask(noun, first, second, CalRunDefaultMask(noun));
    // Leftover arguments and access are checked before the trigger, so a refused command starts
    // nothing.
    if (choice.m_FactoryOnly)
        Access::VerifyAccess(eAccessFactory, STATUS_BAD_CMD);
    trigger(choice.m_Mask);
    packet.Respond(STATUS_OP_PENDING, true);
    const CalRunHints hints = CalRunTimingHints(noun);
    packet.AppendArgInt(hints.m_First);
    packet.AppendArgInt(hints.m_Second);
    return packet;
}

SCP CalDone(SCP packet, const std::function<STATUS_T()>& progress)
{
    packet.RefuseLeftovers();
    packet.Respond(progress(), true);
    return packet;
}

SCP CalGetRawFrame(SCP packet, bool calibrationRan, const CalcDataSet& results)
{
    if (!calibrationRan || results.m_pImageCubeHandler == nullptr)
        throw STATUS_OP_NONE_YET;
    if (packet.NextArgString().toUpper() != QLatin1String("RAWFRAME"))
        throw STATUS_BAD_CMD_ARG;
    const int32_t position = packet.NextArgIdFromList(FilterWheelStrings, NUM_FILTERWHEELSTRINGS, 0);
    const int32_t index = packet.NextArgInt(-1);
    // Built before Respond, so a position or index refused by a throw never follows an OK status.
    // An omitted index is passed on as -1.
    const QByteArray payload =
        CalRawFramePayload(results.m_pImageCubeHandler->m_ImageCubeMeas, position, index);
    packet.Respond(STATUS_OK, true);
    packet.SetBinary(payload);
    return packet;
}
