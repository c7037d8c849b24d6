/*
 * Reads, writes, resets and lists the tunable parameters by name. Each handler works through
 * ParamManager, and SET, GET and DEFAULT take a list of any length in one command. Except for the
 * listing, a status thrown for one name ends the command there.
 */
#include "CmdHandler_Param.h"

#include "CommandTable.h"
#include "base/ParamManager.h"

void RegisterParamCommands()
{
    CommandTable::Add(78, {"PARAM", "DEFAULT", CmdHandler_ParamDefault, eAccessUser, true});
    CommandTable::Add(79, {"PARAM", "GET", CmdHandler_ParamGet, eAccessUser, true});
    CommandTable::Add(80, {"PARAM", "LIST", CmdHandler_ParamList, eAccessUser, true});
    CommandTable::Add(81, {"PARAM", "SET", CmdHandler_ParamSet, eAccessUser, true});
}

// Arguments are read as name and value pairs. With five of them k takes 0 and 2, and at 4 the test
// 5 < 5 ends the loop.
SCP CmdHandler_ParamSet(SCP packet)
{
    const QStringList args = packet.GetArgsStringList();
    ParamManager* params = ParamManager::Instance();
    // Pairs before a failing one stay set; a last name without a value is ignored.
    for (int k = 0; k + 1 < args.size(); k += 2)
        params->SetString(args.at(k), args.at(k + 1));
    packet.Respond(STATUS_OK, false);
    return packet;
}

SCP CmdHandler_ParamGet(SCP packet)
{
    const QStringList names = packet.GetArgsStringList();
    packet.Respond(STATUS_OK, false);
    ParamManager* params = ParamManager::Instance();
    // Values go out in the order the names were given, without the names.
    for (const QString& name : names)
        packet.AppendArgString(params->GetString(name));
    return packet;
}

SCP CmdHandler_ParamDefault(SCP packet)
{
    ParamManager* params = ParamManager::Instance();
    for (const QString& name : packet.GetArgsStringList())
    {
        // The word counts in any letter case, and the names after it are still worked through.
        if (name.toLower() == QLatin1String("all"))
            params->SetAllToDefaultsAndSave();
        else
            params->SetToDefault(name);
    }
    packet.Respond(STATUS_OK, false);
    return packet;
}

SCP CmdHandler_ParamList(SCP packet)
{
    ParamManager* params = ParamManager::Instance();
    QStringList names = params->GetAllParams();
    // Sorted by QString's default order, which is case-sensitive: upper-case Latin letters come
    // before lower-case ones.
    names.sort();
    QStringList lines;
    for (const QString& name : names)
    {
        try
        {
            lines.append(name + QLatin1Char(' ') + params->GetString(name));
        }
        catch (STATUS_T status)
        {
            // Parameters above the caller's level are left out.
            if (status != STATUS_PARAM_BAD_NAME)
                throw;
        }
    }
    packet.Respond(STATUS_OK, false);
    packet.AppendArgStringList(lines);
    return packet;
}
