/*
 * Reads the sensor's reading and enable flag, and switches the flag, through the shared
 * MotorManager. Both handlers check their words first and throw a status on an unknown one, so a
 * refused SET leaves the sensor as it was.
 */
#include "CmdHandler_HomeSensor.h"

#include "CommandTable.h"
#include "instrument/MotorManager.h"

void RegisterHomeSensorCommands()
{
    CommandTable::Add(58, {"HOMESENSOR", "GET", CmdHandler_HomeSensorGet, eAccessFactory, false});
    CommandTable::Add(59, {"HOMESENSOR", "SET", CmdHandler_HomeSensorSet, eAccessFactory, false});
}

SCP CmdHandler_HomeSensorGet(SCP packet)
{
    const QString what = packet.NextArgString().toUpper();
    MotorManager* motor = MotorManager::Instance();
    bool value = false;
    if (what == QLatin1String("STATE"))
        value = motor->GetHomeSensorReading();
    else if (what == QLatin1String("ENABLED"))
        value = motor->GetHomeSensorEnabled();
    else
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    packet.AppendArgInt(value ? 1 : 0);
    return packet;
}

SCP CmdHandler_HomeSensorSet(SCP packet)
{
    if (packet.NextArgString().toUpper() != QLatin1String("ENABLED"))
        throw STATUS_BAD_CMD_ARG;
    int32_t on = 0;
    // The strict parse and the value test together let only 0 and 1 through; 2 is refused, not
    // taken as on.
    if (!SCP::ParseIntStrict(packet.NextArgString(), &on) || (on != 0 && on != 1))
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    MotorManager::Instance()->SetHomeSensorEnabled(on == 1);
    return packet;
}
