// The world's clock against the host's: a hold stands it at its instant, a
// due wake slows it to the instrument's pace until served, a sleeper wakes no
// later on the clock than the host made it, and a thread's ticks do not count
// while it sleeps on the clock. At a large scale any host wait passes an
// instant a millisecond of simulated time ahead, so each bound holds however
// slow the host.

#include "sim/board/SimWorldClock.h"

#include <gtest/gtest.h>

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
    HostSleepMs(2);
    const Host::time_point since = Host::now();
    const int64_t passed = clock->NowUs();
    EXPECT_GE(passed, at + SimWorldClock::ON_TIME_US);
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
        // Past its instant (and the wake-up a board's would take) at the
        // instrument's pace, not at the scale.
        EXPECT_LE(late, SimWorldClock::ON_TIME_US + hostUs + 1);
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
