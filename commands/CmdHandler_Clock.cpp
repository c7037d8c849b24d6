/*
 * Adds the CLOCK GET and SET handlers to the command table, at user level.
 */
#include "CmdHandler_Clock.h"

#include "CommandTable.h"

void RegisterClockCommands()
{
    CommandTable::Add(22, {"CLOCK", "GET", CmdHandler_ClockGet, eAccessUser, true});
    CommandTable::Add(23, {"CLOCK", "SET", CmdHandler_ClockSet, eAccessUser, false});
}
