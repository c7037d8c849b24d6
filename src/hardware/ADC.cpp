/*
 * Drives a serial ADC over SPI whose answers run one transfer behind its commands, so Read and
 * ReadAll both start with a transfer whose data they drop. SendConfig and Transfer put the
 * commands on the bus and, when that succeeds, wait in Complete for the end-of-conversion line.
 * Init comes first, as it opens both the SPI device and that line's input.
 */
#include "ADC.h"

#include "base/SystemClock.h"

#include <cstring>

namespace
{
constexpr uint8_t CONVERT = 0x0C;
constexpr int64_t COMPLETE_TIMEOUT_US = 49000; // "above 49 ms"
constexpr uint8_t READ_ALL_LAST_COMMAND = 11;  // its conversion is never read back
} // namespace

ADC::ADC() : m_Initialized(false) {}

// The members release themselves: the GPIO unexports, the SPI device closes.
ADC::~ADC() = default;

int ADC::Init(uint32_t spiDevice, uint32_t chipSelect, uint32_t gpioPin)
{
    const int spi = m_SPI.Init(spiDevice, chipSelect);
    const int gpio = m_GPIO_ADCint.Init(gpioPin, true, true);
    if (spi < 0)
        return spi;
    if (gpio < 0)
        return gpio;
    // Set only when both opened; if both fail, the SPI error is the one returned.
    m_Initialized = true;
    return spi;
}

void ADC::Complete()
{
    // The converter's conversion time is instrument time: the wait shrinks
    // with the simulated instrument's time scale.
    const int64_t start = SystemClock::InstrumentUs();
    for (;;)
    {
        bool level = false;
        // A failed pin read counts as not ready, so polling goes on; the caller is not told
        // whether the line rose or time ran out.
        if (m_GPIO_ADCint.GetGPIO(&level) > 0 && level)
            return;
        if (SystemClock::InstrumentUs() - start > COMPLETE_TIMEOUT_US)
            return;
    }
}

int ADC::Config(uint8_t configData)
{
    int result = SendConfig(configData);
    if (result < 0)
        return result;
    return SendConfig(configData);
}

int ADC::SendConfig(uint8_t configData)
{
    spi_ioc_transfer transfer;
    std::memset(&transfer, 0, sizeof(transfer));
    transfer.tx_buf = reinterpret_cast<uintptr_t>(&configData);
    transfer.len = 1;
    const int result = m_SPI.Write(&transfer, 1);
    if (result >= 0)
        Complete();
    return result;
}

int ADC::Transfer(uint8_t channel, uint16_t* result)
{
    // The channel goes in the high four bits: channel 3 sends 0x3C. The 12-bit answer is
    // left-aligned in the two bytes, so 0xAB 0xC0 gives 0xABC.
    uint8_t tx[2] = {static_cast<uint8_t>((channel << 4) | CONVERT), 0x00};
    uint8_t rx[2] = {0, 0};
    spi_ioc_transfer transfer;
    std::memset(&transfer, 0, sizeof(transfer));
    transfer.tx_buf = reinterpret_cast<uintptr_t>(tx);
    transfer.rx_buf = reinterpret_cast<uintptr_t>(rx);
    transfer.len = 2;
    const int written = m_SPI.Write(&transfer, 1);
    // Nothing converts after a failed transfer: no wait for it.
    if (written >= 0)
        Complete();
    *result = static_cast<uint16_t>((rx[0] << 4) | (rx[1] >> 4));
    return written;
}

int ADC::Read(uint8_t channel, uint16_t* retData, uint32_t numAvg)
{
    *retData = 0;
    uint16_t value = 0;
    int result = Transfer(channel, &value);
    // With numAvg 0 only this first transfer is made and *retData stays 0.
    if (result < 0 || numAvg == 0)
        return result;
    int64_t sum = 0;
    for (uint32_t k = 0; k < numAvg; ++k)
    {
        result = Transfer(channel, &value);
        if (result < 0)
            return result;
        sum += value;
    }
    *retData = static_cast<uint16_t>(sum / numAvg);
    return result;
}

int ADC::ReadAll(uint16_t* retData)
{
    uint16_t value = 0;
    int result = Transfer(0, &value);
    if (result < 0)
    {
        retData[0] = 0;
        return result;
    }
    // Command n brings back channel n - 1: command 1 fills retData[0], and command 11 is sent only
    // to fetch channel 10.
    for (uint8_t channel = 1; channel <= READ_ALL_LAST_COMMAND; ++channel)
    {
        result = Transfer(channel, &value);
        if (result < 0)
        {
            retData[0] = 0;
            return result;
        }
        retData[channel - 1] = value;
    }
    return result;
}
