#pragma once

// The board's 12-bit serial converter: a command byte per conversion, each
// result returned by the transfer after the one that started it, and an
// end-of-conversion line polled on a GPIO input after every transfer.

#include "drivers/GPIO.h"
#include "drivers/SPI.h"

#include <cstdint>

class ADC
{
public:
    ADC();
    ~ADC();
    ADC(const ADC&) = delete;
    ADC& operator=(const ADC&) = delete;

    // Opens the SPI device and the end-of-conversion input (rising edge).
    // The SPI error, else the GPIO error, else the SPI result.
    int Init(uint32_t spiDevice, uint32_t chipSelect, uint32_t gpioPin);
    bool IsInitialized() const { return m_Initialized; }

    // Sends the one-byte command twice, waiting after each; the last SPI result.
    int Config(uint8_t configData);
    // Polls the end-of-conversion line until high, at most 50 ms; a time-out is not an error.
    void Complete();
    // The average of `numAvg` conversions of `channel` (the first transfer's
    // data belongs to an earlier conversion and is dropped). Negative on
    // failure, `*retData` then 0.
    int Read(uint8_t channel, uint16_t* retData, uint32_t numAvg);
    // One conversion of each of channels 0 to 10 into retData[0..10].
    int ReadAll(uint16_t* retData);

private:
    // One one-byte command, then the wait.
    int SendConfig(uint8_t configData);
    // One two-byte transfer of `channel`'s command; the previous conversion's result.
    int Transfer(uint8_t channel, uint16_t* result);

    bool m_Initialized;
    SPI m_SPI;
    GPIO m_GPIO_ADCint;
};
