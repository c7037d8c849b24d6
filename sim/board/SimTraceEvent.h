#pragma once

// One recorded event of the simulated board: a GPIO edge, a PWM write, a bus transfer.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <vector>

struct SimTraceEvent
{
    uint64_t seq = 0;   // 1, 2, ... in the order of recording
    int64_t timeUs = 0; // host time since the board started
    int64_t simUs = 0;  // simulated time (scaled) since the board started
    QString kind;       // "gpio", "pwm", "spi", "i2c", "trigger", "key", "violation"
    QString device;     // the device's name, as the faults name it
    QJsonObject data;   // the event's details
};

// Bytes as the traces and controls show them: lower-case hex, two digits a byte.
inline QString SimHex(const std::vector<uint8_t>& bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())).toHex());
}
