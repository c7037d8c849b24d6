#include "ADCManager.h"

#include "base/Debug.h"
#include "base/Singleton.h"
#include "base/StatusCodes.h"
#include "drivers/BoardPins.h"

#include <mutex>

namespace
{
LazySingleton<ADCManager> s_Manager;
std::recursive_mutex s_ConverterMutex;

constexpr uint8_t CONFIG_COMMAND = 0xFC;
const double FACTORS[NUM_ADC_CHANNELS - 1] = {40.2, 1, 0.5, 3.49, 5.02, 11.0, 1, 1, 1, 5.02, 2, 1, 1, 1, 0};

// Windows are inclusive.
bool Within(double volts, double low, double high)
{
    return volts >= low && volts <= high;
}
} // namespace

ADCManager* ADCManager::Instance()
{
    return s_Manager.Get([] { return new ADCManager(); });
}

ADCManager::ADCManager()
{
    if (m_ADC.Init(BoardBus::SPI_ADC_BUS, BoardBus::SPI_ADC_CHIP, GPIO1_15) >= 0 &&
        m_ADC.Config(CONFIG_COMMAND) >= 0)
        Debug(QStringLiteral("ADC Manager Init Complete"), DEBUG_INT);
    else
        Fatal("Could not initialize ADC", STATUS_FAILED_TO_INIT, this);
}

double ADCManager::Factor(int32_t channel)
{
    return channel >= 0 && channel < NUM_ADC_CHANNELS - 1 ? FACTORS[channel] : 0.0;
}

void ADCManager::ReadFailed()
{
    // One entry for a run of failed reads: a converter that stays down would
    // otherwise bury the log under one line a reading.
    if (!m_ReadFailing.exchange(true))
        Error("ADC read failure", STATUS_ADC_ERROR, this);
    throw STATUS_ADC_ERROR;
}

int ADCManager::GetVoltage(eAdcChannel channel, uint32_t readsToAvg, double* voltage)
{
    // Checked before the converter hears of it: a channel number outside the
    // command's four bits would reach it as another command (-1 as 0xFC, a
    // configuration).
    if (channel < ePower24 || channel > ePowerDown)
        throw STATUS_BOOM_BAD_INDEX;
    std::lock_guard<std::recursive_mutex> lock(s_ConverterMutex);
    uint16_t raw = 0;
    // A converter that did not open fails every read.
    const int result =
        m_ADC.IsInitialized() ? m_ADC.Read(static_cast<uint8_t>(channel), &raw, readsToAvg) : -1;
    if (result < 0)
        ReadFailed();
    m_ReadFailing.store(false);
    *voltage = raw * VOLTS_PER_COUNT * Factor(channel);
    return result;
}

int ADCManager::GetAllVoltages(double* voltages)
{
    std::lock_guard<std::recursive_mutex> lock(s_ConverterMutex);
    uint16_t raw[NUM_ACTIVE_ADC_CHANNELS] = {};
    const int result = m_ADC.IsInitialized() ? m_ADC.ReadAll(raw) : -1;
    if (result < 0)
        ReadFailed();
    m_ReadFailing.store(false);
    for (int32_t channel = 0; channel < NUM_ACTIVE_ADC_CHANNELS; ++channel)
        voltages[channel] = raw[channel] * VOLTS_PER_COUNT * Factor(channel);
    return result;
}

uint32_t ADCManager::TestVoltages()
{
    double volts[NUM_ACTIVE_ADC_CHANNELS] = {};
    GetAllVoltages(volts);
    return TestVoltages(volts);
}

uint32_t ADCManager::TestVoltages(const double* volts)
{
    uint32_t failed = 0;
    const auto check = [this, &failed, volts](eAdcChannel channel, bool good, const char* message)
    {
        if (good)
            return;
        Error(QString::fromLatin1(message).arg(QString::number(volts[channel], 'g', 6)),
              STATUS_POWER_SUPPLY_FAILURE, this);
        failed |= 1u << channel;
    };
    // Below 0.5 V no power adaptor is plugged in and the instrument runs on USB.
    const bool noAdaptor = volts[ePower24] < 0.5;
    check(ePower24, noAdaptor || Within(volts[ePower24], 21.0, 26.0),
          "Incorrect power adaptor. Voltage = %1");
    check(ePower3, Within(volts[ePower3], 3.1, 3.5), "3.3 Volt power supply failed. Voltage = %1");
    check(ePower6, Within(volts[ePower6], noAdaptor ? 5.3 : 5.8, 6.2),
          "5.5 Volt power supply failed. Voltage = %1");
    check(ePower12, Within(volts[ePower12], 11.5, 12.5), "12 Volt power supply failed. Voltage = %1");
    check(eCamera, Within(volts[eCamera], 2.6, 3.0), "Camera power supply failed. Voltage = %1");
    return failed;
}
