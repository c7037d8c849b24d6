#pragma once

// The simulated board with its converter and thermal model at hand: inputs
// forced, lamps held at a temperature, the world's truth read back.

#include "drivers/BoardFixture.h"

#include "base/ErrorLog.h"
#include "base/InstallRoot.h"
#include "base/StartUp.h"
#include "sim/board/SimSysfsPwm.h"
#include "sim/board/chips/SimAdc.h"
#include "sim/board/chips/SimThermal.h"

#include <QFile>
#include <QJsonObject>

class ThermalFixture : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        StartUp::RegisterMetaTypes();
    }

    static SimAdc& Converter() { return SimBoard::Chip<SimAdc>("adc"); }
    static SimThermal& Thermal() { return SimBoard::Chip<SimThermal>("thermal"); }

    // `volts` at the channel's input, before its divider.
    static void Force(const char* channel, double volts)
    {
        QJsonObject request;
        request[QStringLiteral("channel")] = QLatin1String(channel);
        request[QStringLiteral("volts")] = volts;
        ASSERT_EQ(Converter().Apply(request), QString());
    }
    static void ApplyThermal(const QJsonObject& request) { ASSERT_EQ(Thermal().Apply(request), QString()); }
    static void Hold(int lamp, double celsius)
    {
        QJsonObject request;
        request[QStringLiteral("lamp")] = lamp;
        request[QStringLiteral("temperature")] = celsius;
        request[QStringLiteral("hold")] = true;
        ApplyThermal(request);
    }
    static void HoldAll(double l1, double l2, double l3)
    {
        Hold(1, l1);
        Hold(2, l2);
        Hold(3, l3);
    }
    // Heater n (0 to 2) is on PWM chip 1, 0, 2.
    static uint64_t Duty(int heater) { return SimBoard::Pwm().State(SimThermal::HEATER_CHIPS[heater]).duty; }
    // The firmware's table is linear between its points, the simulated
    // thermistor's curve is not: readings off the points are a little high.
    static constexpr double CURVE_TOLERANCE_C = 0.15;

    // Debug-log lines holding `text` (errors are written through at once).
    static int LogLines(const QString& text)
    {
        QFile file(InstallRoot::PathOf(QStringLiteral("user/debuglog")));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return QString::fromUtf8(file.readAll()).count(text);
    }
    // Error-log entries holding `text` (a run of one status keeps its first entry).
    static int Errors(const QString& text)
    {
        int count = 0;
        for (const QString& entry : ErrorLog::Instance()->GetErrorsAll())
            count += entry.contains(text) ? 1 : 0;
        return count;
    }
};
