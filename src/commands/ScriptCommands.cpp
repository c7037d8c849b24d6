/*
 * Carries the script nouns' requests to DAST_Manager and shapes its results into response packets.
 * A transfer takes several commands: one with "!" starts it, and later ones without the marker
 * fetch its packets, with the current source passed along each time. The Kind functions work on
 * the file the manager names for the script type, and on step 1 where a step is needed.
 */
#include "ScriptCommands.h"

#include "CommandContext.h"
#include "base/PacketDownload.h"
#include "diagnostics/DAST_Manager.h"

#include <cerrno>

namespace ScriptCommands
{
bool TakeMarker(SCP& packet)
{
    const QString marker = packet.NextArgString(QString());
    if (marker.isEmpty())
        return false;
    if (marker != QLatin1String("!"))
        throw STATUS_BAD_CMD_FORMAT;
    return true;
}

uint32_t PacketSize(const SCP& packet)
{
    return PacketDownload::PacketSizeFor(packet.GetCommConnection());
}

uint32_t TakeStep(SCP& packet)
{
    if (!packet.NextArgIsNum())
    {
        if (packet.NextArgString().toUpper() != QLatin1String("NEXT"))
            throw STATUS_BAD_CMD_ARG;
        return DAST_Manager::NEXT_STEP;
    }
    const int32_t step = packet.NextArgInt(0);
    // Negatives must go before the cast, which would turn -1 into 4294967295.
    if (step < 0)
        throw STATUS_BAD_CMD_ARG;
    return static_cast<uint32_t>(step);
}

void RespondPacket(SCP& packet, bool start, int32_t remaining, const QByteArray& chunk)
{
    packet.Respond(STATUS_OK, true);
    // A start is acknowledged with the status alone; packets come with the requests that follow.
    if (start)
        return;
    packet.AppendArgInt(remaining);
    packet.SetBinary(chunk);
}

void RespondTranslation(SCP& packet, int32_t status, const QByteArray& text)
{
    if (status == 0)
    {
        packet.Respond(STATUS_OK, true);
        packet.AppendArgString(QString::fromUtf8(text));
        return;
    }
    packet.Respond(STATUS_BAD_CMD_ARG, true);
    // Only -ENXIO lets the text through, and then under the failing status, so the host can tell
    // it from a found translation.
    if (status == -ENXIO && !text.isEmpty())
        packet.AppendArgString(QString::fromUtf8(text));
}

SCP Report(SCP packet, eDastType type)
{
    const bool start = TakeMarker(packet);
    // Refused before the manager is called, so a request with extra arguments starts or advances
    // no transfer.
    packet.RefuseLeftovers();
    int32_t remaining = 0;
    QByteArray chunk;
    const int32_t status = DAST_Manager::Instance()->ScriptReport(
        CommandContext::CurrentSource(), type, start, PacketSize(packet), &remaining, &chunk);
    // Lets the host tell a report that does not exist yet from any other failure.
    if (status == -ENOEXEC)
        throw STATUS_OP_NONE_YET;
    if (status != 0)
        throw STATUS_OP_INVALID_OPERATION;
    RespondPacket(packet, start, remaining, chunk);
    return packet;
}

namespace
{
QString FileOf(eDastType type)
{
    return DAST_Manager::Instance()->GetFileForDastType(type);
}
} // namespace

SCP KindGet(SCP packet, eDastType type)
{
    const bool start = TakeMarker(packet);
    packet.RefuseLeftovers();
    int32_t remaining = 0;
    QByteArray chunk;
    DAST_Manager::Instance()->ScriptGet(CommandContext::CurrentSource(), type, FileOf(type), start,
                                        PacketSize(packet), &remaining, &chunk);
    RespondPacket(packet, start, remaining, chunk);
    return packet;
}

SCP KindImage(SCP packet, eDastType type)
{
    const bool start = TakeMarker(packet);
    packet.RefuseLeftovers();
    DAST_Manager* manager = DAST_Manager::Instance();
    int32_t remaining = 0;
    QByteArray chunk;
    if (manager->ScriptImage(CommandContext::CurrentSource(), type, FileOf(type), 1, start,
                             PacketSize(packet), &remaining, &chunk) != 0)
        throw STATUS_BAD_CMD_ARG;
    if (!start)
    {
        RespondPacket(packet, start, remaining, chunk);
        return packet;
    }
    // Reached only for a start that the manager has accepted: the answer is then the image format
    // instead of a packet.
    QString format;
    if (manager->ScriptQueryStepImageFormat(type, FileOf(type), 1, &format) != 0)
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    packet.AppendArgString(format);
    return packet;
}

SCP KindQuery(SCP packet, eDastType type)
{
    const QString word = packet.NextArgString().toUpper();
    packet.Respond(STATUS_OK, true);
    QString version;
    // Tested left to right, so a word other than VERSION never reaches the manager.
    if (word != QLatin1String("VERSION") ||
        DAST_Manager::Instance()->ScriptQueryVersion(type, FileOf(type), &version) != 0)
        throw STATUS_BAD_CMD_ARG;
    packet.AppendArgString(version);
    return packet;
}

SCP KindTranslate(SCP packet, eDastType type)
{
    const QString language = packet.NextArgString();
    packet.RefuseLeftovers();
    QByteArray text;
    const int32_t status =
        DAST_Manager::Instance()->ScriptTranslateStepDescription(type, FileOf(type), 1, language, &text);
    RespondTranslation(packet, status, text);
    return packet;
}

SCP KindRun(SCP packet, eDastType type)
{
    packet.RefuseLeftovers();
    DAST_Manager* manager = DAST_Manager::Instance();
    int32_t minMs = 0;
    int32_t maxMs = 0;
    // The order matters: the script is loaded before its times are queried and runs only once both
    // are known, since the first nonzero status skips the calls after it.
    if (manager->ScriptLoadForRun(type) != 0 ||
        manager->ScriptQueryStepMinTime(type, FileOf(type), 1, &minMs) != 0 ||
        manager->ScriptQueryStepMaxTime(type, FileOf(type), 1, &maxMs) != 0 ||
        manager->ScriptRun(type, FileOf(type)) != 0)
        throw STATUS_BAD_CMD_ARG;
    // Pending, because the run has only been started; the host gets the minimum and maximum time
    // of step 1 and can ask for the outcome through KindDone.
    packet.Respond(STATUS_OP_PENDING, true);
    packet.AppendArgInt(minMs);
    packet.AppendArgInt(maxMs);
    return packet;
}

SCP KindDone(SCP packet, eDastType type)
{
    packet.RefuseLeftovers();
    // The manager's value goes out as the response status instead of being thrown.
    packet.Respond(DAST_Manager::Instance()->ScriptDone(type), true);
    return packet;
}
} // namespace ScriptCommands
