// The lamp converters and enable lines, driven as the kernel would see the
// firmware drive them: spidev messages and sysfs GPIO writes.
#include "../KernelCalls.h"
#include "drivers/BoardFixture.h"
#include "support/BoardTruth.h"
#include "support/ControlClient.h"

#include <QJsonArray>

#include <cstring>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

namespace
{
// One message of the bytes on /dev/spidev3.<cs>; the ioctl's result or -errno.
int Send(uint32_t cs, const std::vector<uint8_t>& bytes)
{
    const std::string path = "/dev/spidev3." + std::to_string(cs);
    const int fd = OpenPath(path.c_str(), O_RDWR);
    // A failed open is already a negative errno, as the -ENOENT check at the end of the file
    // shows, so it goes back unchanged.
    if (fd < 0)
        return fd;
    struct spi_ioc_transfer transfer;
    // The fields not set below must be zero: spidev takes a null rx_buf as "discard what is read"
    // and a zero speed as the device's default.
    std::memset(&transfer, 0, sizeof(transfer));
    transfer.tx_buf = reinterpret_cast<uintptr_t>(bytes.data());
    transfer.len = static_cast<uint32_t>(bytes.size());
    const int result = OSCalls::Ioctl(fd, SPI_IOC_MESSAGE(1), &transfer);
    // Saved before the close, which may overwrite errno.
    const int error = errno;
    OSCalls::Close(fd);
    return result < 0 ? -error : result;
}

// Makes the pin an output and sets its level. The export's result goes unchecked because a second
// call for the same pin, as for 13 below, finds it exported already.
void DriveLine(uint32_t pin, bool high)
{
    const std::string base = "/sys/class/gpio/gpio" + std::to_string(pin);
    Store("/sys/class/gpio/export", std::to_string(pin));
    // The direction comes first, since sysfs refuses a value written to an input.
    ASSERT_GT(Store((base + "/direction").c_str(), "out"), 0);
    ASSERT_GT(Store((base + "/value").c_str(), high ? "1" : "0"), 0);
}
} // namespace

class LampsTest : public BoardFixture
{
};

TEST_F(LampsTest, OnlyWordsSelectingOneChannelSetACode)
{
    // The high byte goes first. Bit 15 selects blue, bit 14 white, and the low 12 bits are the
    // code: 0x47FF sets white to 0x7FF, 0x8199 sets blue to 0x199. The rows build on each other,
    // so a refused row expects the codes left by the rows before it.
    const struct
    {
        std::vector<uint8_t> bytes;
        bool accepted;
        uint16_t white, blue;
    } frames[] = {
        {{0x47, 0xFF}, true, 0x7FF, 0},      {{0x81, 0x99}, true, 0x7FF, 0x199},
        {{0xC1, 0x23}, false, 0x7FF, 0x199}, // both channels
        {{0x01, 0x23}, false, 0x7FF, 0x199}, // neither
        {{0x51, 0x23}, false, 0x7FF, 0x199}, // bit 12
        {{0x61, 0x23}, false, 0x7FF, 0x199}, // bit 13
        {{0x47}, false, 0x7FF, 0x199},       {{0x40, 0x00, 0x00}, false, 0x7FF, 0x199},
        {{0x40, 0x00}, true, 0, 0x199},
    };
    for (const auto& frame : frames)
    {
        const uint64_t mark = World().LastTraceSeq();
        // A refused word is still clocked out in full. The refusal shows only in the trace, as one
        // violation, and in the unchanged codes.
        EXPECT_EQ(Send(1, frame.bytes), static_cast<int>(frame.bytes.size()));
        EXPECT_EQ(World().TraceSince(mark, QStringLiteral("violation")).size(), frame.accepted ? 0u : 1u);
        EXPECT_EQ(LampState(2).whiteCode, frame.white);
        EXPECT_EQ(LampState(2).blueCode, frame.blue);
    }
    EXPECT_EQ(LampState(2).word, 0x4000);
    EXPECT_EQ(LampState(1).word, 0); // the other converters heard nothing
    EXPECT_EQ(LampState(3).word, 0);
}

TEST_F(LampsTest, OutputIsTheCodeScaledWhileTheLineIsHigh)
{
    // Chip select 2 feeds lamp 3. Both codes are set while its line is still low, so the output
    // stays at zero until pin 13 rises.
    ASSERT_EQ(Send(2, {0x47, 0xFF}), 2);
    ASSERT_EQ(Send(2, {0x8F, 0xFF}), 2);
    EXPECT_EQ(LampState(3).white, 0.0);
    DriveLine(13, true);
    EXPECT_TRUE(LampState(3).enabled);
    EXPECT_DOUBLE_EQ(LampState(3).white, 2047.0 / 4095.0);
    EXPECT_DOUBLE_EQ(LampState(3).blue, 1.0);
    EXPECT_FALSE(LampState(1).enabled);
    DriveLine(13, false);
    EXPECT_EQ(LampState(3).blue, 0.0);
    EXPECT_EQ(LampState(3).blueCode, 0xFFF); // the converter keeps its code

    // The world driving an input high lights nothing.
    World().SetPinInput(91, true);
    // Pin 91 is lamp 1's line: the next test drives it as an output and finds the lamp enabled.
    EXPECT_FALSE(LampState(1).enabled);
}

TEST_F(LampsTest, TheControlSocketShowsEachLamp)
{
    // 0x4800 is the white select bit with code 0x800, which is 2048 of 4095.
    ASSERT_EQ(Send(0, {0x48, 0x00}), 2);
    DriveLine(91, true);
    const QJsonObject answer =
        ControlClient::AskOnce(SimBoard::ControlSocketPath(), R"({"op": "lamps.get", "id": 4})");
    ASSERT_TRUE(answer.value("ok").toBool());
    EXPECT_EQ(answer.value("id").toInt(), 4);
    const QJsonArray lamps = answer.value("lamps").toArray();
    ASSERT_EQ(lamps.size(), 3);
    const QJsonObject first = lamps.at(0).toObject();
    EXPECT_EQ(first.value("lamp").toInt(), 1);
    EXPECT_EQ(first.value("word").toInt(), 0x4800);
    EXPECT_EQ(first.value("white_code").toInt(), 0x800);
    EXPECT_EQ(first.value("blue_code").toInt(), 0);
    EXPECT_TRUE(first.value("enable").toBool());
    EXPECT_DOUBLE_EQ(first.value("white").toDouble(), 2048.0 / 4095.0);
    EXPECT_FALSE(lamps.at(1).toObject().value("enable").toBool());
    EXPECT_FALSE(
        ControlClient::AskOnce(SimBoard::ControlSocketPath(), R"({"op": "lamps.set"})").value("ok").toBool());
}

TEST_F(LampsTest, FaultsOnTheBusAndTheChip)
{
    // The fault is spent on one message: the next Send on this bus succeeds without the fault
    // being cleared.
    World().SetFault(QStringLiteral("spidev3.0"), Failing(EIO, 0, 1));
    EXPECT_EQ(Send(0, {0x47, 0xFF}), -EIO);
    EXPECT_EQ(LampState(1).whiteCode, 0);
    // A converter that is absent does not listen; the bus still clocks.
    World().SetFault(QStringLiteral("lamp1"), Absent());
    EXPECT_EQ(Send(0, {0x47, 0xFF}), 2);
    EXPECT_EQ(LampState(1).whiteCode, 0);
    World().SetFault(QStringLiteral("spidev3.0"), Absent());
    // With the bus itself absent the open already fails, before any message.
    EXPECT_EQ(OpenPath("/dev/spidev3.0", O_RDWR), -ENOENT);
}
