// The simulated wheel and its controller from outside: raw spidev frames,
// the start-up setting and the control operations.
#include "KernelCalls.h"
#include "drivers/BoardFixture.h"
#include "sim/board/chips/SimFilterWheel.h"
#include "support/ControlClient.h"

#include <QDir>
#include <QFile>

#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

#include <vector>

namespace
{
// One frame on spidev 0.1: the command bytes, then `receive` bytes read back.
std::vector<uint8_t> Frame(int fd, std::vector<uint8_t> tx, size_t receive)
{
    // With `receive` at 0 the buffer is empty and the message below carries one transfer, so the
    // second entry is never looked at.
    std::vector<uint8_t> rx(receive, 0);
    // Zeroed so that the fields not set below, such as speed and word size, keep the device's
    // defaults.
    struct spi_ioc_transfer transfers[2] = {};
    transfers[0].tx_buf = reinterpret_cast<uintptr_t>(tx.data());
    transfers[0].len = static_cast<uint32_t>(tx.size());
    transfers[1].rx_buf = reinterpret_cast<uintptr_t>(rx.data());
    transfers[1].len = static_cast<uint32_t>(receive);
    // Both transfers go in one message, so chip select stays asserted between the command and the
    // answer. The call returns the byte count, hence the check for not negative.
    EXPECT_GE(OSCalls::Ioctl(fd, SPI_IOC_MESSAGE(receive ? 2 : 1), transfers), 0);
    return rx;
}

// Writes the start-up setting before the board comes up, then lets the tests ask the wheel over
// the control socket.
class FilterWheelControlTest : public BoardFixture
{
protected:
    void SetUp() override
    {
        QDir().mkpath(SimBoard::Folder());
        QFile config(SimBoard::ConfigPath());
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"({"wheel": {"home_offset": 80, "angle": 5, "origin": "stuck_active"}})");
        config.close();
        // Comes last: the board has to find the complete file, and closing it first flushes the
        // text.
        BoardFixture::SetUp();
    }
    QJsonObject Ask(const QByteArray& request)
    {
        return ControlClient::AskOnce(SimBoard::ControlSocketPath(), request);
    }
};
} // namespace

