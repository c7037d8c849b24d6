/*
 * Checks the plain I2C driver and its SMBus counterpart against simulated register chips on bus 1.
 * The fixture attaches one chip at a free address and one at an address held by a kernel driver; a
 * case then opens a driver with Init and compares results with the registers and transactions the
 * chip recorded. A successful plain transfer returns its number of messages, 1 for a write and 2
 * for a register read, while the SMBus transfers return 0. Failed transfers give a negative errno,
 * but an Init that cannot open the bus gives -1.
 */
#include "BoardFixture.h"

#include "drivers/I2C.h"
#include "drivers/I2C_SMBus.h"
#include "sim/board/SimI2cDevice.h"

#include <cerrno>
#include <memory>

namespace
{
// A register chip: a write sets the register pointer and stores what follows;
// a read continues from the pointer. Keeps every transaction it saw.
class RegisterChip : public SimI2cDevice
{
public:
    QString Name() const override { return QStringLiteral("regchip"); }
    // Messages are handled in order and share the pointer, which also outlives the call. The write
    // {0x30} followed by a two-byte read therefore returns registers 0x30 and 0x31.
    int Transaction(std::vector<SimI2cMessage>& messages) override
    {
        // Copied before the loop fills in the answers, so a recorded read message does not hold
        // the bytes that were read.
        transactions.push_back(messages);
        for (SimI2cMessage& m : messages)
        {
            if (m.read)
            {
                for (uint8_t& byte : m.data)
                    byte = registers[pointer++];
                continue;
            }
            // A write without data names no register, so the pointer stays where it was.
            if (m.data.empty())
                continue;
            // The first byte is the register number and the rest is stored from there on: {0x20,
            // 0x12, 0x34} puts 0x12 into 0x20 and 0x34 into 0x21.
            pointer = m.data[0];
            for (size_t i = 1; i < m.data.size(); ++i)
                registers[pointer++] = m.data[i];
        }
        return 0;
    }
    uint8_t registers[256] = {};
    // Eight bits wide, so it wraps from 0xFF to 0 and stays inside the 256 registers.
    uint8_t pointer = 0;
    std::vector<std::vector<SimI2cMessage>> transactions;
};
} // namespace

class I2CTest : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        World().AttachI2cDevice(1, 0x4C, m_Chip, false);
        // The last argument marks the address as held by a kernel driver.
        World().AttachI2cDevice(1, 0x28, m_Held, true);
    }
    // The fixture keeps its own reference, so a case can preset registers and look at the record
    // afterwards.
    std::shared_ptr<RegisterChip> m_Chip = std::make_shared<RegisterChip>();
    std::shared_ptr<RegisterChip> m_Held = std::make_shared<RegisterChip>();
};

TEST_F(I2CTest, WriteSendsRegisterThenDataAsOneMessage)
{
    I2C i2c;
    ASSERT_GT(i2c.Init(1, 0x4C), 0);
    EXPECT_EQ(i2c.Send8bit(0x10, 0x05), 1);
    // A 16-bit value goes out high byte first: 0x1234 becomes 0x12, 0x34.
    EXPECT_EQ(i2c.Send16bit(0x20, 0x1234), 1);
    ASSERT_EQ(m_Chip->transactions.size(), 2u);
    ASSERT_EQ(m_Chip->transactions[0].size(), 1u);
    EXPECT_EQ(m_Chip->transactions[0][0].data, (std::vector<uint8_t>{0x10, 0x05}));
    EXPECT_EQ(m_Chip->transactions[1][0].data, (std::vector<uint8_t>{0x20, 0x12, 0x34}));
}

TEST_F(I2CTest, ReadIsRegisterWriteAndReadInOneTransaction)
{
    m_Chip->registers[0x30] = 0x12;
    m_Chip->registers[0x31] = 0x34;
    I2C i2c;
    ASSERT_GT(i2c.Init(1, 0x4C), 0);
    uint16_t word = 0;
    EXPECT_EQ(i2c.Receive16bit(0x30, &word), 2);
    EXPECT_EQ(word, 0x1234);
    // Both messages in one transaction mean no stop condition between them, so no other transfer
    // can move the chip's register pointer before the read.
    ASSERT_EQ(m_Chip->transactions.size(), 1u);
    ASSERT_EQ(m_Chip->transactions[0].size(), 2u);
    EXPECT_FALSE(m_Chip->transactions[0][0].read);
    EXPECT_TRUE(m_Chip->transactions[0][1].read);
    uint8_t byte = 0;
    EXPECT_EQ(i2c.Receive8bit(0x31, &byte), 2);
    EXPECT_EQ(byte, 0x34);
}

