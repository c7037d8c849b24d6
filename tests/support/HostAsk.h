#pragma once

// Asking one command of the instrument through the host's command client.

#include "host/client/CommandClient.h"
#include "support/Printers.h"

#include <QByteArray>
#include <QString>

// The answer packet; a test failure when none comes.
SCP AskPacket(CommandClient& client, const QString& text, const QByteArray& binary = QByteArray());
// The answer as text (its binary part included), or "<no answer: why>".
QString Ask(CommandClient& client, const QString& text, const QByteArray& binary = QByteArray());
// Waits (up to 20 s) until "SYSTEM STATUS?" lists the boot's own factory
// learn as done, so a test's first operation does not meet it running; the
// listing is used up as SYSTEM STATUS? always does.
bool WaitForBootLearn(CommandClient& client);
// Sends a RUN-like `command`, again while it is refused because the heaters
// are still warming (STATUS_HEATER_CONTROL_FAILURE: nothing started), up to
// a minute; the answer it got.
QString StartWhenWarm(CommandClient& client, const QString& command);
// Polls "<noun> DONE?" until the operation ends (up to two minutes); its
// final answer, or "timed out".
QString FinishOperation(CommandClient& client, const QString& noun);
