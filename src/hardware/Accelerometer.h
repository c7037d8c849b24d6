#pragma once

// The three-axis accelerometer on I2C bus 1, in either of its two chip
// variants (probed at 0x4C, then 0x28). Orientations come out on the
// instrument's axes, about 90 per g.

#include "drivers/I2C.h"

#include <cstdint>

class Accelerometer
{
public:
    Accelerometer();

    // Probes the variants; negative on a bus failure of the last step tried.
    int Init();
    bool IsInitialized() const { return m_bInitialized; }
    bool FoundFirstVariant() const { return m_bFoundMMA; }

    // One register; the driver's result.
    int Read_I2C_Device(uint8_t address, int16_t* data);
    // -ENOENT when not initialised; stops at the first failed register.
    int GetOrientation(int16_t* x, int16_t* y, int16_t* z);
    int GetShakeRegister(int16_t* shake);

    // The first variant's axis reading: its 6-bit two's-complement value
    // scaled to about 90 per g.
    static int16_t ConvertFirstVariantAxis(uint8_t reading);

private:
    bool m_bInitialized;
    I2C m_I2C;
    bool m_bFoundMMA;
};
