/*
 * Divides instrument times by a scale taken from a registered function, and returns a timer period
 * or sleeps for the result. The function pointer is atomic, so it can be replaced while other
 * threads read it.
 */
#include "PhysicsClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
std::atomic<PhysicsClock::ScaleSource> g_Source{nullptr};
constexpr int64_t MAX_TIMER_MS = 2147483647;
} // namespace

void PhysicsClock::SetScaleSource(ScaleSource source)
{
    g_Source.store(source);
}

double PhysicsClock::Scale()
{
    const ScaleSource source = g_Source.load();
    const double scale = source != nullptr ? source() : 1.0;
    // Zero, negative and NaN scales all fail this test and count as 1.
    return scale > 0.0 ? scale : 1.0;
}

int PhysicsClock::HostMs(int64_t instrumentMs)
{
    if (instrumentMs <= 0)
        return 0;
    // Rounded up, then bounded: 25 ms at scale 10 gives 3, and 5 ms at scale 100 gives 1.
    const double host = std::ceil(static_cast<double>(instrumentMs) / Scale());
    return static_cast<int>(std::clamp<double>(host, 1.0, static_cast<double>(MAX_TIMER_MS)));
}

void PhysicsClock::SleepMs(uint32_t instrumentMs)
{
    if (instrumentMs == 0)
        return;
    // Microseconds keep short waits short: 5 ms at scale 100 sleeps 50 microseconds.
    const auto host = std::chrono::microseconds(
        std::max<int64_t>(1, static_cast<int64_t>(instrumentMs * 1000.0 / Scale())));
    std::this_thread::sleep_for(host);
}
