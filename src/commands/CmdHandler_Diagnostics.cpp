/*
 * Exposes the diagnostics scripts of the script manager to the host: listing, loading, running,
 * aborting, describing and transferring them. Handlers parse a script name and options, call the
 * manager with the diagnostics type, and turn a nonzero result into a thrown status. Long data
 * goes out in chunks, where a start marker opens a transfer and the current source identifies
 * whose it is. RUN only starts a step and returns its time limits; DONE? is then polled for the
 * outcome.
 */
#include "CmdHandler_Diagnostics.h"

#include "CommandContext.h"
#include "CommandTable.h"
#include "ScriptCommands.h"
#include "base/Debug.h"
#include "base/InstrumentHelpers.h"
#include "diagnostics/DAST_Manager.h"

#include <cerrno>

using namespace ScriptCommands;

namespace
{
const eDastType DIAGNOSTICS = dastTypeDiagnostics;

// A script name from the host, lower case.
QString TakeName(SCP& packet)
{
    // Makes names from the host case-insensitive: "TestA" and "TESTA" both reach the manager as
    // "testa".
    return packet.NextArgString().toLower();
}
} // namespace

void RegisterDiagnosticsCommands()
{
    CommandTable::Add(27, {"DIAGNOSTICS", "ABORT", CmdHandler_DiagnosticsAbort, eAccessUser, false});
    CommandTable::Add(28, {"DIAGNOSTICS", "DELETE", CmdHandler_DiagnosticsDelete, eAccessUser, false});
    CommandTable::Add(29, {"DIAGNOSTICS", "DONE?", CmdHandler_DiagnosticsDone, eAccessUser, false});
    CommandTable::Add(30, {"DIAGNOSTICS", "GET", CmdHandler_DiagnosticsGet, eAccessFactory, false});
    CommandTable::Add(31, {"DIAGNOSTICS", "IMAGE", CmdHandler_DiagnosticsImage, eAccessUser, false});
    CommandTable::Add(32, {"DIAGNOSTICS", "LIST", CmdHandler_DiagnosticsList, eAccessUser, false});
    CommandTable::Add(33, {"DIAGNOSTICS", "LOAD", CmdHandler_DiagnosticsLoad, eAccessUser, false});
    CommandTable::Add(34, {"DIAGNOSTICS", "QUERY", CmdHandler_DiagnosticsQuery, eAccessUser, false});
    CommandTable::Add(35, {"DIAGNOSTICS", "REPORT", CmdHandler_DiagnosticsReport, eAccessUser, false});
    CommandTable::Add(36, {"DIAGNOSTICS", "RUN", CmdHandler_DiagnosticsRun, eAccessUser, false});
    CommandTable::Add(37, {"DIAGNOSTICS", "TRANSLATE", CmdHandler_DiagnosticsTranslate, eAccessUser, false});
}

SCP CmdHandler_DiagnosticsGet(SCP packet)
{
    const QString name = TakeName(packet);
    const bool start = TakeMarker(packet);
    // Refused before ScriptGet, so a malformed request doesn't touch the source's transfer.
    packet.RefuseLeftovers();
    int32_t remaining = 0;
    QByteArray chunk;
    // The chunk is limited to this packet's transfer size, and remaining is filled in for the
    // reply.
    DAST_Manager::Instance()->ScriptGet(CommandContext::CurrentSource(), DIAGNOSTICS, name, start,
                                        PacketSize(packet), &remaining, &chunk);
    RespondPacket(packet, start, remaining, chunk);
    return packet;
}

SCP CmdHandler_DiagnosticsImage(SCP packet)
{
    const QString name = TakeName(packet);
    const uint32_t step = TakeStep(packet);
    const bool start = TakeMarker(packet);
    packet.RefuseLeftovers();
    DAST_Manager* manager = DAST_Manager::Instance();
    QString format;
    // The format is only looked up for the first packet, and before ScriptImage is called, so a
    // failed lookup leaves the transfer unstarted.
    if (start && manager->ScriptQueryStepImageFormat(DIAGNOSTICS, name, step, &format) != 0)
        throw STATUS_BAD_CMD_ARG;
    int32_t remaining = 0;
    QByteArray chunk;
    if (manager->ScriptImage(CommandContext::CurrentSource(), DIAGNOSTICS, name, step, start,
                             PacketSize(packet), &remaining, &chunk) != 0)
        throw STATUS_BAD_CMD_ARG;
    RespondPacket(packet, start, remaining, chunk);
    // Appended after the packet's own fields, and only to the first reply; later packets carry no
    // format.
    if (start)
        packet.AppendArgString(format);
    return packet;
}

SCP CmdHandler_DiagnosticsDelete(SCP packet)
{
    const QString name = TakeName(packet);
    packet.RefuseLeftovers();
    if (DAST_Manager::Instance()->DiagnosticsDelete(name) != 0)
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    return packet;
}

