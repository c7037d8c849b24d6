#include "CmdHandler_LUT.h"

#include "CommandTable.h"

void RegisterLUTCommands()
{
    CommandTable::Add(133, {"LUT", "SET", CmdHandler_LUTSet, eAccessFactory, false});
}

SCP CmdHandler_LUTSet(SCP packet)
{
    const QString word = packet.NextArgString().toUpper();
    packet.Respond(STATUS_OK, true);
    // RGB is the only table: naming it changes nothing, the table and its file stay.
    if (word != QLatin1String("RGB"))
        throw STATUS_BAD_CMD_ARG;
    return packet;
}
