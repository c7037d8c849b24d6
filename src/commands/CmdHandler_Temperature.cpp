/*
 * Reports temperatures measured now or the recorded extremes, for one device or for all of them.
 * The arguments are read completely before the answer is begun, and then one of three paths fills
 * it: extremes, all devices, or a single device. The heater manager keeps the extremes, and a
 * reset clears them only after they are in the answer.
 */
#include "CmdHandler_Temperature.h"

#include "CmdHandler_Adc.h"
#include "CommandTable.h"
#include "base/StringTables.h"
#include "instrument/HeaterManager.h"
#include "instrument/Temperature.h"

#include <vector>

namespace
{
struct Extremes
{
    double lowest;
    double highest;
};

// The records of the device: the instrument, one illuminator's heater, or
// (for "ALL") the instrument and the three heaters.
std::vector<Extremes> RecordsOf(int32_t device, HeaterManager* heaters)
{
    std::vector<Extremes> records;
    if (device == eUnitTemp || device == eAllChannels)
        records.push_back({heaters->GetInstrumentMinTemperature(), heaters->GetInstrumentMaxTemperature()});
    // Heater n has the device code eLed1Temp + n, so those codes have to stay consecutive and in
    // heater order.
    for (int32_t n = 0; n < NUM_HEATERS; ++n)
        if (device == eLed1Temp + n || device == eAllChannels)
            records.push_back({heaters->GetMinTemperature(n), heaters->GetMaxTemperature(n)});
    if (records.empty())
        throw STATUS_BAD_CMD_ARG;
    return records;
}

// The last branch takes any remaining code for a heater and subtracts to get its index. That holds
// because RecordsOf has already thrown for codes it doesn't know.
void ResetRecordsOf(int32_t device, HeaterManager* heaters)
{
    if (device == eUnitTemp || device == eAllChannels)
        heaters->ResetInstrumentMinMaxTemperatures();
    if (device == eAllChannels)
        heaters->ResetMinMaxTemperatures(eHeaterAll);
    else if (device != eUnitTemp)
        heaters->ResetMinMaxTemperatures(device - eLed1Temp);
}

void AnswerMinMax(SCP& packet, int32_t device, bool reset)
{
    HeaterManager* heaters = HeaterManager::Instance();
    const std::vector<Extremes> records = RecordsOf(device, heaters);
    // All records are checked before one is appended. With ALL, a single device without a record
    // refuses the whole command, and nothing is reset.
    for (const Extremes& record : records)
        if (record.lowest == HeaterManager::NO_MIN_TEMPERATURE ||
            record.highest == HeaterManager::NO_MAX_TEMPERATURE)
            throw STATUS_OP_NONE_YET;
    for (const Extremes& record : records)
    {
        // With ALL each pair is preceded by a line break argument, which puts every device on its
        // own line.
        if (device == eAllChannels)
            packet.AppendArgString(QStringLiteral("\n"));
        packet.AppendArgDouble(record.lowest, 2);
        packet.AppendArgDouble(record.highest, 2);
    }
    if (reset)
        ResetRecordsOf(device, heaters);
}
} // namespace

void RegisterTemperatureCommands()
{
    CommandTable::Add(109, {"TEMPERATURE", "GET", CmdHandler_TemperatureGet, eAccessUser, false});
}

SCP CmdHandler_TemperatureGet(SCP packet)
{
    const int32_t device = packet.NextArgIdFromList(TemperatureDeviceStrings, 5, 0);
    // The second argument is a number of readings, a mode word or absent. NONE acts like an absent
    // one and leaves a single reading.
    uint32_t count = 1;
    bool minMax = false;
    bool reset = false;
    if (packet.NextArgIsNum())
        count = NextArgReadingCount(packet);
    else if (packet.NumArgsRemaining() > 0)
    {
        const QString mode = packet.NextArgString().toUpper();
        if (mode == QLatin1String("MINMAX"))
        {
            minMax = true;
            // Any other word after it is taken and ignored.
            reset = packet.NextArgString(QString()).toUpper() == QLatin1String("RESET");
        }
        else if (mode != QLatin1String("NONE"))
            throw STATUS_BAD_CMD_FORMAT;
    }
    packet.Respond(STATUS_OK, true);

    if (minMax)
    {
        AnswerMinMax(packet, device, reset);
        return packet;
    }
    Temperature* temperature = Temperature::Instance();
    // The array has a slot for the instrument and one for each heater. The count is used only by
    // the single-device call below.
    if (device == eAllChannels)
    {
        double temperatures[1 + NUM_HEATERS] = {};
        temperature->GetAllTemperatures(temperatures);
        AppendArgLines(packet, temperatures, 1 + NUM_HEATERS, 2);
        return packet;
    }
    double celsius = 0.0;
    temperature->GetTemperature(static_cast<eAdcChannel>(device), count, &celsius);
    packet.AppendArgDouble(celsius, 2);
    return packet;
}