SCP CmdHandler_DiagnosticsQuery(SCP packet)
{
    const QString name = TakeName(packet);
    const QString word = packet.NextArgString().toUpper();
    packet.Respond(STATUS_OK, true);
    DAST_Manager* manager = DAST_Manager::Instance();
    if (word == QLatin1String("VERSION"))
    {
        QString version;
        if (manager->ScriptQueryVersion(DIAGNOSTICS, name, &version) != 0)
            throw STATUS_BAD_CMD_ARG;
        packet.AppendArgString(version);
        return packet;
    }
    uint32_t steps = 0;
    // The word is tested first, so an unknown one is refused without querying the script.
    if (word != QLatin1String("NUMBEROFSTEPS") ||
        manager->ScriptQueryNumberOfSteps(DIAGNOSTICS, name, &steps) != 0)
        throw STATUS_BAD_CMD_ARG;
    packet.AppendArgUint32(steps);
    return packet;
}

SCP CmdHandler_DiagnosticsTranslate(SCP packet)
{
    const QString language = packet.NextArgString();
    const QString name = TakeName(packet);
    // The step is optional: with one, that step's description is translated, without one, the
    // description of the whole test. The count must be read before TakeStep consumes the argument.
    const bool ofStep = packet.NumArgsRemaining() != 0;
    const uint32_t step = ofStep ? TakeStep(packet) : 0;
    packet.RefuseLeftovers();
    DAST_Manager* manager = DAST_Manager::Instance();
    QByteArray text;
    const int32_t status =
        ofStep ? manager->ScriptTranslateStepDescription(DIAGNOSTICS, name, step, language, &text)
               : manager->ScriptTranslateTestDescription(DIAGNOSTICS, name, language, &text);
    // The status isn't tested here; RespondTranslation receives it along with the text.
    RespondTranslation(packet, status, text);
    return packet;
}

SCP CmdHandler_DiagnosticsLoad(SCP packet)
{
    const QString name = TakeName(packet);
    packet.RefuseLeftovers();
    // A failed load is reported as bad incoming data, unlike the bad argument that most handlers
    // here throw.
    if (DAST_Manager::Instance()->DiagnosticsLoad(name) != 0)
        throw STATUS_BAD_INCOMING_DATA;
    packet.Respond(STATUS_OK, true);
    return packet;
}

SCP CmdHandler_DiagnosticsRun(SCP packet)
{
    const QString name = TakeName(packet);
    packet.RefuseLeftovers();
    DAST_Manager* manager = DAST_Manager::Instance();
    int32_t minMs = 0;
    int32_t maxMs = 0;
    // Read before ScriptRun, while NEXT_STEP still refers to the step about to start. A failure
    // here also stops the command before anything runs.
    if (manager->ScriptQueryStepMinTime(DIAGNOSTICS, name, DAST_Manager::NEXT_STEP, &minMs) != 0 ||
        manager->ScriptQueryStepMaxTime(DIAGNOSTICS, name, DAST_Manager::NEXT_STEP, &maxMs) != 0)
        throw STATUS_BAD_CMD_ARG;
    const int32_t status = manager->ScriptRun(DIAGNOSTICS, name);
    // Kept apart from other failures so that the host gets STATUS_OP_NONE_YET for this one instead
    // of a bad argument.
    if (status == -ESRCH)
        throw STATUS_OP_NONE_YET;
    if (status != 0)
        throw STATUS_BAD_CMD_ARG;
    // The step is only pending at this point; the two times tell the host the range to expect.
    packet.Respond(STATUS_OP_PENDING, true);
    packet.AppendArgInt(minMs);
    packet.AppendArgInt(maxMs);
    return packet;
}

SCP CmdHandler_DiagnosticsAbort(SCP packet)
{
    const QString name = TakeName(packet);
    packet.RefuseLeftovers();
    bool partWay = false;
    if (DAST_Manager::Instance()->DiagnosticsPartWay(name, &partWay) != 0)
        throw STATUS_BAD_CMD_ARG;
    // Only a test that is part way through closes the application. For one that isn't, the command
    // just answers OK.
    if (partWay)
    {
        // Through the orderly shutdown: heaters and lamps off, threads stopped.
        DebugLog(QStringLiteral("Aborting diagnostics test %1; Closing application from command").arg(name),
                 nullptr, true, INFO_INT);
        ExitProgram(0);
    }
    packet.Respond(STATUS_OK, true);
    return packet;
}

SCP CmdHandler_DiagnosticsDone(SCP packet)
{
    // Comes before DiagnosticsDone, so a malformed poll is refused without asking the manager.
    packet.RefuseLeftovers();
    uint32_t remaining = 0;
    // The call fills in remaining while producing the status, so the count may only be appended
    // afterwards.
    packet.Respond(DAST_Manager::Instance()->DiagnosticsDone(&remaining), true);
    packet.AppendArgUint32(remaining);
    return packet;
}

SCP CmdHandler_DiagnosticsReport(SCP packet)
{
    // The name is read and not used: the report is the loaded script's.
    TakeName(packet);
    return Report(packet, DIAGNOSTICS);
}

SCP CmdHandler_DiagnosticsList(SCP packet)
{
    bool details = false;
    // An optional "?" may precede the page: "? 2" asks for page 2 with details, "2" for page 2
    // without. A leading number is left unread here for the page argument.
    if (packet.NumArgsRemaining() != 0 && !packet.NextArgIsNum())
        details = packet.NextArgString() == QLatin1String("?");
    // Page 0 is used when none is given.
    const int32_t page = packet.NextArgInt(0);
    packet.RefuseLeftovers();
    QStringList list;
    if (DAST_Manager::Instance()->DiagnosticsList(details, page, &list) != 0)
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    packet.AppendArgStringList(list);
    return packet;
}
