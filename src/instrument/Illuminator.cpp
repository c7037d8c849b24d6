/*
 * Turns a percentage for one channel into a 16-bit command word, remembers the percentage and
 * sends the word over SPI as a single two-byte transfer.
 */
#include "Illuminator.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr uint16_t SELECT_WHITE = 0x4000;
constexpr uint16_t SELECT_BLUE = 0x8000;
constexpr double FULL_SCALE = 4095.0;
} // namespace

Illuminator::Illuminator() : m_bInitialized(false), m_Percentage{0.0, 0.0} {}

int Illuminator::Init(uint32_t spiDevice, uint32_t chipSelect)
{
    const int result = m_SPI.Init(spiDevice, chipSelect);
    if (result >= 0)
        m_bInitialized = true;
    return result;
}

// Scales to 0 to 4095 and drops the fraction: blue at 50 percent gives 2047 (0x7FF) and the word
// 0x87FF, while 120 percent sends 0xFFF and is stored as 100.
uint16_t Illuminator::CommandWord(eIlluminatorChannel channelSelect, double percentage, double* stored)
{
    uint16_t code = 0;
    *stored = percentage;
    if (percentage > 100.0)
    {
        code = static_cast<uint16_t>(FULL_SCALE);
        *stored = 100.0;
    }
    else if (percentage > 0.0)
        code = static_cast<uint16_t>(std::trunc(percentage / 100.0 * FULL_SCALE));
    // Anything else (negative, NaN) sends code 0.
    return static_cast<uint16_t>((channelSelect == eIllum_Channel_Blue ? SELECT_BLUE : SELECT_WHITE) | code);
}

int Illuminator::SetIntensity(eIlluminatorChannel channelSelect, double Percentage)
{
    // The percentage is stored before the write, so GetIntensity returns it even when the transfer
    // fails.
    const uint16_t word = CommandWord(channelSelect, Percentage, &m_Percentage[channelSelect]);
    // High byte first, so the channel select bits lead whatever the processor's byte order.
    uint8_t tx[2] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
    struct spi_ioc_transfer transfer;
    std::memset(&transfer, 0, sizeof(transfer));
    transfer.tx_buf = reinterpret_cast<uintptr_t>(tx);
    transfer.len = sizeof(tx);
    return m_SPI.Write(&transfer, 1);
}

double Illuminator::GetIntensity(eIlluminatorChannel channelSelect) const
{
    return m_Percentage[channelSelect];
}
