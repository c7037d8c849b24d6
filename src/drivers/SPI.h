#pragma once

// Transfers on one spidev device; the device's configured mode, clock and word size hold.

#include <cstdint>
#include <linux/spi/spidev.h>

class SPI
{
public:
    SPI();
    ~SPI();
    SPI(const SPI&) = delete;
    SPI& operator=(const SPI&) = delete;

    // Opens "/dev/spidev<bus>.<chip>"; returns the handle (negative on failure).
    int Init(uint32_t bus, uint32_t chip);
    // One message of `count` transfers with chip select held from the first to
    // the last; bytes transferred, or -1.
    int Write(struct spi_ioc_transfer* transfers, uint32_t count);

private:
    int32_t m_FileHandle;
    uint32_t m_Device;
    uint32_t m_Chip;
};
