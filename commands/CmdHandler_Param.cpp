/*
 * Adds the PARAM handlers DEFAULT, GET, LIST and SET to the command table as entries 78 to 81, at
 * user level.
 */
#include "CmdHandler_Param.h"

#include "CommandTable.h"

void RegisterParamCommands()
{
    CommandTable::Add(78, {"PARAM", "DEFAULT", CmdHandler_ParamDefault, eAccessUser, true});
    CommandTable::Add(79, {"PARAM", "GET", CmdHandler_ParamGet, eAccessUser, true});
    CommandTable::Add(80, {"PARAM", "LIST", CmdHandler_ParamList, eAccessUser, true});
    CommandTable::Add(81, {"PARAM", "SET", CmdHandler_ParamSet, eAccessUser, true});
}
