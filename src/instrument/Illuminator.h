#pragma once

// One illuminator's two-channel 12-bit converter on its SPI chip select: the
// white and blue intensities, each kept as the percentage last set.

#include "base/Instrument.h"
#include "drivers/SPI.h"

#include <cstdint>

class Illuminator
{
public:
    Illuminator();

    // Opens the converter's device; the driver's result (negative on failure).
    int Init(uint32_t spiDevice, uint32_t chipSelect);
    // Stores the percentage (above 100 as 100), then sends the word; the
    // write's result (negative on failure). The channel must be white or blue.
    int SetIntensity(eIlluminatorChannel channelSelect, double Percentage);
    double GetIntensity(eIlluminatorChannel channelSelect) const;
    bool IsInitialized() const { return m_bInitialized; }

    // The converter's command word for a percentage, and the percentage it stores.
    static uint16_t CommandWord(eIlluminatorChannel channelSelect, double percentage, double* stored);

private:
    bool m_bInitialized;
    SPI m_SPI;
    double m_Percentage[NUM_ILLUMINATOR_CHANNELS];
};