TEST_F(FilterWheelControlTest, RegistersReadBackAndTheStatusShowsTheOrigin)
{
    const int fd = OpenPath("/dev/spidev0.1", O_RDWR);
    ASSERT_GT(fd, 0);
    // Here 0x02 leads a write and 0x03 a read; the register number follows in decimal, then four
    // data bytes.
    Frame(fd, {0x02, 31, 0x01, 0x02, 0x03, 0x04}, 0);
    EXPECT_EQ(Frame(fd, {0x03, 31}, 4), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
    // Another address is not this controller.
    Frame(fd, {0x12, 31, 0xAA, 0xAA, 0xAA, 0xAA}, 0);
    EXPECT_EQ(Frame(fd, {0x03, 31}, 4), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
    // The origin is stuck active: RSTS byte 1 bit 5.
    EXPECT_EQ(Frame(fd, {0x03, 38}, 4), (std::vector<uint8_t>{0x00, 0x20, 0x00, 0x00}));
    // Counter and speed come from the motion, never from a write.
    Frame(fd, {0x02, 46, 0x00, 0x00, 0x00, 0x09}, 0);
    EXPECT_EQ(Frame(fd, {0x03, 46}, 4), (std::vector<uint8_t>(4, 0)));
    EXPECT_EQ(Frame(fd, {0x03, 54}, 2), (std::vector<uint8_t>(2, 0)));
    OSCalls::Close(fd);
    // The control side lists registers under their decimal number with the value as hex text, and
    // still shows it after the descriptor is closed.
    EXPECT_EQ(Ask(R"({"op": "wheel.get"})").value("registers").toObject().value("31").toString(), "01020304");
}

TEST_F(FilterWheelControlTest, SettingsApplyWholeOrNotAtAll)
{
    QJsonObject state = Ask(R"({"op": "wheel.get"})");
    EXPECT_EQ(state.value("angle").toInt(), 5);
    EXPECT_EQ(state.value("window").toInt(), 1686);
    EXPECT_TRUE(state.value("origin").toBool());
    EXPECT_EQ(state.value("origin_fault").toString(), "stuck_active");

    // The first and third requests pair a valid angle of 10 with a bad field, so a setting applied
    // field by field would leave 10 behind instead of 5.
    for (const QByteArray& refused :
         {QByteArray(R"({"op": "wheel.set", "angle": 10, "colour": 1})"),
          QByteArray(R"({"op": "wheel.set", "angle": "ten"})"),
          QByteArray(R"({"op": "wheel.set", "angle": 10, "origin": "sideways"})"),
          QByteArray(R"({"op": "wheel.set", "overshoot": -1})"), QByteArray(R"({"op": "wheel.spin"})")})
        EXPECT_FALSE(Ask(refused).value("ok").toBool()) << refused.toStdString();
    EXPECT_EQ(Ask(R"({"op": "wheel.get"})").value("angle").toInt(), 5);

    state = Ask(R"({"op": "wheel.set", "angle": 3250, "origin": "normal", "home_offset": 65})");
    EXPECT_TRUE(state.value("ok").toBool());
    // The angle wraps at a full turn: 3250 - 3200 = 50.
    EXPECT_EQ(state.value("angle").toInt(), 50);
    EXPECT_EQ(state.value("slot").toInt(), 1);
    EXPECT_EQ(state.value("wavelength").toInt(), -1);
    EXPECT_FALSE(state.value("origin").toBool());
    // The origin now follows the position, as the fault was cleared above. The window moves
    // against the home offset: 1686 + 80 and 1701 + 65 both make 1766.
    EXPECT_EQ(Ask(R"({"op": "wheel.set", "angle": 1701})").value("origin").toBool(), true);
}

TEST_F(FilterWheelControlTest, AStalledMotorTakesPulsesAndStandsStillUntilCleared)
{
    ASSERT_TRUE(Ask(R"({"op": "wheel.set", "angle": 100, "stall_after": 1})").value("ok").toBool());
    // Held to the end of the test while the wheel is stepped directly; the mutex is recursive, so
    // this thread may take it again inside a call.
    std::lock_guard<std::recursive_mutex> lock(World().Mutex());
    SimFilterWheel& wheel = SimBoard::Chip<SimFilterWheel>("wheel");
    // The first move still turns the wheel, the second stalls.
    wheel.MoveStarted();
    wheel.Step(1);
    EXPECT_EQ(wheel.Angle(), 101);
    wheel.MoveStarted();
    wheel.Step(1);
    wheel.Step(1);
    EXPECT_EQ(wheel.Angle(), 101);
    EXPECT_TRUE(wheel.State().value("stalled").toBool());
    // An empty string means the setting was accepted. Clearing the stall needs no new move: the
    // next step of the same move goes from 101 to 102.
    EXPECT_EQ(wheel.Apply(QJsonObject{{"stall_after", -1}}), QString());
    wheel.Step(1);
    EXPECT_EQ(wheel.Angle(), 102);
    EXPECT_FALSE(wheel.Apply(QJsonObject{{"stall_after", -2}}).isEmpty());

    // A stall of two moves: the third move after it began turns the wheel again, for good.
    EXPECT_EQ(wheel.Apply(QJsonObject{{"stall_after", 0}, {"stall_moves", 2}}), QString());
    // Moves one and two stall, three and four turn the wheel one step each: 102 + 2 = 104. The
    // stall then disarms itself, so `stall_after` reads -1 again.
    for (int move = 0; move < 4; ++move)
    {
        wheel.MoveStarted();
        wheel.Step(1);
    }
    EXPECT_EQ(wheel.Angle(), 104);
    EXPECT_FALSE(wheel.State().value("stalled").toBool());
    EXPECT_EQ(wheel.State().value("stall_after").toInt(), -1);
    EXPECT_FALSE(wheel.Apply(QJsonObject{{"stall_moves", 0}}).isEmpty());
}
