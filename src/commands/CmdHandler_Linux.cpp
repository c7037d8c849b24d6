#include "CmdHandler_Linux.h"

#include "CommandTable.h"
#include "base/TerminalManager.h"

void RegisterLinuxCommands()
{
    CommandTable::Add(67, {"LINUX", "COMMAND", CmdHandler_LinuxCommand, eAccessFactory, false});
}

SCP CmdHandler_LinuxCommand(SCP packet)
{
    // Words, never a command line: no host text is parsed by a shell or read
    // by the bridge tool as one of its own words.
    const QStringList words = packet.GetArgsStringList();
    packet.SetArgsStringList(QStringList());
    packet.Respond(STATUS_OK, true);
    packet.AppendArgString(TerminalManager::Instance()->ExecuteWords(words));
    return packet;
}
