// The world's clock against the host's: a hold stands it at its instant, a
// due wake keeps the scale for the host's patience and then slows the clock
// to the instrument's pace until served, a sleeper wakes no later on the
// clock than the patience and the host made it, and a thread's ticks do not
// count while it sleeps on the clock. Each bound is stated in the host time
// the case measured, so it holds however slow the host.

#include "drivers/BoardFixture.h"
#include "drivers/OSCalls.h"
#include "sim/board/SimEvdevNode.h"
#include "sim/board/SimFile.h"
#include "sim/board/SimNode.h"
#include "sim/board/SimWorldClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
using Host = std::chrono::steady_clock;

double HostUsSince(Host::time_point start)
{
    return std::chrono::duration<double, std::micro>(Host::now() - start).count();
}

void HostSleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A simulated second a host microsecond.
constexpr double FAST = 1e6;

// A device whose read takes the host 300 ms: a stand-in slowed by a busy or
// emulated host.
class SlowFile : public SimFile
{
public:
    using SimFile::SimFile;
    ssize_t Read(void*, size_t, off_t*) override
    {
        HostSleepMs(300);
        return 0;
    }
};
class SlowNode : public SimNode
{
public:
    SlowNode() : SimNode(QStringLiteral("slow")) {}
    std::shared_ptr<SimFile> Open(int flags, int*) override { return std::make_shared<SlowFile>(flags); }
};

class WorldClockBoardTest : public BoardFixture
{
};
} // namespace

TEST(WorldClockTest, AHoldStandsTheClockAtItsInstantUntilLetGo)
{
    const auto clock = std::make_shared<SimWorldClock>(FAST);
    // A hold behind the clock stands it where it is: the instants ahead are
    // set while it stands.
    SimWorldClock::Hold freeze = clock->HoldAt(0);
    const int64_t stood = clock->NowUs();
    HostSleepMs(1);
    EXPECT_EQ(clock->NowUs(), stood);
    const int64_t at = stood + 1000;
    const SimWorldClock::Hold later = clock->HoldAt(at + 1000);
    SimWorldClock::Hold hold = clock->HoldAt(at);
    freeze.reset();
    HostSleepMs(2);
    // The earlier of the two.
    EXPECT_EQ(clock->NowUs(), at);
    const int64_t held = clock->HeldUs();
    HostSleepMs(2);
    EXPECT_EQ(clock->NowUs(), at);
    EXPECT_GE(clock->HeldUs() - held, 2000 * FAST - 1);
    hold.reset();
    HostSleepMs(1);
    EXPECT_EQ(clock->NowUs(), at + 1000);
}

TEST(WorldClockTest, ALetGoHoldRunsOnFromWhereTheClockStood)
{
    const auto clock = std::make_shared<SimWorldClock>(FAST);
    SimWorldClock::Hold hold = clock->HoldAt(0);
    const int64_t stood = clock->NowUs();
    HostSleepMs(2);
    const Host::time_point released = Host::now();
    hold.reset();
    HostSleepMs(1);
    const int64_t after = clock->NowUs();
    const double hostUs = HostUsSince(released);
    EXPECT_GE(after - stood, 1000 * FAST);
    EXPECT_LE(after - stood, hostUs * FAST + 1);
}

TEST(WorldClockTest, ADueWakeSlowsTheClockToTheInstrumentsPaceUntilServed)
{
    const auto clock = std::make_shared<SimWorldClock>(FAST);
    SimWorldClock::Hold freeze = clock->HoldAt(0);
    const int64_t at = clock->NowUs() + 1000;
    SimWorldClock::Hold due = clock->Due(at);
    freeze.reset();
    // Within the patience (or at its end, on a host that slept longer) the
    // clock keeps its scale.
    HostSleepMs(1);
    EXPECT_GE(clock->NowUs() - at, 1000 * FAST - 1);
    HostSleepMs(2);
    const Host::time_point since = Host::now();
    const int64_t passed = clock->NowUs();
    EXPECT_GE(passed, at + SimWorldClock::PATIENCE_HOST_US * FAST);
    HostSleepMs(5);
    const int64_t later = clock->NowUs();
    const double hostUs = HostUsSince(since);
    // A simulated microsecond a host microsecond.
    EXPECT_GE(later - passed, 5000 - 1);
    EXPECT_LE(later - passed, hostUs + 1);

    due.reset();
    HostSleepMs(1);
    EXPECT_GE(clock->NowUs() - later, 1000 * FAST);
}

