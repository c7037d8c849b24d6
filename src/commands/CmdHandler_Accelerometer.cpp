/*
 * Answers one word of accelerometer state per command: the position class by name, the three
 * orientation values as decimal text, the same values with their hex form, or the shake flag. Each
 * branch asks the manager once, so the three axis values in an answer come from a single reading.
 * An unknown word throws before any answer is set up.
 */
#include "CmdHandler_Accelerometer.h"

#include "CommandTable.h"
#include "base/StringTables.h"
#include "instrument/AccelerometerManager.h"

void RegisterAccelerometerCommands()
{
    CommandTable::Add(0, {"ACCELEROMETER", "GET", CmdHandler_AccelerometerGet, eAccessFactory, false});
}

QString AccelerometerXyzText(int16_t x, int16_t y, int16_t z)
{
    // The text opens with a line feed, then has one line per axis. The decimal is padded on the
    // right to ten characters and the hex has at least two digits: x = 5 ends in 0x05, x = -2 in
    // 0xfffe.
    QString text = QStringLiteral("\n");
    const std::pair<const char*, int16_t> axes[] = {{"x", x}, {"y", y}, {"z", z}};
    for (const auto& axis : axes)
        // A negative value in hex is its 16-bit two's complement.
        text += QStringLiteral(" %1 %2").arg(QLatin1String(axis.first)).arg(axis.second, -10) +
                QStringLiteral("0x%1\n").arg(static_cast<uint16_t>(axis.second), 2, 16, QLatin1Char('0'));
    return text;
}

SCP CmdHandler_AccelerometerGet(SCP packet)
{
    const QString word = packet.NextArgString().toUpper();
    AccelerometerManager* manager = AccelerometerManager::Instance();
    QString answer;
    if (word == QLatin1String("POSITION"))
    {
        const AccelerometerData data = manager->GetAccelerometerData();
        packet.Respond(STATUS_OK, true);
        // The position is looked up in a string list, so this branch returns early instead of
        // sharing the plain text answer below.
        packet.AppendArgStringFromList(data.m_Position, AccelerometerStrings, NUM_ACCELEROMETER_POSITIONS);
        return packet;
    }
    if (word == QLatin1String("ORIENTATION"))
    {
        const AccelerometerData data = manager->GetAccelerometerData();
        answer = QStringLiteral("\n x %1\n y %2\n z %3\n")
                     .arg(data.m_OrientationX)
                     .arg(data.m_OrientationY)
                     .arg(data.m_OrientationZ);
    }
    else if (word == QLatin1String("XYZ"))
    {
        const AccelerometerData data = manager->GetAccelerometerData();
        answer = AccelerometerXyzText(data.m_OrientationX, data.m_OrientationY, data.m_OrientationZ);
    }
    else if (word == QLatin1String("SHAKE"))
        answer = manager->GetShake() ? QStringLiteral(" 1") : QStringLiteral(" 0");
    else
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    packet.AppendArgString(answer);
    return packet;
}
