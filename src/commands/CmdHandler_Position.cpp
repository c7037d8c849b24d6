/*
 * Reports how the instrument is held as one word, looked up from the accelerometer's latest data.
 */
#include "CmdHandler_Position.h"

#include "CommandTable.h"
#include "base/StringTables.h"
#include "instrument/AccelerometerManager.h"

void RegisterPositionCommands()
{
    CommandTable::Add(82, {"POSITION", "GET", CmdHandler_PositionGet, eAccessUser, false});
}

SCP CmdHandler_PositionGet(SCP packet)
{
    const AccelerometerData data = AccelerometerManager::Instance()->GetAccelerometerData();
    packet.Respond(STATUS_OK, true);
    // Stays the answer when the lookup throws, because the assignment is then never reached; the
    // host gets a word either way.
    QString word = QStringLiteral("UNKNOWN");
    try
    {
        word = GetStringFromList(data.m_Position, AccelerometerStrings, NUM_ACCELEROMETER_POSITIONS);
    }
    catch (STATUS_T)
    {
    }
    packet.AppendArgString(word);
    return packet;
}
