/*
 * Turns converter voltages into degrees Celsius. The two Get methods read from ADCManager, then
 * use a linear formula for the unit sensor and an interpolated table for the other channels. The
 * converter's status is returned beside the temperatures, which are written even when the read
 * failed, so callers must test the status first.
 */
#include "Temperature.h"

#include "ADCManager.h"
#include "base/Singleton.h"

namespace
{
LazySingleton<Temperature> s_Temperature;

struct TemperaturePoint
{
    double celsius;
    double volts;
};

// Rising temperature, falling voltage.
const TemperaturePoint TemperatureTable[] = {
    {0, 2.060902099},  {5, 1.943786203},  {10, 1.81099152},  {15, 1.665679305}, {20, 1.511927035},
    {25, 1.35501355},  {30, 1.199919995}, {35, 1.051196763}, {40, 0.912370359}, {45, 0.785864979},
    {50, 0.672735922}, {55, 0.573063942}, {60, 0.486561189}, {65, 0.412549407}, {70, 0.350310369},
};
constexpr double BELOW_TABLE_C = 75.0;
// Stands in for a zero difference between neighbouring table rows, so that the interpolation never
// divides by zero.
constexpr double NO_STEP = 1e-8;
} // namespace

Temperature* Temperature::Instance()
{
    return s_Temperature.Get([] { return new Temperature(); });
}

Temperature::Temperature() = default;

double Temperature::InstrumentVoltageToTemperature(double voltage)
{
    // 0.424 V is 0 degrees and each 6.25 mV adds one: 0.58025 V gives 0.15625 / 0.00625 = 25.
    return (voltage - 0.424) / 0.00625;
}

double Temperature::LedVoltageToTemperature(double voltage)
{
    const size_t count = sizeof(TemperatureTable) / sizeof(TemperatureTable[0]);
    // Voltages fall along the table, so the first row below the input closes its interval. 1.43 V
    // stops at the 25 degree row and gives 20 + 0.0819 / 0.03138, about 22.6. An input equal to a
    // row's voltage passes that row and becomes the lower end of the next interval.
    for (size_t k = 0; k < count; ++k)
    {
        if (!(TemperatureTable[k].volts < voltage))
            continue;
        if (k == 0)
            return 0.0;
        const TemperaturePoint& low = TemperatureTable[k - 1];
        const TemperaturePoint& high = TemperatureTable[k];
        double degrees = high.celsius - low.celsius;
        double volts = low.volts - high.volts;
        if (degrees == 0.0)
            degrees = NO_STEP;
        if (volts == 0.0)
            volts = NO_STEP;
        return low.celsius + (low.volts - voltage) / (volts / degrees);
    }
    return BELOW_TABLE_C;
}

int Temperature::GetTemperature(eAdcChannel device, uint32_t readsToAvg, double* temperature)
{
    double voltage = 0.0;
    const int result = ADCManager::Instance()->GetVoltage(device, readsToAvg, &voltage);
    *temperature =
        device == eUnitTemp ? InstrumentVoltageToTemperature(voltage) : LedVoltageToTemperature(voltage);
    return result;
}

int Temperature::GetAllTemperatures(double* temperatures)
{
    double volts[NUM_ACTIVE_ADC_CHANNELS] = {};
    const int result = ADCManager::Instance()->GetAllVoltages(volts);
    temperatures[0] = InstrumentVoltageToTemperature(volts[eUnitTemp]);
    temperatures[1] = LedVoltageToTemperature(volts[eLed1Temp]);
    temperatures[2] = LedVoltageToTemperature(volts[eLed2Temp]);
    temperatures[3] = LedVoltageToTemperature(volts[eLed3Temp]);
    return result;
}
