/*
 * Checks the SPI driver's messages against a simulated chip on bus 0, chip select 1. A case builds
 * kernel transfer structures, hands them to Write in one call and looks at the frames and bytes
 * the chip recorded. Write returns the bytes clocked over all transfers together, or -1 on
 * failure.
 */
#include "BoardFixture.h"

#include "drivers/SPI.h"
#include "sim/board/SimSpiDevice.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace
{
// Answers every byte with its complement and keeps the frames it saw.
class EchoChip : public SimSpiDevice
{
public:
    QString Name() const override { return QStringLiteral("echo"); }
    // Runs once for each chip-select frame. The recorded segment counts tell three transfers in
    // one frame, {3}, from two frames of one transfer each, {1, 1}.
    void Frame(std::vector<SimSpiSegment>& segments) override
    {
        frames.push_back(segments.size());
        for (SimSpiSegment& segment : segments)
        {
            bytes.insert(bytes.end(), segment.tx.begin(), segment.tx.end());
            // Reads tx at each index of rx, so tx must be at least as long. A transfer without a
            // send buffer arrives with zeros in tx and is answered with 0xFF.
            for (size_t i = 0; i < segment.rx.size(); ++i)
                segment.rx[i] = static_cast<uint8_t>(~segment.tx[i]);
        }
    }
    std::vector<size_t> frames;
    std::vector<uint8_t> bytes;
};

// A null pointer stands for a direction that is not used. The structure holds only the addresses,
// so both buffers must live until Write has returned.
struct spi_ioc_transfer Transfer(const uint8_t* tx, uint8_t* rx, uint32_t length)
{
    struct spi_ioc_transfer t;
    // Zero in the remaining fields means the device's own speed and word size, no delay, and chip
    // select held from one transfer to the next.
    std::memset(&t, 0, sizeof(t));
    t.tx_buf = reinterpret_cast<uintptr_t>(tx);
    t.rx_buf = reinterpret_cast<uintptr_t>(rx);
    t.len = length;
    return t;
}
} // namespace

class SPITest : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        World().AttachSpiDevice(0, 1, m_Chip);
    }
    std::shared_ptr<EchoChip> m_Chip = std::make_shared<EchoChip>();
};

TEST_F(SPITest, MessageOfSeveralTransfersIsOneChipSelectFrame)
{
    SPI spi;
    ASSERT_GT(spi.Init(0, 1), 0);
    const uint8_t command[2] = {0x03, 0x26};
    uint8_t reply[4] = {};
    const uint8_t tail[1] = {0x55};
    struct spi_ioc_transfer transfers[3] = {Transfer(command, nullptr, 2), Transfer(nullptr, reply, 4),
                                            Transfer(tail, nullptr, 1)};
    // The transfers add up to 2 + 4 + 1 = 7 bytes, the four received ones included.
    EXPECT_EQ(spi.Write(transfers, 3), 7);
    ASSERT_EQ(m_Chip->frames.size(), 1u);
    EXPECT_EQ(m_Chip->frames[0], 3u);
    EXPECT_EQ(m_Chip->bytes, (std::vector<uint8_t>{0x03, 0x26, 0, 0, 0, 0, 0x55}));
    EXPECT_EQ(reply[0], 0xFF); // the complement of the zeros clocked out meanwhile
    EXPECT_EQ(Trace(QStringLiteral("spi")).size(), 1u);
}

TEST_F(SPITest, ChipSelectChangeSplitsTheFrame)
{
    SPI spi;
    ASSERT_GT(spi.Init(0, 1), 0);
    const uint8_t a[1] = {1};
    const uint8_t b[1] = {2};
    struct spi_ioc_transfer transfers[2] = {Transfer(a, nullptr, 1), Transfer(b, nullptr, 1)};
    // On a transfer that is not the last, this releases chip select before the next one starts, so
    // the chip sees two frames from one message.
    transfers[0].cs_change = 1;
    EXPECT_EQ(spi.Write(transfers, 2), 2);
    EXPECT_EQ(m_Chip->frames, (std::vector<size_t>{1, 1}));
}

TEST_F(SPITest, FullDuplexAnswerArrives)
{
    SPI spi;
    ASSERT_GT(spi.Init(0, 1), 0);
    const uint8_t tx[2] = {0x0F, 0xF0};
    uint8_t rx[2] = {};
    struct spi_ioc_transfer transfer = Transfer(tx, rx, 2);
    EXPECT_EQ(spi.Write(&transfer, 1), 2);
    EXPECT_EQ(rx[0], 0xF0);
    EXPECT_EQ(rx[1], 0x0F);
}

TEST_F(SPITest, FailuresGiveMinusOne)
{
    SPI missing;
    EXPECT_EQ(missing.Init(1, 0), -1);
    struct spi_ioc_transfer transfer = Transfer(nullptr, nullptr, 1);
    EXPECT_EQ(missing.Write(&transfer, 1), -1);

    SPI spi;
    ASSERT_GT(spi.Init(0, 1), 0);
    World().SetFault(QStringLiteral("spidev0.1"), Failing(EIO));
    EXPECT_EQ(spi.Write(&transfer, 1), -1);
    // Write reduces every error here to -1, so the cause is left only in errno, which the driver
    // must not overwrite on its way out.
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(m_Chip->frames.empty());
}

TEST_F(SPITest, AbsentDeviceCannotBeOpened)
{
    World().SetFault(QStringLiteral("spidev3.2"), Absent());
    SPI spi;
    EXPECT_EQ(spi.Init(3, 2), -1);
    SPI other;
    // The fault names one chip select, so its neighbour on the same bus still opens.
    EXPECT_GT(other.Init(3, 1), 0);
}
