/*
 * Simulates an SPI character device: settings ioctls read and write the node's fields, while data
 * moves as chip-select frames. Read, Write and SPI_IOC_MESSAGE all end in RunFrames, which takes a
 * due fault, splits the transfers into frames, hands them to the chip, copies the answers back and
 * traces each frame. Mode, word size and speed belong to the node, so a change through one open
 * file shows in the others.
 */
#include "SimSpidevNode.h"

#include "SimFile.h"
#include "SimSpiDevice.h"
#include "SimTraceEvent.h"
#include "SimWorld.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

namespace
{
class SimSpidevFile : public SimFile
{
public:
    SimSpidevFile(std::shared_ptr<SimSpidevNode> node, int flags) : SimFile(flags), m_Node(std::move(node)) {}
    // The kernel answers at once.
    bool CanWait() const override { return false; }

    ssize_t Read(void* buffer, size_t length, off_t*) override { return m_Node->Read(buffer, length); }
    ssize_t Write(const void* data, size_t length, off_t*) override { return m_Node->Write(data, length); }
    off_t Seek(off_t, int, off_t*) override { return -ESPIPE; }
    int Ioctl(unsigned long request, void* argument) override { return m_Node->Ioctl(request, argument); }

private:
    std::shared_ptr<SimSpidevNode> m_Node;
};

} // namespace

SimSpidevNode::SimSpidevNode(SimWorld& world, uint32_t bus, uint32_t chipSelect)
    : SimNode(QStringLiteral("spidev%1.%2").arg(bus).arg(chipSelect)), m_World(world), m_Bus(bus),
      m_ChipSelect(chipSelect)
{
}

std::shared_ptr<SimFile> SimSpidevNode::Open(int flags, int*)
{
    return std::make_shared<SimSpidevFile>(shared_from_this(), flags);
}

int SimSpidevNode::Ioctl(unsigned long request, void* argument)
{
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC)
        return -ENOTTY;
    if (!argument)
        return -EFAULT;
    switch (request)
    {
    case SPI_IOC_RD_MODE:
        *static_cast<uint8_t*>(argument) = static_cast<uint8_t>(m_Mode);
        return 0;
    case SPI_IOC_RD_MODE32:
        *static_cast<uint32_t*>(argument) = m_Mode;
        return 0;
    case SPI_IOC_RD_LSB_FIRST:
        *static_cast<uint8_t*>(argument) = (m_Mode & SPI_LSB_FIRST) ? 1 : 0;
        return 0;
    case SPI_IOC_RD_BITS_PER_WORD:
        *static_cast<uint8_t*>(argument) = m_BitsPerWord;
        return 0;
    case SPI_IOC_RD_MAX_SPEED_HZ:
        *static_cast<uint32_t*>(argument) = m_MaxSpeedHz;
        return 0;
    case SPI_IOC_WR_MODE:
        // Replaces the low eight bits only: mode 0x0105 written with 0x03 becomes 0x0103.
        // WR_MODE32 below sets the whole value.
        m_Mode = (m_Mode & ~0xFFu) | *static_cast<uint8_t*>(argument);
        return 0;
    case SPI_IOC_WR_MODE32:
        if (*static_cast<uint32_t*>(argument) & ~0xFFFFu)
            return -EINVAL;
        m_Mode = *static_cast<uint32_t*>(argument);
        return 0;
    case SPI_IOC_WR_LSB_FIRST:
        m_Mode = *static_cast<uint8_t*>(argument) ? (m_Mode | SPI_LSB_FIRST) : (m_Mode & ~SPI_LSB_FIRST);
        return 0;
    case SPI_IOC_WR_BITS_PER_WORD:
    {
        const uint8_t bits = *static_cast<uint8_t*>(argument);
        if (bits > 32)
            return -EINVAL;
        m_BitsPerWord = bits ? bits : 8;
        return 0;
    }
    case SPI_IOC_WR_MAX_SPEED_HZ:
        if (*static_cast<uint32_t*>(argument) == 0)
            return -EINVAL;
        m_MaxSpeedHz = *static_cast<uint32_t*>(argument);
        return 0;
    default:
        break;
    }
    // SPI_IOC_MESSAGE(n) carries its array size in the request code, so its value changes with n
    // and no single case label fits. Only number and direction are compared; two 32-byte records
    // give size 64, from which RunMessage gets the count.
    if (_IOC_NR(request) != _IOC_NR(SPI_IOC_MESSAGE(0)) || _IOC_DIR(request) != _IOC_WRITE)
        return -ENOTTY;
    return RunMessage(argument, _IOC_SIZE(request));
}

