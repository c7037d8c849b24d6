#pragma once

// One recorded event of the simulated board: a GPIO edge, a PWM write, a bus transfer.

#include <QJsonObject>
#include <QString>

#include <cstdint>

struct SimTraceEvent
{
    uint64_t seq = 0;   // 1, 2, ... in the order of recording
    int64_t timeUs = 0; // host time since the board started
    int64_t simUs = 0;  // simulated time (scaled) since the board started
    QString kind;       // "gpio", "pwm", "spi", "i2c", "trigger", "key", "violation"
    QString device;     // the device's name, as the faults name it
    QJsonObject data;   // the event's details
};
