#include "CmdHandler_Access.h"

#include "CommandTable.h"

void RegisterAccessCommands()
{
    CommandTable::Add(1, {"ACCESS", "GET", CmdHandler_AccessGet, eAccessLockout, true});
    CommandTable::Add(2, {"ACCESS", "SET", CmdHandler_AccessSet, eAccessLockout, true});
}
