// The board taken away while device calls run on other threads: every call
// ends with an answer of the board or of the seam without one, a call blocked
// in the board ends with EINTR, and no call runs on a board that has gone
// (which the sanitizer builds see; the plain build mostly crashes).

#include "KernelCalls.h"
#include "base/SystemClock.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimEvdevNode.h"

#include <gtest/gtest.h>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/input.h>

#include <atomic>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int ROUNDS = 20;
constexpr int CALLERS = 6;

// One SMBus byte read of the EEPROM through a file of its own: the byte, or minus errno.
int EepromByte()
{
    const int fd = OpenPath("/dev/i2c-1", O_RDWR);
    if (fd < 0)
        return fd;
    int result = IoctlResult(fd, I2C_SLAVE_FORCE, reinterpret_cast<void*>(0x50ul));
    union i2c_smbus_data data;
    struct i2c_smbus_ioctl_data request = {I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, &data};
    if (result >= 0)
        result = IoctlResult(fd, I2C_SMBUS, &request);
    OSCalls::Close(fd);
    return result < 0 ? result : data.byte;
}

// What a caller saw that neither a board nor the seam without one answers.
class Odd
{
public:
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Seen.insert(what);
    }
    std::set<std::string> Seen()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Seen;
    }

private:
    std::mutex m_Mutex;
    std::set<std::string> m_Seen;
};
} // namespace

TEST(SimBoardStopTest, CallsRacingTheStopEndOnTheBoardOrOnNone)
{
    for (int round = 0; round < ROUNDS; ++round)
    {
        ASSERT_TRUE(SimBoard::Start());
        std::atomic<bool> stopped{false};
        std::atomic<int> answered{0}; // calls the board answered in this round
        Odd odd;
        std::vector<std::thread> threads;
        for (int i = 0; i < CALLERS; ++i)
            threads.emplace_back(
                [&, i]
                {
                    // Calls on until a while after the stop: the last ones meet the seam without a board.
                    int after = 0;
                    while (after < 50)
                    {
                        if (stopped.load())
                            ++after;
                        if (i % 2 == 0)
                        {
                            const int byte = EepromByte();
                            if (byte >= 0)
                                ++answered;
                            else if (byte != -ENOENT && byte != -EBADF)
                                odd.Add("eeprom read: " + std::to_string(byte));
                        }
                        else
                        {
                            struct stat status;
                            const int result = OSCalls::Stat("/dev/spidev0.0", &status);
                            if (result == 0)
                                ++answered;
                            else if (errno != ENOENT)
                                odd.Add("stat: errno " + std::to_string(errno));
                            // The instrument clock runs on the board's world while it is there.
                            if (SystemClock::InstrumentUs() < 0)
                                odd.Add("a negative instrument time");
                        }
                    }
                });
        // Calls that wait in the board for what never comes: a blocking key read and a poll.
        std::atomic<int> ready{0};
        std::vector<int> endings(2, 0);
        for (int i = 0; i < 2; ++i)
            threads.emplace_back(
                [&, i]
                {
                    const int fd = OpenPath("/dev/input/event0", O_RDONLY);
                    ++ready;
                    if (fd < 0)
                    {
                        endings[static_cast<size_t>(i)] = fd;
                        return;
                    }
                    if (i == 0)
                    {
                        struct input_event event;
                        const ssize_t n = OSCalls::Read(fd, &event, sizeof event);
                        endings[0] = n < 0 ? -errno : static_cast<int>(n);
                    }
                    else
                    {
                        struct pollfd entry = {fd, POLLIN, 0};
                        const int n = OSCalls::Poll(&entry, 1, -1);
                        // Polled after the board went: the file is no longer there (POLLNVAL).
                        endings[1] = n < 0 ? -errno : n == 1 && entry.revents == POLLNVAL ? -EBADF : n;
                    }
                    OSCalls::Close(fd);
                });
        // The stop comes while the callers run on the board.
        while (answered.load() < 200 || ready.load() < 2)
            std::this_thread::yield();
        stopped = true;
        SimBoard::Stop();
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(odd.Seen(), std::set<std::string>()) << "round " << round;
        // Blocked when the board went, or come after it: an interrupted wait or no file
        // (EBADF, or POLLNVAL for the poll).
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(endings[static_cast<size_t>(i)] == -EINTR ||
                        endings[static_cast<size_t>(i)] == -EBADF)
                << "round " << round << (i == 0 ? " read: " : " poll: ") << endings[static_cast<size_t>(i)];
        // No device is left once the board has gone.
        EXPECT_EQ(OpenPath("/dev/i2c-1", O_RDWR), -ENOENT);
    }
}

// As the kernel's evdev read: a caught signal ends a blocking read (so a stop
// can end it too), a key ends it with the key's records.
TEST(SimBoardStopTest, ABlockingKeyReadEndsWithACaughtSignalOrAKey)
{
    ASSERT_TRUE(SimBoard::Start());
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    struct sigaction before;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    const int fd = OpenPath("/dev/input/event0", O_RDONLY);
    ASSERT_GT(fd, 0);
    std::atomic<long> result{0};
    std::thread reader(
        [&]
        {
            struct input_event event;
            const ssize_t n = OSCalls::Read(fd, &event, sizeof event);
            result = n < 0 ? -errno : n;
        });
    // Until the read has ended: a signal that came before its wait began ends nothing.
    while (result.load() == 0)
    {
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader.join();
    EXPECT_EQ(result.load(), -EINTR);
    ::sigaction(SIGUSR1, &before, nullptr);

    std::thread keyReader(
        [&]
        {
            struct input_event events[4];
            const ssize_t n = OSCalls::Read(fd, events, sizeof events);
            result = n < 0 ? -errno : (events[0].code == 28 ? n : -1000);
        });
    SimBoard::Keypad().PressKey(28, 0, true);
    keyReader.join();
    EXPECT_EQ(result.load(), static_cast<long>(4 * sizeof(struct input_event)));
    OSCalls::Close(fd);
    SimBoard::Stop();
}
