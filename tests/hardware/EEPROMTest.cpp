/*
 * Checks the EEPROM class for clipping, errors and checksum, and then EEPROM_Manager, which turns
 * the same failures into status codes and keeps threads from seeing each other's unfinished
 * writes. The device cases start from a known image and compare both the returned counts and the
 * simulated chip's contents. Faults are set on the simulated world just before the call they
 * should hit. The last case starts the board itself, because its fault has to be configured before
 * start-up.
 */
#include "drivers/BoardFixture.h"

#include "base/StatusCodes.h"
#include "hardware/EEPROM.h"
#include "hardware/EEPROM_Manager.h"
#include "sim/board/chips/SimEeprom.h"
#include "support/StatusOf.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

class EEPROMTest : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        ASSERT_GE(m_EEPROM.Init(1, 0x50), 0);
        std::vector<uint8_t> image(SimEeprom::SIZE);
        // Each byte holds its own address, so a read from the wrong place shows up as a wrong
        // value.
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i);
        SimBoard::Eeprom().SetImage(image);
        // Taken last, so that BusTransfers leaves out the traffic of the set-up.
        m_Seq = World().LastTraceSeq();
    }
    size_t BusTransfers() { return World().TraceSince(m_Seq, QStringLiteral("i2c")).size(); }

    EEPROM m_EEPROM;
    uint64_t m_Seq = 0;
};

TEST_F(EEPROMTest, ReadsAreClippedToTheDevice)
{
    // Reading 10 bytes from 250 gives the 6 up to address 255. The start 0xFFFFFFFF catches a
    // 32-bit sum: adding 2 wraps to 1, which would look as if it lay inside the device.
    const struct
    {
        uint32_t start;
        uint16_t size;
        int count;
    } cases[] = {{16, 4, 4},  {250, 10, 6}, {255, 1, 1},        {256, 4, 0},
                 {300, 4, 0}, {0, 0, 0},    {0xFFFFFFFFu, 2, 0}};
    for (const auto& c : cases)
    {
        // Larger than the longest count, so bytes[c.count] is a valid guard byte in every case.
        uint8_t bytes[16];
        std::fill(std::begin(bytes), std::end(bytes), 0xEE);
        m_Seq = World().LastTraceSeq();
        EXPECT_EQ(m_EEPROM.Read(c.start, bytes, c.size), c.count) << c.start;
        // One SMBus byte transfer per byte, nothing at all when nothing lies inside.
        EXPECT_EQ(BusTransfers(), static_cast<size_t>(c.count)) << c.start;
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(bytes[i], static_cast<uint8_t>(c.start + static_cast<uint32_t>(i)));
        EXPECT_EQ(bytes[c.count], 0xEE) << "byte after the transfer touched, start " << c.start;
    }
}

TEST_F(EEPROMTest, WritesAreClippedToTheDevice)
{
    uint8_t bytes[3] = {0xA1, 0xA2, 0xA3};
    EXPECT_EQ(m_EEPROM.Write(254, bytes, 3), 2);
    const std::vector<uint8_t> image = SimBoard::Eeprom().Image();
    EXPECT_EQ(image[254], 0xA1);
    EXPECT_EQ(image[255], 0xA2);
    EXPECT_EQ(image[0], 0x00); // nothing wrapped round
    EXPECT_EQ(m_EEPROM.Write(256, bytes, 3), 0);
    EXPECT_EQ(BusTransfers(), 2u);
}

TEST_F(EEPROMTest, FailingByteEndsTheTransferWithItsError)
{
    // Two transfers pass and the third fails, so 40 and 41 are written, 42 keeps its old value and
    // 43 is never tried. The call returns the error, not the count of 2 already written.
    World().SetFault(QStringLiteral("eeprom"), Failing(EIO, 2, 1));
    uint8_t bytes[4] = {9, 9, 9, 9};
    EXPECT_EQ(m_EEPROM.Write(40, bytes, 4), -EIO);
    const std::vector<uint8_t> image = SimBoard::Eeprom().Image();
    EXPECT_EQ(image[40], 9);
    EXPECT_EQ(image[41], 9);
    EXPECT_EQ(image[42], 42);
    EXPECT_EQ(image[43], 43);

    World().SetFault(QStringLiteral("eeprom"), Absent());
    EXPECT_EQ(m_EEPROM.Read(40, bytes, 4), -ENXIO);
}

