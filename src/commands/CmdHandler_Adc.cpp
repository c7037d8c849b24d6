/*
 * Reads one converter channel averaged over a requested count, or all active channels at once, and
 * answers volts with four decimals. Both arguments are parsed before the answer is set up, so a
 * count out of range is refused even for all channels, where it is not used.
 */
#include "CmdHandler_Adc.h"

#include "CommandTable.h"
#include "base/StringTables.h"
#include "instrument/ADCManager.h"

namespace
{
constexpr int32_t MAX_READING_COUNT = 1000;
} // namespace

void RegisterAdcCommands()
{
    CommandTable::Add(3, {"ADC", "GET", CmdHandler_AdcGet, eAccessFactory, false});
}

uint32_t NextArgReadingCount(SCP& packet)
{
    // Takes the argument off the packet; a count of 0 is passed on as it is.
    const int32_t count = packet.NextArgInt(1);
    if (count < 0 || count > MAX_READING_COUNT)
        throw STATUS_BAD_CMD_ARG;
    return static_cast<uint32_t>(count);
}

void AppendArgLines(SCP& packet, const double* values, int32_t count, int32_t decimals)
{
    // A count of 0 appends nothing.
    for (int32_t k = 0; k < count; ++k)
    {
        packet.AppendArgString(QStringLiteral("\n"));
        packet.AppendArgDouble(values[k], decimals);
    }
}

SCP CmdHandler_AdcGet(SCP packet)
{
    const int32_t channel = packet.NextArgIdFromList(AdcChannelStrings, NUM_ADC_CHANNELS, 0);
    const uint32_t count = NextArgReadingCount(packet);
    packet.Respond(STATUS_OK, true);
    ADCManager* adc = ADCManager::Instance();
    if (channel == eAllChannels)
    {
        // One reading each, whatever the count.
        double volts[NUM_ACTIVE_ADC_CHANNELS] = {};
        adc->GetAllVoltages(volts);
        AppendArgLines(packet, volts, NUM_ACTIVE_ADC_CHANNELS, 4);
        return packet;
    }
    double volts = 0.0;
    adc->GetVoltage(static_cast<eAdcChannel>(channel), count, &volts);
    packet.AppendArgDouble(volts, 4);
    return packet;
}
