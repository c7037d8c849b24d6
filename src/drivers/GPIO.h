#pragma once

// One processor pin through the kernel's sysfs GPIO interface.

#include <cstdint>

class GPIO
{
public:
    GPIO();
    ~GPIO();
    GPIO(const GPIO&) = delete;
    GPIO& operator=(const GPIO&) = delete;

    // Exports the pin (one unexport-and-retry takes over a pin left exported),
    // sets its direction and, for an input, its edge; opens its value file.
    int Init(uint32_t pin, bool dirIn, bool risingEdge);
    int Export();
    int Unexport();
    int SetGpioEdge(bool rising);
    int SetGPIO(bool level);
    // An input reads the pin; an output answers the level last written.
    int GetGPIO(bool* level);

private:
    uint32_t m_PinNum;
    int32_t m_FileHandle;
    bool m_bDirIn;
    bool m_bAsserted;
};
