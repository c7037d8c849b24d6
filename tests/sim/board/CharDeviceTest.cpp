/*
 * Drives the simulated board's device files through the calls a program makes on real ones, and
 * holds their results against what the Linux drivers answer. Most tests run on BoardFixture, which
 * provides the board and its world; the seam test starts and stops the board itself because it
 * also needs the state without one. OpenPath and IoctlResult give minus errno on failure, while
 * the plain OSCalls functions give -1 and leave the reason in errno. Small models defined here
 * stand in for I2C chips and for a mappable device, so that a test can see what reached them.
 */
#include "KernelCalls.h"
#include "drivers/BoardFixture.h"
#include "sim/board/SimEvdevNode.h"
#include "sim/board/SimFile.h"
#include "sim/board/SimI2cDevice.h"
#include "sim/board/SimNode.h"

#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/input.h>
#include <linux/spi/spidev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <thread>

namespace
{
// Takes a size in bytes, since SPI_IOC_MESSAGE(n) can only encode whole transfer records and the
// tests also need broken sizes.
unsigned long MessageRequest(size_t size)
{
    return _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, size);
}

// Fills every read with one fixed byte, so the data itself tells which chip answered, and keeps
// what was written for the test to inspect.
class Chip : public SimI2cDevice
{
public:
    explicit Chip(uint8_t answer) : m_Answer(answer) {}
    QString Name() const override { return QStringLiteral("chip%1").arg(m_Answer); }
    int Transaction(std::vector<SimI2cMessage>& messages) override
    {
        // One entry per transaction, holding its number of messages: {2} means a single
        // transaction of two messages, not two transactions.
        seen.push_back(messages.size());
        for (SimI2cMessage& m : messages)
            if (m.read)
                std::fill(m.data.begin(), m.data.end(), m_Answer);
            else
                written.insert(written.end(), m.data.begin(), m.data.end());
        return 0;
    }
    std::vector<size_t> seen;
    std::vector<uint8_t> written;

private:
    uint8_t m_Answer;
};
} // namespace

using SpidevTest = BoardFixture;

