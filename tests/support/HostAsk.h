#pragma once

// Asking one command of the instrument through the host test client.

#include "client/ZelTestClient.h"
#include "support/Printers.h"

#include <QByteArray>
#include <QString>

// The answer packet; a test failure when none comes.
SCP AskPacket(ZelTestClient& client, const QString& text, const QByteArray& binary = QByteArray());
// The answer as text (its binary part included), or "<no answer: why>".
QString Ask(ZelTestClient& client, const QString& text, const QByteArray& binary = QByteArray());