TEST_F(I2CTest, PlainTransfersReachAnAddressAKernelDriverHolds)
{
    I2C i2c;
    // A plain message carries its own address and needs no bind to it, so the kernel driver's hold
    // does not matter.
    ASSERT_GT(i2c.Init(1, 0x28), 0);
    EXPECT_EQ(i2c.Send8bit(0x01, 0xAA), 1);
    EXPECT_EQ(m_Held->registers[0x01], 0xAA);
}

TEST_F(I2CTest, FailuresAreMinusErrno)
{
    I2C nobody;
    // Init succeeds though no chip sits at this address; the absence shows only at the first
    // transfer.
    ASSERT_GT(nobody.Init(1, 0x77), 0);
    uint8_t byte = 0;
    EXPECT_EQ(nobody.Receive8bit(0, &byte), -ENXIO);

    I2C i2c;
    ASSERT_GT(i2c.Init(1, 0x4C), 0);
    World().SetFault(QStringLiteral("regchip"), Failing(EREMOTEIO));
    EXPECT_EQ(i2c.Send8bit(0, 1), -EREMOTEIO);
    World().SetFault(QStringLiteral("regchip"), Absent());
    EXPECT_EQ(i2c.Send8bit(0, 1), -ENXIO);

    I2C missing;
    EXPECT_EQ(missing.Init(4, 0x4C), -1);
    EXPECT_EQ(missing.Send8bit(0, 1), -EBADF);
}

TEST_F(I2CTest, SMBusByteDataUsesAForcedBind)
{
    // Without I2C_SLAVE_FORCE the address a kernel driver holds would be EBUSY.
    I2C_SMBus smbus;
    ASSERT_GT(smbus.Init(1, 0x28), 0);
    uint8_t value = 0x5A;
    EXPECT_EQ(smbus.Write(0x07, &value, 1), 0);
    EXPECT_EQ(m_Held->registers[0x07], 0x5A);
    ASSERT_EQ(m_Held->transactions.size(), 1u);
    EXPECT_EQ(m_Held->transactions[0][0].data, (std::vector<uint8_t>{0x07, 0x5A}));

    m_Held->registers[0x08] = 0xC3;
    uint8_t read = 0;
    EXPECT_EQ(smbus.Read(0x08, &read, 1), 0);
    EXPECT_EQ(read, 0xC3);
}

TEST_F(I2CTest, SMBusWordDataIsTheKernelWordInProcessorOrder)
{
    I2C_SMBus smbus;
    ASSERT_GT(smbus.Init(1, 0x4C), 0);
    // The opposite order to Send16bit: the caller's bytes are the word as it lies in memory, here
    // 0x1234.
    uint8_t bytes[2] = {0x34, 0x12};
    EXPECT_EQ(smbus.Write(0x40, bytes, 2), 0);
    // SMBus sends the word's low byte first; on this little-endian host that is bytes[0].
    EXPECT_EQ(m_Chip->transactions[0][0].data, (std::vector<uint8_t>{0x40, 0x34, 0x12}));

    uint8_t back[2] = {};
    EXPECT_EQ(smbus.Read(0x40, back, 2), 0);
    EXPECT_EQ(back[0], 0x34);
    EXPECT_EQ(back[1], 0x12);
}

TEST_F(I2CTest, SMBusHelpersGoThroughTheVirtualTransfers)
{
    I2C_SMBus smbus;
    ASSERT_GT(smbus.Init(1, 0x4C), 0);
    // The result is 0 where the plain driver gives 1, which shows that the helper ended in the
    // SMBus transfer.
    EXPECT_EQ(smbus.Send8bit(0x11, 0x22), 0);
    EXPECT_EQ(m_Chip->registers[0x11], 0x22);
    EXPECT_EQ(m_Chip->transactions.back().size(), 1u);
}

TEST_F(I2CTest, SMBusFailuresAreMinusErrno)
{
    I2C_SMBus smbus;
    ASSERT_GT(smbus.Init(1, 0x4C), 0);
    // The fault is on the bus, not the chip: no transfer passes first, and one fails.
    World().SetFault(QStringLiteral("i2c-1"), Failing(ETIMEDOUT, 0, 1));
    uint8_t value = 0;
    EXPECT_EQ(smbus.Read(0, &value, 1), -ETIMEDOUT);
    EXPECT_EQ(smbus.Read(0, &value, 1), 0); // the fault was for one transfer

    I2C_SMBus unopened;
    EXPECT_EQ(unopened.Read(0, &value, 1), -EBADF);
}
