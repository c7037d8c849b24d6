#pragma once

// The process-wide access to the converter: volts per channel, the supply
// check of the heater manager. Callers on several threads (commands,
// operations, the heater tick, the hardware monitor) each hold the one
// recursive lock for a whole reading, so no caller's command is paired with
// another's result.

#include "base/Instrument.h"
#include "base/XObject.h"
#include "hardware/ADC.h"

#include <atomic>
#include <cstdint>

class ADCManager : public XObject
{
    Q_OBJECT

public:
    static ADCManager* Instance();

    // Volts per count of the converter (2.5 V reference, 12 bits).
    static constexpr double VOLTS_PER_COUNT = 2.5 / 4096;
    // The divider factor of each channel; 0 for the power-down command.
    static double Factor(int32_t channel);

    // The average of `readsToAvg` conversions, in volts. A failed read is
    // logged and throws STATUS_ADC_ERROR; a channel outside 0 to 14 throws
    // STATUS_BOOM_BAD_INDEX and sends nothing.
    int GetVoltage(eAdcChannel channel, uint32_t readsToAvg, double* voltage);
    // One reading of each of channels 0 to 10 into voltages[0..10].
    int GetAllVoltages(double* voltages);
    // Bit 1 << channel for each supply outside its window (each logged).
    uint32_t TestVoltages();
    // The same check of eleven given channel voltages.
    uint32_t TestVoltages(const double* volts);

private:
    ADCManager();

    [[noreturn]] void ReadFailed();

    ADC m_ADC;
    // Reads fail since the last entry in the error log.
    std::atomic<bool> m_ReadFailing{false};
};
