#pragma once

// The DAST commands: uploads of scripts of any kind, and the transfer size.

#include "HandlerDef.h"

#include <QUuid>

SCP CmdHandler_DASTPut(SCP packet);
SCP CmdHandler_DASTQuery(SCP packet);

// The script transfers of a source that has gone.
void DAST_ForgetSource(const QUuid& source);

// Puts the rows of the DAST noun into the command table.
void RegisterDASTCommands();