TEST_F(EEPROMTest, ImageSurvivesARestart)
{
    uint8_t bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(m_EEPROM.Write(16, bytes, 4), 4);
    // Stopping the board between write and read means the bytes can only come back from the stored
    // image.
    SimBoard::Stop();
    ASSERT_TRUE(SimBoard::Start());
    EEPROM again;
    ASSERT_GE(again.Init(1, 0x50), 0);
    uint8_t back[4] = {};
    EXPECT_EQ(again.Read(16, back, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(bytes, bytes + 4));
    EXPECT_TRUE(QFile::exists(SimBoard::EepromImagePath()));
}

TEST_F(EEPROMTest, ChecksumMakesTheSumZero)
{
    // The sum leaves out the last byte, where the checksum goes. Here it is 127, and 32385 + 127 =
    // 32512 is 127 times 256. Before it is written, byte 255 still holds 255 and the check fails.
    const uint8_t checksum = m_EEPROM.CalculateChecksum();
    // Bytes 0..254 of the image are 0..254: their sum is 32385, 0x81 modulo 256.
    EXPECT_EQ(checksum, static_cast<uint8_t>(0x100 - 0x81));
    EXPECT_FALSE(m_EEPROM.ChecksumCheck());
    uint8_t byte = checksum;
    ASSERT_EQ(m_EEPROM.Write(255, &byte, 1), 1);
    EXPECT_TRUE(m_EEPROM.ChecksumCheck());
}

using EEPROMManagerTest = BoardFixture;

TEST_F(EEPROMManagerTest, FailuresBecomeStatuses)
{
    EEPROM_Manager* manager = EEPROM_Manager::Instance();
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(StatusOf([&] { manager->Write(16, bytes, 4); }), STATUS_OK);
    uint8_t back[4] = {};
    EXPECT_EQ(StatusOf([&] { manager->Read(16, back, 4); }), STATUS_OK);
    EXPECT_EQ(back[3], 4);

    World().SetFault(QStringLiteral("eeprom"), Failing(EIO, 1, 1));
    EXPECT_EQ(StatusOf([&] { manager->Read(16, back, 4); }), STATUS_FILE_READ_FAIL);
    // The fault fails a single transfer and the read above used it up, so the write needs its own.
    // The final read succeeds because this one is spent too.
    World().SetFault(QStringLiteral("eeprom"), Failing(EIO, 1, 1));
    EXPECT_EQ(StatusOf([&] { manager->Write(16, bytes, 4); }), STATUS_FILE_WRITE_FAIL);
    EXPECT_EQ(StatusOf([&] { manager->Read(16, back, 4); }), STATUS_OK);
}

TEST_F(EEPROMManagerTest, ChecksumIsWrittenToTheLastByte)
{
    EEPROM_Manager* manager = EEPROM_Manager::Instance();
    const uint8_t checksum = manager->WriteChecksum();
    EXPECT_EQ(SimBoard::Eeprom().Image()[255], checksum);
    EXPECT_TRUE(manager->ChecksumValid());
    EXPECT_EQ(manager->GetChecksum(), checksum);
}

namespace
{
// The board's EEPROM, but the writer thread's transfer stops after its second
// byte until the reader is done (or half a second has passed), with the bus free.
class PausingEeprom : public SimI2cDevice
{
public:
    explicit PausingEeprom(std::shared_ptr<SimEeprom> inner) : m_Inner(std::move(inner)) {}
    QString Name() const override { return m_Inner->Name(); }
    int Transaction(std::vector<SimI2cMessage>& messages) override
    {
        const int result = m_Inner->Transaction(messages);
        // A byte write carries the address and then the value, so 101 is the second byte of the
        // write that starts at 100. The inner chip has already stored it, which leaves the new
        // value in 100 and 101 and the old one in 102 and 103 during the pause.
        if (!paused && std::this_thread::get_id() == writer && !messages[0].read &&
            messages[0].data.size() == 2 && messages[0].data[0] == 101)
        {
            paused = true;
            // If the manager makes the reader wait for the whole write, readerDone cannot be set
            // during the pause. The deadline then lets the writer go on, so the two threads do not
            // block each other for good.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (!readerDone && std::chrono::steady_clock::now() < deadline)
                SimBoard::World().WaitForChange(20);
        }
        return result;
    }
    std::thread::id writer;
    std::atomic<bool> paused{false};
    std::atomic<bool> readerDone{false};

private:
    std::shared_ptr<SimEeprom> m_Inner;
};
} // namespace

TEST_F(EEPROMManagerTest, ReaderNeverSeesHalfOfAnotherThreadsWrite)
{
    EEPROM_Manager* manager = EEPROM_Manager::Instance();
    uint8_t zeros[4] = {0, 0, 0, 0};
    manager->Write(100, zeros, 4);
    // The empty deleter is needed because the board keeps owning its chip; the wrapper only
    // borrows it.
    auto chip =
        std::make_shared<PausingEeprom>(std::shared_ptr<SimEeprom>(&SimBoard::Eeprom(), [](SimEeprom*) {}));
    World().AttachI2cDevice(1, 0x50, chip, true);

    std::thread writerThread(
        [&]
        {
            {
                // The writer's id must be in place before the write starts, or the chip would not
                // recognise the thread and would not pause. The field is not atomic, hence the
                // lock.
                std::lock_guard<std::recursive_mutex> lock(World().Mutex());
                chip->writer = std::this_thread::get_id();
            }
            uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            manager->Write(100, ones, 4);
        });
    // Reading starts only once the write is known to be half done; this loop ends only through the
    // pause.
    while (!chip->paused)
        std::this_thread::yield();
    uint8_t bytes[4] = {};
    manager->Read(100, bytes, 4);
    chip->readerDone = true;
    // Follows the flag, so that a writer woken by it finds readerDone set.
    World().Notify();
    writerThread.join();
    // All old or all new bytes are both right, depending on who went first. A torn read would show
    // 255 255 0 0.
    EXPECT_TRUE(bytes[0] == bytes[1] && bytes[1] == bytes[2] && bytes[2] == bytes[3])
        << int(bytes[0]) << " " << int(bytes[1]) << " " << int(bytes[2]) << " " << int(bytes[3]);
}

// Does not use the fixture, since the settings file must be written and closed before the board
// starts.
TEST(EEPROMAbsentAtBootTest, ManagerStartsAndAnswersEepromError)
{
    // The bus device is missing from the first call on, as the start-up settings say.
    QDir().mkpath(SimBoard::Folder());
    QFile config(SimBoard::ConfigPath());
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"faults": {"i2c-1": {"absent": true}}})");
    config.close();
    ASSERT_TRUE(SimBoard::Start());

    EEPROM_Manager* manager = EEPROM_Manager::Instance();
    ASSERT_NE(manager, nullptr);
    uint8_t bytes[4] = {};
    // A missing device gives STATUS_EEPROM_ERROR, unlike a transfer that fails on a working one,
    // which gives the read or write status.
    EXPECT_EQ(StatusOf([&] { manager->Read(0, bytes, 4); }), STATUS_EEPROM_ERROR);
    EXPECT_EQ(StatusOf([&] { manager->Write(0, bytes, 4); }), STATUS_EEPROM_ERROR);
    EXPECT_EQ(StatusOf([&] { manager->ValidateEEPROM(); }), STATUS_EEPROM_ERROR);
    SimBoard::Stop();
}
