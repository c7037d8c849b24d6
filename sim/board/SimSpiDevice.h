#pragma once

// A chip on a simulated SPI bus. Each chip-select frame (one SPI_IOC_MESSAGE,
// or a part of one ended by cs_change) arrives as one call, full duplex.

#include <QString>

#include <cstdint>
#include <vector>

struct SimSpiSegment
{
    std::vector<uint8_t> tx; // what the controller clocked out (zeros for a receive-only transfer)
    std::vector<uint8_t> rx; // what the chip clocks back, same length; zero-filled on entry
};

class SimSpiDevice
{
public:
    virtual ~SimSpiDevice() = default;
    virtual QString Name() const = 0;
    virtual void Frame(std::vector<SimSpiSegment>& segments) = 0;
};