TEST_F(SpidevTest, RequestsAreCheckedAsSpidevDoes)
{
    const int fd = OpenPath("/dev/spidev0.0", O_RDWR);
    ASSERT_GT(fd, 0);
    uint8_t tx[4] = {1, 2, 3, 4};
    struct spi_ioc_transfer t[2];
    std::memset(t, 0, sizeof(t));
    t[0].tx_buf = reinterpret_cast<uintptr_t>(tx);
    t[0].len = 4;
    t[1] = t[0];

    // The result is the total length of the transfers: two of 4 bytes give 8.
    EXPECT_EQ(IoctlResult(fd, MessageRequest(2 * sizeof(t[0])), t), 8);
    EXPECT_EQ(IoctlResult(fd, MessageRequest(sizeof(t[0]) + 1), t), -EINVAL); // not whole records
    EXPECT_EQ(IoctlResult(fd, MessageRequest(0), t), 0);
    // Wrong direction, wrong magic and another driver's request each count as unknown, hence
    // ENOTTY and not EINVAL.
    EXPECT_EQ(IoctlResult(fd, _IOC(_IOC_READ, SPI_IOC_MAGIC, 0, sizeof(t[0])), t), -ENOTTY);
    EXPECT_EQ(IoctlResult(fd, _IOC(_IOC_WRITE, 'x', 0, sizeof(t[0])), t), -ENOTTY);
    EXPECT_EQ(IoctlResult(fd, I2C_RDWR, t), -ENOTTY);

    // Each bad request starts from a fresh copy of the valid transfer, so that only the changed
    // field can be the reason for the refusal.
    struct spi_ioc_transfer bad = t[0];
    bad.tx_nbits = 2;
    EXPECT_EQ(IoctlResult(fd, SPI_IOC_MESSAGE(1), &bad), -EINVAL);
    bad = t[0];
    bad.bits_per_word = 16;
    bad.len = 3;
    EXPECT_EQ(IoctlResult(fd, SPI_IOC_MESSAGE(1), &bad), -EINVAL); // not whole words
    bad = t[0];
    // One byte above spidev's default buffer of 4096. The data really is that long, so only the
    // size limit is at stake.
    bad.len = 4097;
    std::vector<uint8_t> big(4097);
    bad.tx_buf = reinterpret_cast<uintptr_t>(big.data());
    EXPECT_EQ(IoctlResult(fd, SPI_IOC_MESSAGE(1), &bad), -EMSGSIZE);

    // Starts as 0xFF so that the 0 below proves the request wrote the value.
    uint8_t mode = 0xFF;
    EXPECT_EQ(IoctlResult(fd, SPI_IOC_RD_MODE, &mode), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(OSCalls::Lseek(fd, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(OSCalls::Write(fd, tx, 4), 4); // half duplex
    OSCalls::Close(fd);
    // Nine ioctls were refused above, so this count also breaks if refused requests begin to leave
    // trace entries.
    EXPECT_EQ(Trace(QStringLiteral("spi")).size(), 2u);
}

// Puts two chips with different answers on bus 1 and opens one file on that bus. The file is
// closed before the base class tears the board down.
class I2cDevTest : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        World().AttachI2cDevice(1, 0x4C, m_A, false);
        World().AttachI2cDevice(1, 0x5D, m_B, false);
        m_Fd = OpenPath("/dev/i2c-1", O_RDWR | O_NONBLOCK);
        ASSERT_GT(m_Fd, 0);
    }
    void TearDown() override
    {
        OSCalls::Close(m_Fd);
        BoardFixture::TearDown();
    }
    // The fixture shares ownership of the chips, so tests can read their records directly after a
    // transfer.
    std::shared_ptr<Chip> m_A = std::make_shared<Chip>(0xA0);
    std::shared_ptr<Chip> m_B = std::make_shared<Chip>(0xB0);
    int m_Fd = -1;
};

TEST_F(I2cDevTest, AddressesArePerFileAndChecked)
{
    EXPECT_EQ(IoctlResult(m_Fd, I2C_SLAVE, reinterpret_cast<void*>(0x50ul)),
              -EBUSY); // held by the EEPROM driver
    // The forced variant skips the check for a driver that holds the address.
    EXPECT_EQ(IoctlResult(m_Fd, I2C_SLAVE_FORCE, reinterpret_cast<void*>(0x50ul)), 0);
    // Addresses have seven bits, so 0x7F is the highest and 0x80 is refused.
    EXPECT_EQ(IoctlResult(m_Fd, I2C_SLAVE, reinterpret_cast<void*>(0x80ul)), -EINVAL);
    EXPECT_EQ(IoctlResult(m_Fd, I2C_SLAVE, reinterpret_cast<void*>(0x4Cul)), 0);
    EXPECT_EQ(IoctlResult(m_Fd, 0x0799, nullptr), -ENOTTY);

    const int other = OpenPath("/dev/i2c-1", O_RDWR);
    ASSERT_GT(other, 0);
    ASSERT_EQ(IoctlResult(other, I2C_SLAVE, reinterpret_cast<void*>(0x5Dul)), 0);
    uint8_t byte = 0;
    // The other file has chosen 0x5D in the meantime, yet this one must still reach 0x4C: the
    // address belongs to the open file, not to the bus.
    EXPECT_EQ(OSCalls::Read(m_Fd, &byte, 1), 1);
    EXPECT_EQ(byte, 0xA0);
    EXPECT_EQ(OSCalls::Read(other, &byte, 1), 1);
    EXPECT_EQ(byte, 0xB0);
    OSCalls::Close(other);
}

TEST_F(I2cDevTest, CombinedTransferIsRoutedByEachMessagesAddress)
{
    uint8_t reg = 0x10;
    uint8_t a[2] = {};
    uint8_t b[1] = {};
    // A register write and a two-byte read for the first chip, then a one-byte read for the
    // second. No slave address is set on the file, as each message carries its own.
    struct i2c_msg msgs[3] = {{0x4C, 0, 1, &reg}, {0x4C, I2C_M_RD, 2, a}, {0x5D, I2C_M_RD, 1, b}};
    struct i2c_rdwr_ioctl_data request = {msgs, 3};
    // Success returns the number of messages, not of bytes.
    EXPECT_EQ(IoctlResult(m_Fd, I2C_RDWR, &request), 3);
    EXPECT_EQ(a[0], 0xA0);
    EXPECT_EQ(a[1], 0xA0);
    EXPECT_EQ(b[0], 0xB0);
    // Neighbouring messages for the same address arrive together as one transaction, so the first
    // chip sees its write and read as a unit.
    EXPECT_EQ(m_A->seen, (std::vector<size_t>{2}));
    EXPECT_EQ(m_B->seen, (std::vector<size_t>{1}));

    // Both ends of the allowed count are checked: zero messages and one above the maximum.
    request.nmsgs = 0;
    EXPECT_EQ(IoctlResult(m_Fd, I2C_RDWR, &request), -EINVAL);
    request.nmsgs = I2C_RDWR_IOCTL_MAX_MSGS + 1;
    EXPECT_EQ(IoctlResult(m_Fd, I2C_RDWR, &request), -EINVAL);
    // No chip sits at 0x33, and a missing acknowledge is reported as ENXIO.
    struct i2c_msg nobody = {0x33, 0, 1, &reg};
    struct i2c_rdwr_ioctl_data none = {&nobody, 1};
    EXPECT_EQ(IoctlResult(m_Fd, I2C_RDWR, &none), -ENXIO);
}

TEST_F(I2cDevTest, SmbusTransfersAreEmulatedAndChecked)
{
    ASSERT_EQ(IoctlResult(m_Fd, I2C_SLAVE, reinterpret_cast<void*>(0x4Cul)), 0);
    union i2c_smbus_data data;
    data.word = 0x1234;
    struct i2c_smbus_ioctl_data request = {I2C_SMBUS_WRITE, 0x20, I2C_SMBUS_WORD_DATA, &data};
    EXPECT_EQ(IoctlResult(m_Fd, I2C_SMBUS, &request), 0);
    EXPECT_EQ(m_A->written, (std::vector<uint8_t>{0x20, 0x34, 0x12})); // low byte first on the wire

    request = {I2C_SMBUS_READ, 0x21, I2C_SMBUS_BYTE_DATA, &data};
    // Clears the whole word first; otherwise the old 0x12 in the upper byte would hide whether
    // more than one byte was copied.
    data.word = 0;
    EXPECT_EQ(IoctlResult(m_Fd, I2C_SMBUS, &request), 0);
    EXPECT_EQ(data.byte, 0xA0);
    EXPECT_EQ(data.word, 0x00A0); // only the byte is copied back

    // Three requests with one bad field each: the transfer size, the direction, and the missing
    // data pointer.
    request = {I2C_SMBUS_READ, 0x21, 99, &data};
    EXPECT_EQ(IoctlResult(m_Fd, I2C_SMBUS, &request), -EINVAL);
    request = {7, 0x21, I2C_SMBUS_BYTE_DATA, &data};
    EXPECT_EQ(IoctlResult(m_Fd, I2C_SMBUS, &request), -EINVAL);
    request = {I2C_SMBUS_READ, 0x21, I2C_SMBUS_BYTE_DATA, nullptr};
    EXPECT_EQ(IoctlResult(m_Fd, I2C_SMBUS, &request), -EINVAL);
}

using EvdevTest = BoardFixture;

TEST_F(EvdevTest, KeyPressArrivesAsWholeRecords)
{
    const int fd = OpenPath("/dev/input/event0", O_RDONLY | O_NONBLOCK);
    ASSERT_GT(fd, 0);
    struct input_event events[8];
    // Without a key, a non-blocking read must fail at once instead of waiting.
    EXPECT_EQ(OSCalls::Read(fd, events, sizeof(events)), -1);
    EXPECT_EQ(errno, EAGAIN);
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(OSCalls::Poll(&p, 1, 0), 0);

    // One press queues four records: key down, sync, key up, sync.
    SimBoard::Keypad().PressKey(KEY_ENTER);
    EXPECT_EQ(OSCalls::Poll(&p, 1, 0), 1);
    // A buffer too small for a single record is refused and takes nothing from the queue, as the
    // next read still gets all four.
    EXPECT_EQ(OSCalls::Read(fd, events, sizeof(events[0]) - 1), -1);
    EXPECT_EQ(errno, EINVAL);
    // The buffer is one byte short of eight records, so seven would fit; the four queued ones are
    // returned, never a part of one.
    ASSERT_EQ(OSCalls::Read(fd, events, sizeof(events) - 1), static_cast<ssize_t>(4 * sizeof(events[0])));
    EXPECT_EQ(events[0].type, EV_KEY);
    EXPECT_EQ(events[0].code, KEY_ENTER);
    EXPECT_EQ(events[0].value, 1);
    EXPECT_EQ(events[1].type, EV_SYN);
    EXPECT_EQ(events[2].value, 0);
    EXPECT_EQ(OSCalls::Lseek(fd, 0, SEEK_SET), -1);
    OSCalls::Close(fd);
}

TEST_F(EvdevTest, BlockingReadWaitsForTheKey)
{
    const int fd = OpenPath("/dev/input/event0", O_RDONLY);
    ASSERT_GT(fd, 0);
    // The file is already open, so the key is queued for it whether the press comes before or
    // during the read. There is room for one record only, and the read returns just that one.
    std::thread presser([] { SimBoard::Keypad().PressKey(KEY_ENTER); });
    struct input_event event;
    EXPECT_EQ(OSCalls::Read(fd, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
    presser.join();
    EXPECT_EQ(event.code, KEY_ENTER);
    OSCalls::Close(fd);
}

namespace
{
// A device file as a later model adds one: memory handed out through mmap,
// readiness through poll.
class BufferNode : public SimNode, public std::enable_shared_from_this<BufferNode>
{
public:
    BufferNode() : SimNode(QStringLiteral("buffer")) {}
    std::shared_ptr<SimFile> Open(int flags, int*) override
    {
        class File : public SimFile
        {
        public:
            File(std::shared_ptr<BufferNode> node, int flags) : SimFile(flags), m_Node(std::move(node)) {}
            // Accepts offset 0 and at most the size of the memory. The address points straight
            // into the node's vector, so that vector must not be resized while a mapping is in
            // use.
            void* Mmap(size_t length, int, int, off_t offset, int* error) override
            {
                if (offset != 0 || length > m_Node->memory.size())
                {
                    *error = EINVAL;
                    return nullptr;
                }
                return m_Node->memory.data();
            }
            void Munmap(void*, size_t) override { ++m_Node->unmapped; }
            // Reports readiness only for events the caller asked for.
            short Poll(short events) override { return m_Node->ready ? (events & POLLIN) : 0; }

        private:
            // Shared ownership keeps the node, and with it the mapped memory, alive as long as the
            // file exists.
            std::shared_ptr<BufferNode> m_Node;
        };
        // shared_from_this needs a node already held by a shared_ptr, which is why the test
        // creates it with make_shared.
        return std::make_shared<File>(shared_from_this(), flags);
    }
    std::vector<uint8_t> memory = std::vector<uint8_t>(64, 0x5A);
    int unmapped = 0;
    bool ready = false;
};
} // namespace

using PluginNodeTest = BoardFixture;

TEST_F(PluginNodeTest, MemoryMapsAndPollWaitsForTheModel)
{
    auto node = std::make_shared<BufferNode>();
    World().AddNode(QStringLiteral("/dev/video9"), node);
    const int fd = OpenPath("/dev/video9", O_RDWR);
    ASSERT_GT(fd, 0);
    void* address = OSCalls::Mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(address, MAP_FAILED);
    // The last byte shows that the full 64 bytes are reachable.
    EXPECT_EQ(static_cast<uint8_t*>(address)[63], 0x5A);
    EXPECT_EQ(OSCalls::Mmap(nullptr, 65, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(OSCalls::Munmap(address, 64), 0);
    EXPECT_EQ(node->unmapped, 1);
    // The mapping is already gone, so a second unmap fails.
    EXPECT_EQ(OSCalls::Munmap(address, 64), -1);

    // The second descriptor was never opened; the first two polls leave it out by passing a count
    // of 1.
    struct pollfd p[2] = {{fd, POLLIN, 0}, {4242, POLLIN, 0}};
    EXPECT_EQ(OSCalls::Poll(p, 1, 0), 0);
    std::thread model(
        [&]
        {
            // The flag is changed under the world's mutex and then announced, so that a poll
            // waiting on another thread looks at the node again.
            std::lock_guard<std::recursive_mutex> lock(World().Mutex());
            node->ready = true;
            World().Notify();
        });
    // The limit of five seconds turns a missed wake-up into a failed check instead of a hang.
    EXPECT_EQ(OSCalls::Poll(p, 1, 5000), 1);
    model.join();
    EXPECT_EQ(p[0].revents, POLLIN);
    // An invalid descriptor counts as an entry with an event, so the result is 2: the ready node
    // and the POLLNVAL.
    EXPECT_EQ(OSCalls::Poll(p, 2, 0), 2);
    EXPECT_EQ(p[1].revents, POLLNVAL);
    OSCalls::Close(fd);
    EXPECT_EQ(OSCalls::Close(fd), -1);
    EXPECT_EQ(errno, EBADF);
}

// Uses no fixture, because the board must not be running at the start. The same path fails, opens
// and fails again as the board comes and goes.
TEST(SeamTest, SimulationWithoutTheBoardHasNoDevices)
{
    ASSERT_FALSE(SimBoard::IsRunning());
    EXPECT_EQ(OpenPath("/dev/i2c-1", O_RDWR), -ENOENT);
    EXPECT_EQ(OpenPath("/sys/class/gpio/export", O_WRONLY), -ENOENT);
    ASSERT_TRUE(SimBoard::Start());
    EXPECT_GT(OpenPath("/dev/i2c-1", O_RDWR), 0);
    SimBoard::Stop();
    EXPECT_EQ(OpenPath("/dev/i2c-1", O_RDWR), -ENOENT);
}

using StatTest = BoardFixture;

TEST_F(StatTest, NodesAnswerTheirKind)
{
    struct Case
    {
        const char* path;
        int error;
        mode_t kind;
    };
    for (const Case& c : {Case{"/dev/i2c-1", 0, S_IFCHR}, Case{"/dev/video0", 0, S_IFCHR},
                          Case{"/dev/spidev0.0", 0, S_IFCHR}, Case{"/sys/class/gpio/export", 0, S_IFREG},
                          Case{"/dev/video1", ENOENT, 0}})
    {
        SCOPED_TRACE(c.path);
        struct stat status;
        const int result = OSCalls::Stat(c.path, &status);
        // errno means something only after a failure, so a success is compared as 0.
        EXPECT_EQ(result == -1 ? errno : 0, c.error);
        if (result == 0)
        {
            EXPECT_EQ(status.st_mode & S_IFMT, c.kind);
        }
    }
    // The same path answered in the loop above; with the fault set, the device must look as if its
    // file did not exist.
    World().SetFault(QStringLiteral("video0"), Absent());
    struct stat status;
    EXPECT_EQ(OSCalls::Stat("/dev/video0", &status), -1);
    EXPECT_EQ(errno, ENOENT);
}
