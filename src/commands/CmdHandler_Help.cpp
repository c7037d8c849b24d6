/*
 * A single row with a wildcard verb brings HELP lines to one handler. A numeric first argument
 * selects the status lookup; anything else goes to the command factory's lists, filtered by the
 * current access level.
 */
#include "CmdHandler_Help.h"

#include "CommandObjectFactory.h"
#include "CommandTable.h"
#include "base/Access.h"

void RegisterHelpCommands()
{
    CommandTable::Add(57, {"HELP", "*", CmdHandler_Help, eAccessUser, true});
}

SCP CmdHandler_Help(SCP packet)
{
    // HELP MOTOR arrives with MOTOR as its verb.
    packet.MakeVerbless();
    QStringList list;
    if (packet.NextArgIsNum())
    {
        // Only the low byte is kept, so 257 is looked up as status 1.
        const STATUS_T status = static_cast<STATUS_T>(packet.NextArgInt(0) & 0xFF);
        list.append(StatusCodeToNameString(status));
    }
    else
    {
        const QString noun = packet.NextArgString(QString());
        const eAccessLevel level = Access::GetAccess();
        const CommandObjectFactory* factory = CommandObjectFactory::Instance();
        list = noun.isEmpty() ? factory->Nouns(level) : factory->Verbs(level, noun);
    }
    packet.Respond(STATUS_OK, true);
    packet.AppendArgStringList(list);
    return packet;
}
