#pragma once

// Degrees Celsius from the converter: the unit temperature from its linear
// sensor, the illuminators' from their thermistor curve. Holds no state.

#include "base/Instrument.h"
#include "base/XObject.h"

#include <cstdint>

class Temperature : public XObject
{
    Q_OBJECT

public:
    static Temperature* Instance();

    static double InstrumentVoltageToTemperature(double voltage);
    // The curve's table, clamped: 0.0 above its 0 C point, 75.0 at or below its 70 C point.
    static double LedVoltageToTemperature(double voltage);

    // `eUnitTemp` by the sensor's formula, every other channel by the curve.
    // Failures are the converter's (STATUS_ADC_ERROR, STATUS_BOOM_BAD_INDEX).
    int GetTemperature(eAdcChannel device, uint32_t readsToAvg, double* temperature);
    // One pass of the converter: [0] the instrument, [1..3] illuminators 1 to 3.
    int GetAllTemperatures(double* temperatures);

private:
    Temperature();
};
