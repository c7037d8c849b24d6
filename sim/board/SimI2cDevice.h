#pragma once

// A chip on a simulated I2C bus. The bus hands it each combined transaction
// (start, messages with repeated starts, stop) addressed to it.

#include <QString>

#include <cstdint>
#include <vector>

struct SimI2cMessage
{
    bool read = false;
    std::vector<uint8_t> data; // written bytes, or the bytes the chip returns (size = length read)
};

class SimI2cDevice
{
public:
    virtual ~SimI2cDevice() = default;
    // The name faults and traces use ("eeprom").
    virtual QString Name() const = 0;
    // Fills the read messages; 0, or a negative errno (-ENXIO: no acknowledge).
    virtual int Transaction(std::vector<SimI2cMessage>& messages) = 0;
};