TEST(WorldClockTest, ASleeperWakesNoLaterOnTheClockThanTheHostMadeIt)
{
    const auto clock = std::make_shared<SimWorldClock>(FAST);
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        const Host::time_point start = Host::now();
        const int64_t late = clock->SleepFor(1000);
        const double hostUs = HostUsSince(start);
        EXPECT_GE(late, 0);
        // Past its instant and the host's patience at the instrument's
        // pace, not at the scale.
        EXPECT_LE(late, SimWorldClock::PATIENCE_HOST_US * FAST + hostUs + 1);
    }
    // An instant already passed: at once, as late as the clock is.
    const int64_t now = clock->NowUs();
    EXPECT_GE(clock->SleepUntil(now - 5000), 5000);
}

TEST(WorldClockTest, AThreadsTicksDoNotCountWhileItSleepsOnTheClock)
{
    const auto clock = std::make_shared<SimWorldClock>(1000);
    SimWorldClock::Hold tick;
    std::atomic<bool> ticked{false};
    // The thread's tick is due at once; then it sleeps on the clock for a
    // simulated hour, its tick unserved meanwhile.
    std::thread sleeper(
        [&]
        {
            tick = clock->Due(clock->NowUs());
            ticked = true;
            clock->SleepFor(3600LL * 1000000);
        });
    while (!ticked)
        HostSleepMs(1);
    // Once the thread sleeps the clock runs at its scale again: faster than
    // the instrument's pace over a host millisecond.
    bool fast = false;
    const Host::time_point start = Host::now();
    while (!fast && HostUsSince(start) < 20e6)
    {
        const Host::time_point since = Host::now();
        const int64_t before = clock->NowUs();
        HostSleepMs(1);
        fast = clock->NowUs() - before > HostUsSince(since) + 1;
    }
    EXPECT_TRUE(fast);
    // Its hour passes at once at a scale high enough, the tick let go.
    tick.reset();
    clock->SetScale(1e9);
    sleeper.join();
}

TEST_F(WorldClockBoardTest, ADeviceCallTheHostMakesSlowRunsTheClockAtTheInstrumentsPace)
{
    constexpr double SCALE = 50;
    World().SetTimeScale(SCALE);
    World().AddNode(QStringLiteral("/dev/slow"), std::make_shared<SlowNode>());
    const int fd = OSCalls::Open("/dev/slow", O_RDONLY);
    ASSERT_GE(fd, 0);
    char byte = 0;
    const int64_t held = World().Clock().HeldUs();
    EXPECT_EQ(OSCalls::Read(fd, &byte, 1), 0);
    // Past the host's patience at the instrument's pace: not 15 s of the
    // world's for the host's 300 ms.
    EXPECT_GE(World().Clock().HeldUs() - held,
              (300000.0 - SimWorldClock::PATIENCE_HOST_US) * (SCALE - 1) - 1);
    OSCalls::Close(fd);
}

TEST_F(WorldClockBoardTest, ACallThatCannotWaitCarriesNoDue)
{
    constexpr double SCALE = 50;
    World().SetTimeScale(SCALE);
    World().AddNode(QStringLiteral("/dev/slow"), std::make_shared<SlowNode>());
    // On a non-blocking descriptor the call cannot wait: no due, so even a
    // stand-in the host makes slow leaves the clock at its scale.
    const int fd = OSCalls::Open("/dev/slow", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    char byte = 0;
    const int64_t held = World().Clock().HeldUs();
    EXPECT_EQ(OSCalls::Read(fd, &byte, 1), 0);
    EXPECT_LT(World().Clock().HeldUs() - held, 300000.0 * (SCALE - 1) / 2);
    OSCalls::Close(fd);
}

TEST_F(WorldClockBoardTest, ACallThatWaitsForAChangeKeepsTheClockAtItsScale)
{
    World().SetTimeScale(50);
    const int fd = OSCalls::Open("/dev/input/event0", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Blocked until a key comes: the world's time runs on for what it waits for.
    std::thread reader(
        [fd]
        {
            struct input_event event;
            OSCalls::Read(fd, &event, sizeof(event));
        });
    bool atScale = false;
    const Host::time_point start = Host::now();
    while (!atScale && HostUsSince(start) < 20e6)
    {
        const Host::time_point since = Host::now();
        const int64_t held = World().Clock().HeldUs();
        HostSleepMs(5);
        atScale = World().Clock().HeldUs() - held < HostUsSince(since) * 49 / 2;
    }
    EXPECT_TRUE(atScale);
    SimBoard::Keypad().PressKey(KEY_ENTER, 0, true);
    reader.join();
    OSCalls::Close(fd);
}
