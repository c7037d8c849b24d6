/*
 * Adds the ERROR CLEAR and GET handlers to the command table, at user level.
 */
#include "CmdHandler_Error.h"

#include "CommandTable.h"

void RegisterErrorCommands()
{
    CommandTable::Add(40, {"ERROR", "CLEAR", CmdHandler_ErrorClear, eAccessUser, true});
    CommandTable::Add(41, {"ERROR", "GET", CmdHandler_ErrorGet, eAccessUser, true});
}
