/*
 * Adds the TCP GET handler to the command table as entry 108.
 */
#include "CmdHandler_TCP.h"

#include "CommandTable.h"

void RegisterTCPCommands()
{
    CommandTable::Add(108, {"TCP", "GET", CmdHandler_TCPGet, eAccessUser, false});
}
