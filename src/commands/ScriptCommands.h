#pragma once

// What the script nouns share: the transfer marker and packet size, the
// answer of a download request, and the verbs that SELFTEST and ANALYTICS
// answer alike for their one script.

#include "lib/dast.wrapper/src/DAST_WrapperTypes.h"
#include "protocol/SCP.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace ScriptCommands
{
// The optional marker after a transfer's other arguments: true for "!",
// false for none; any other word throws STATUS_BAD_CMD_FORMAT.
bool TakeMarker(SCP& packet);
// "MAXRECEIVEBYTESTCP" over TCP, "MAXRECEIVEBYTES" otherwise.
uint32_t PacketSize(const SCP& packet);
// A step number from the host, or DAST_Manager::NEXT_STEP for the word NEXT
// (any case); another word or a negative number throws STATUS_BAD_CMD_ARG.
uint32_t TakeStep(SCP& packet);

// The answer of a download request: nothing after "!", else the packets
// still to come and the packet.
void RespondPacket(SCP& packet, bool start, int32_t remaining, const QByteArray& chunk);
// TRANSLATE's answer: the text when found; STATUS_BAD_CMD_ARG with the text it
// has when the language is missing; STATUS_BAD_CMD_ARG alone otherwise.
void RespondTranslation(SCP& packet, int32_t status, const QByteArray& text);
// The report answer and its statuses (no report, another failure).
SCP Report(SCP packet, eDastType type);

// SELFTEST and ANALYTICS: the same verbs for step 1 of their one script.
SCP KindGet(SCP packet, eDastType type);
SCP KindImage(SCP packet, eDastType type);
SCP KindQuery(SCP packet, eDastType type);
SCP KindTranslate(SCP packet, eDastType type);
SCP KindRun(SCP packet, eDastType type);
SCP KindDone(SCP packet, eDastType type);
} // namespace ScriptCommands
