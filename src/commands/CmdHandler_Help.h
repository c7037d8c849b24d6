#pragma once

// HELP: the nouns, or a noun's verbs, that the caller's access level may use,
// and the name of a status code.

#include "HandlerDef.h"

SCP CmdHandler_Help(SCP packet);

// Puts the HELP row (any verb) into the command table.
void RegisterHelpCommands();
