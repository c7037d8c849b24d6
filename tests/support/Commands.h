#pragma once

// Commands in process, through the dispatcher, from a command source of the test's.

#include "commands/HandlerDef.h"
#include "communication/EventDefs.h"

#include <QByteArray>
#include <QUuid>

// Adds a test-only command row on the first row no command uses.
void AddTestRow(const HandlerDef& row);
// Dispatches the payload as a packet from `source` over a connection of `kind`.
ResponseData Dispatch(const QUuid& source, const QByteArray& payload,
                      eCommConnection kind = eCommConnectionTCP);
