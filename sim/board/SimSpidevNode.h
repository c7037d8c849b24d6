#pragma once

// The kernel's spidev character device "/dev/spidevB.C". SPI_IOC_MESSAGE(n)
// runs n transfers as one chip-select frame for the chip attached at (B, C)
// (a cs_change on a transfer before the last ends the frame there); read and
// write are half-duplex frames. Mode, word size and clock are kept per device.
// As spidev: a foreign ioctl is ENOTTY, a message size that is not a whole
// number of transfer records is EINVAL, more than the 4096-byte buffer is
// EMSGSIZE, an unsupported word size, transfer width or a length that is not
// a whole number of words is EINVAL.

#include "SimNode.h"

#include <cstdint>

class SimWorld;

class SimSpidevNode : public SimNode, public std::enable_shared_from_this<SimSpidevNode>
{
public:
    SimSpidevNode(SimWorld& world, uint32_t bus, uint32_t chipSelect);

    std::shared_ptr<SimFile> Open(int flags, int* error) override;
    mode_t Mode() const override { return S_IFCHR | 0600; }

    static constexpr uint32_t BUFSIZ_BYTES = 4096;

    int Ioctl(unsigned long request, void* argument);
    ssize_t Write(const void* data, size_t length);
    ssize_t Read(void* buffer, size_t length);

private:
    struct Transfer
    {
        const uint8_t* tx;
        uint8_t* rx;
        uint32_t length;
        bool csChange;
    };
    int RunMessage(const void* argument, size_t size);
    int RunFrames(const Transfer* transfers, size_t count);

    SimWorld& m_World;
    uint32_t m_Bus;
    uint32_t m_ChipSelect;
    uint32_t m_Mode = 0;
    uint8_t m_BitsPerWord = 8;
    uint32_t m_MaxSpeedHz = 10000000;
};
