#pragma once

// The kernel's i2c-dev character device "/dev/i2c-N" over the bus's chips.
// Each open file has its own device address (I2C_SLAVE, refused with EBUSY
// for an address a kernel driver holds; I2C_SLAVE_FORCE; above 0x7f EINVAL).
// I2C_RDWR routes every message by its own address as one combined
// transaction; I2C_SMBUS is emulated over plain messages to the file's
// address, as the kernel does for a controller without SMBus hardware. An
// address nobody answers is ENXIO; a foreign ioctl is ENOTTY.

#include "SimNode.h"

#include <cstdint>
#include <vector>

struct SimI2cMessage;
class SimWorld;

class SimI2cDevNode : public SimNode, public std::enable_shared_from_this<SimI2cDevNode>
{
public:
    SimI2cDevNode(SimWorld& world, uint32_t bus);

    std::shared_ptr<SimFile> Open(int flags, int* error) override;
    mode_t Mode() const override { return S_IFCHR | 0600; }

    uint32_t Bus() const { return m_Bus; }
    // One combined transaction; 0 or a negative errno.
    int Transfer(std::vector<uint16_t>& addresses, std::vector<SimI2cMessage>& messages);
    bool Claimed(uint16_t address) const;

private:
    SimWorld& m_World;
    uint32_t m_Bus;
};