// Checks every record before the first frame runs, so a refused message clocks nothing and copies
// nothing out.
int SimSpidevNode::RunMessage(const void* argument, size_t size)
{
    if (size % sizeof(struct spi_ioc_transfer) != 0)
        return -EINVAL;
    const size_t count = size / sizeof(struct spi_ioc_transfer);
    if (count == 0)
        return 0;
    const auto* records = static_cast<const struct spi_ioc_transfer*>(argument);
    std::vector<Transfer> transfers;
    size_t txTotal = 0;
    size_t rxTotal = 0;
    int total = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const struct spi_ioc_transfer& r = records[i];
        if ((r.tx_nbits != 0 && r.tx_nbits != 1) || (r.rx_nbits != 0 && r.rx_nbits != 1))
            return -EINVAL; // single-wire bus: no dual or quad transfers
        const uint8_t bits = r.bits_per_word ? r.bits_per_word : m_BitsPerWord;
        if (bits > 32)
            return -EINVAL;
        // Words occupy 1, 2 or 4 bytes: 12-bit words take 2, so a length of 3 is refused, and
        // 24-bit words take 4.
        const uint32_t wordBytes = bits <= 8 ? 1 : (bits <= 16 ? 2 : 4);
        if (r.len % wordBytes != 0)
            return -EINVAL;
        if (r.tx_buf)
            txTotal += r.len;
        if (r.rx_buf)
            rxTotal += r.len;
        if (txTotal > BUFSIZ_BYTES || rxTotal > BUFSIZ_BYTES)
            return -EMSGSIZE;
        // The ABI stores buffer addresses as 64-bit integers; zero becomes a null pointer, which
        // RunFrames reads as no buffer on that side.
        transfers.push_back({reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.tx_buf)),
                             reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(r.rx_buf)), r.len,
                             r.cs_change != 0});
        // A length counts once even if both buffers are set: 1 byte of command and 4 of answer
        // return 5.
        total += static_cast<int>(r.len);
    }
    const int result = RunFrames(transfers.data(), transfers.size());
    return result < 0 ? result : total;
}

int SimSpidevNode::RunFrames(const Transfer* transfers, size_t count)
{
    // Asked once per call, ahead of the frames, so a fault replaces the whole message.
    if (const int error = m_World.TakeFault(Device()))
        return -error;
    const std::shared_ptr<SimSpiDevice> device = m_World.SpiDevice(m_Bus, m_ChipSelect);
    // Without an answering chip the frames still run and are traced; the receive bytes stay zero
    // and the call succeeds, as SPI has no acknowledge.
    const bool answering = device && !m_World.IsAbsent(device->Name());

    size_t first = 0;
    while (first < count)
    {
        size_t last = first;
        // A frame runs up to and including the transfer with csChange. Of three transfers with the
        // flag on the first, the frames are 0 and 1 to 2; on the last transfer the flag changes
        // nothing.
        while (last + 1 < count && !transfers[last].csChange)
            ++last;
        std::vector<SimSpiSegment> segments;
        for (size_t i = first; i <= last; ++i)
        {
            SimSpiSegment segment;
            segment.tx.assign(transfers[i].length, 0);
            if (transfers[i].tx)
                std::memcpy(segment.tx.data(), transfers[i].tx, transfers[i].length);
            segment.rx.assign(transfers[i].length, 0);
            segments.push_back(std::move(segment));
        }
        if (answering)
            device->Frame(segments);
        QJsonArray traced;
        for (size_t i = first; i <= last; ++i)
        {
            SimSpiSegment& segment = segments[i - first];
            // The chip may have resized its answer; this restores the length so that the copy
            // stays within the vector, padding with zeros.
            segment.rx.resize(transfers[i].length, 0);
            if (transfers[i].rx)
                std::memcpy(transfers[i].rx, segment.rx.data(), transfers[i].length);
            QJsonObject t;
            t[QStringLiteral("tx")] = SimHex(segment.tx);
            t[QStringLiteral("rx")] = SimHex(segment.rx);
            traced.append(t);
        }
        QJsonObject data;
        data[QStringLiteral("bus")] = static_cast<int>(m_Bus);
        data[QStringLiteral("cs")] = static_cast<int>(m_ChipSelect);
        data[QStringLiteral("transfers")] = traced;
        m_World.Trace(QStringLiteral("spi"), Device(), data);
        first = last + 1;
    }
    m_World.Notify();
    return 0;
}

ssize_t SimSpidevNode::Write(const void* data, size_t length)
{
    // Checked before the cast to 32 bits below, so the length is not cut short.
    if (length > BUFSIZ_BYTES)
        return -EMSGSIZE;
    const Transfer transfer = {static_cast<const uint8_t*>(data), nullptr, static_cast<uint32_t>(length),
                               false};
    const int result = RunFrames(&transfer, 1);
    return result < 0 ? result : static_cast<ssize_t>(length);
}

ssize_t SimSpidevNode::Read(void* buffer, size_t length)
{
    if (length > BUFSIZ_BYTES)
        return -EMSGSIZE;
    // With no tx buffer the chip sees zeros clocked out while its answer is kept; Write is the
    // reverse and drops what comes back.
    const Transfer transfer = {nullptr, static_cast<uint8_t*>(buffer), static_cast<uint32_t>(length), false};
    const int result = RunFrames(&transfer, 1);
    return result < 0 ? result : static_cast<ssize_t>(length);
}
