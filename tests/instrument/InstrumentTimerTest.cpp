// The firmware's timers on the instrument's clock: on the simulated board
// their ticks come at instants of simulated time and the world waits for a
// tick that is due; the hardware monitor checks once a simulated second; on
// the board's Linux seam the same timer runs on the host's steady clock with
// its period unchanged.
#include "ThermalFixture.h"

#include "base/InstrumentTimer.h"
#include "base/ParamManager.h"
#include "base/SystemClock.h"
#include "instrument/HardwareMonitor.h"
#include "instrument/KeypadMonitor.h"
#include "sim/board/SimWorldClock.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using Host = std::chrono::steady_clock;

int64_t SteadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Host::now().time_since_epoch()).count();
}

// Handles this thread's events until `ticks` holds `count` instants.
void ServeUntil(const std::vector<int64_t>& ticks, size_t count)
{
    const Host::time_point start = Host::now();
    while (ticks.size() < count && Host::now() - start < std::chrono::seconds(60))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

std::atomic<int> s_Vitals{0};
void CountVitals(const MeasVitals&)
{
    ++s_Vitals;
}

class InstrumentTimerTest : public ThermalFixture
{
};
} // namespace

TEST_F(InstrumentTimerTest, TicksComeAtTheInstrumentsInstantsAndTheWorldWaitsForOneDue)
{
    constexpr double SCALE = 50;
    World().SetTimeScale(SCALE);
    InstrumentTimer timer;
    std::vector<int64_t> served;
    QObject::connect(&timer, &InstrumentTimer::timeout, [&] { served.push_back(timer.DueUs()); });
    const int64_t start = SystemClock::InstrumentUs();
    timer.Start(1000);
    const int64_t first = timer.DueUs();
    // This thread serves nothing for 300 ms of the host's, 15 s at the scale:
    // the first tick is due after a simulated second and waited for.
    const int64_t heldBefore = World().Clock().HeldUs();
    const Host::time_point hostStart = Host::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t elapsed = SystemClock::InstrumentUs() - start;
    const double hostUs = std::chrono::duration<double, std::micro>(Host::now() - hostStart).count();
    const double patienceUs = SimWorldClock::PATIENCE_HOST_US * SCALE;
    EXPECT_LE(elapsed, 1000000 + patienceUs + hostUs);
    EXPECT_GE(World().Clock().HeldUs() - heldBefore,
              (300000.0 - (1000000.0 + patienceUs) / SCALE) * (SCALE - 1) - 1);

    // Each tick serves its own instant, a second after the one before,
    // however late this thread came to it.
    ServeUntil(served, 4);
    ASSERT_GE(served.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(served[k] - served.front(), static_cast<int64_t>(k) * 1000000) << k;
    EXPECT_EQ(served.front(), first);
    EXPECT_GE(first, start + 1000000);
    timer.Stop();
    EXPECT_FALSE(timer.IsActive());
}

TEST_F(InstrumentTimerTest, ATickServedMoreThanAnIntervalLateIsNotMadeUpForByABurst)
{
    World().SetTimeScale(1000);
    InstrumentTimer timer;
    std::vector<int64_t> served;
    QObject::connect(&timer, &InstrumentTimer::timeout, [&] { served.push_back(timer.DueUs()); });
    timer.Start(10);
    // Ten intervals pass before this thread looks (the clock keeps its scale
    // while the thread sleeps on it).
    SystemClock::SleepInstrumentUs(100000);
    const int64_t looked = SystemClock::InstrumentUs();
    ServeUntil(served, 2);
    ASSERT_GE(served.size(), 2u);
    EXPECT_GE(served[1], looked + 10000) << "the next an interval after the late one";
}

TEST_F(InstrumentTimerTest, TheHardwareMonitorChecksOnceASimulatedSecond)
{
    World().SetTimeScale(50);
    HardwareMonitor::SetVitalsReceiver(&CountVitals);
    HardwareMonitor* monitor = HardwareMonitor::Instance();
    monitor->SetMonitoringState(true);
    // One tick first, on the monitor's thread: the managers it reads are
    // made then, which takes the host a while (and the world with it, the
    // tick being due meanwhile).
    ASSERT_TRUE(QMetaObject::invokeMethod(monitor, "OnTimer", Qt::BlockingQueuedConnection));
    const int before = s_Vitals.load();
    // Ten seconds of the instrument's, a fifth of a second of the host's:
    // ten ticks, give or take the ones at the window's ends and one served
    // late just before it, however fast or slow the host served them.
    SystemClock::SleepInstrumentUs(10000000);
    const int ticks = s_Vitals.load() - before;
    HardwareMonitor::SetVitalsReceiver(nullptr);
    EXPECT_GE(ticks, 8);
    EXPECT_LE(ticks, 12);
}

TEST_F(InstrumentTimerTest, TheWorldWaitsForTheKeypadsPoll)
{
    constexpr double SCALE = 50;
    World().SetTimeScale(SCALE);
    ParamManager::Instance()->SetInt(QStringLiteral("DISABLESHAKEDETECTION"), 1);
    KeypadMonitor keypad;
    ASSERT_TRUE(keypad.IsPolling());
    // Its poll was armed before now.
    const Host::time_point hostStart = Host::now();
    const int64_t start = SystemClock::InstrumentUs();
    // Its poll is due a quarter second of the instrument's on; this thread,
    // the keypad's, serves nothing for 300 ms of the host's.
    const int64_t heldBefore = World().Clock().HeldUs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t elapsed = SystemClock::InstrumentUs() - start;
    const double hostUs = std::chrono::duration<double, std::micro>(Host::now() - hostStart).count();
    const double patienceUs = SimWorldClock::PATIENCE_HOST_US * SCALE;
    EXPECT_LE(elapsed, 250000 + patienceUs + hostUs);
    EXPECT_GE(World().Clock().HeldUs() - heldBefore,
              (300000.0 - (250000.0 + patienceUs) / SCALE) * (SCALE - 1) - 1);
}

TEST(InstrumentTimerLinuxTest, OnTheBoardsSeamTheTimerRunsOnTheSteadyClockWithItsPeriod)
{
    qputenv("ZEL_PLATFORM", "linux");
    ASSERT_FALSE(SimBoard::StartIfSelected()) << "the board's platform starts no simulated board";
    EXPECT_EQ(SystemClock::TimeScale(), 1.0);
    EXPECT_EQ(SystemClock::TickDue(SystemClock::InstrumentUs()), nullptr);
    const int64_t before = SteadyUs();
    const int64_t now = SystemClock::InstrumentUs();
    EXPECT_GE(now, before);
    EXPECT_LE(now, SteadyUs());

    InstrumentTimer timer;
    std::vector<int64_t> served;
    std::vector<int64_t> steady;
    QObject::connect(&timer, &InstrumentTimer::timeout,
                     [&]
                     {
                         served.push_back(timer.DueUs());
                         steady.push_back(SteadyUs());
                     });
    const int64_t start = SteadyUs();
    timer.Start(50);
    ServeUntil(served, 3);
    ASSERT_GE(served.size(), 3u);
    // Never before its instant on the host's own clock, each 50 ms after the last.
    for (size_t k = 0; k < 3; ++k)
    {
        EXPECT_GE(steady[k], served[k]) << k;
        if (k > 0)
            EXPECT_GE(served[k] - served[k - 1], 50000) << k;
    }
    EXPECT_GE(served.front(), start + 50000);
}
