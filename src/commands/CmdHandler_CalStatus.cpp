/*
 * Answers CALSTATUS from the calibration data manager in two forms. Without an argument it lists
 * what is missing, or gives the remaining minutes and the calibration temperature when nothing is;
 * with a word it looks up one calibration's time in a table.
 */
#include "CmdHandler_CalStatus.h"

#include "CommandTable.h"
#include "base/StatusCodes.h"
#include "measure/CalDataManager.h"

namespace
{
// Without an AM/PM marker Qt prints 24-hour time: 2:05:09 pm on 7 March 2024 becomes "14:05:09
// 03/07/24".
const char* const DATE_FORMAT = "hh:mm:ss MM/dd/yy";

struct TimeWord
{
    const char* word;
    bool (CalDataManager::*valid)() const;
    QDateTime (CalDataManager::*time)() const;
};
const TimeWord TIME_WORDS[] = {
    {"WHITECALTIME", &CalDataManager::CalWhiteValid, &CalDataManager::TimeOfLastWhiteCal},
    {"BLACKCALTIME", &CalDataManager::CalBlackValid, &CalDataManager::TimeOfLastBlackCal},
    {"SIDESENSORCALTIME", &CalDataManager::CalSideSensorValid, &CalDataManager::TimeOfLastSideSensorCal},
};
} // namespace

void RegisterCalStatusCommands()
{
    CommandTable::Add(123, {"CALSTATUS", "GET", CmdHandler_CalStatusGet, eAccessUser, false});
    CommandTable::Add(124, {"CALSTATUS", "*", CmdHandler_CalStatusGet, eAccessUser, false});
}

SCP CmdHandler_CalStatusGet(SCP packet)
{
    CalDataManager* cal = CalDataManager::Instance();
    if (packet.NumArgsRemaining() == 0)
    {
        packet.Respond(STATUS_OK, true);
        const bool white = cal->CalWhiteValid();
        const bool sideSensor = cal->CalSideSensorValid();
        if (!white)
            packet.AppendArgString(QStringLiteral("WHITE"));
        if (!sideSensor)
            packet.AppendArgString(QStringLiteral("SIDESENSOR"));
        // BLACK is named only once the other two are valid. With white and black both invalid and
        // the side sensor valid, the reply is just "WHITE".
        if (white && sideSensor && !cal->CalBlackValid())
            packet.AppendArgString(QStringLiteral("BLACK"));
        if (white && sideSensor && cal->CalBlackValid())
        {
            packet.AppendArgUint64(cal->MinUntilExpired());
            packet.AppendArgDouble(cal->TempAtCal(), 1);
        }
        return packet;
    }
    const QString word = packet.NextArgString().toUpper();
    packet.Respond(STATUS_OK, true);
    for (const TimeWord& row : TIME_WORDS)
        if (word == QLatin1String(row.word))
        {
            // Validity is asked first, so an invalid calibration's time is never formatted.
            packet.AppendArgString((cal->*row.valid)()
                                       ? (cal->*row.time)().toString(QLatin1String(DATE_FORMAT))
                                       : QStringLiteral("Not calibrated"));
            return packet;
        }
    throw STATUS_BAD_CMD_ARG;
}
