/*
 * Reads the clock as text in the system locale, and sets it from six numbers that are checked as a
 * date before the data manager gets them.
 */
#include "CmdHandler_Clock.h"

#include "CommandTable.h"
#include "base/DataManager.h"
#include "base/SystemClock.h"

#include <QLocale>

void RegisterClockCommands()
{
    CommandTable::Add(22, {"CLOCK", "GET", CmdHandler_ClockGet, eAccessUser, true});
    CommandTable::Add(23, {"CLOCK", "SET", CmdHandler_ClockSet, eAccessUser, false});
}

SCP CmdHandler_ClockGet(SCP packet)
{
    packet.Respond(STATUS_OK, true);
    packet.AppendArgString(
        QLocale::system().toString(SystemClock::Now(), QStringLiteral("ddd MMM dd HH:mm:ss yyyy")));
    return packet;
}

SCP CmdHandler_ClockSet(SCP packet)
{
    QStringList fields; // month, day, year, hour, minute, second
    // Padding to two digits makes the joined text fit the fixed-width pattern: month 3, day 7,
    // year 24 begin it as "030724".
    for (int i = 0; i < 6; ++i)
        fields.append(QString::asprintf("%02d", packet.NextArgInt()));
    const QDateTime when = QDateTime::fromString(fields.join(QString()), QStringLiteral("MMddyyhhmmss"));
    if (!when.isValid())
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    // Qt reads a two-digit year as 19yy, so the parsed value serves only as a check and the
    // century is written here.
    const QString dateText = QStringLiteral("20%1-%2-%3 %4:%5:%6")
                                 .arg(fields[2], fields[0], fields[1], fields[3], fields[4], fields[5]);
    DataManager::Instance()->SetClock(dateText);
    return packet;
}
