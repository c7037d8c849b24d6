/*
 * Gives wall-clock time shifted by one process-wide offset, and waits shortened by a registered
 * time scale. Now and NowUtc both build on NowMSecsSinceEpoch, so a new offset shows in all three
 * readings. The offset and the scale source are separate atomics, and changing one leaves the
 * other alone.
 */
#include "SystemClock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
std::atomic<qint64> g_OffsetMs{0};
std::atomic<SystemClock::TimeScaleSource> g_TimeScale{nullptr};
} // namespace

qint64 SystemClock::NowMSecsSinceEpoch()
{
    // Relaxed order is enough because no other data is published together with the offset.
    return QDateTime::currentMSecsSinceEpoch() + g_OffsetMs.load(std::memory_order_relaxed);
}

QDateTime SystemClock::Now()
{
    return QDateTime::fromMSecsSinceEpoch(NowMSecsSinceEpoch(), Qt::LocalTime);
}

QDateTime SystemClock::NowUtc()
{
    return QDateTime::fromMSecsSinceEpoch(NowMSecsSinceEpoch(), Qt::UTC);
}

qint64 SystemClock::OffsetMs()
{
    return g_OffsetMs.load(std::memory_order_relaxed);
}

void SystemClock::SetOffsetMs(qint64 offsetMs)
{
    g_OffsetMs.store(offsetMs, std::memory_order_relaxed);
}

void SystemClock::PhysicsWaitUs(int64_t us)
{
    const TimeScaleSource source = g_TimeScale.load();
    const double scale = source ? source() : 1.0;
    // The negated test also catches NaN. Such a scale means no wait here, while PhysicsWaitMs
    // counts it as 1.
    if (us <= 0 || !(scale > 0.0))
        return;
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(us) / scale)));
}

void SystemClock::SetTimeScaleSource(TimeScaleSource source)
{
    g_TimeScale.store(source);
}

int SystemClock::PhysicsWaitMs(int64_t us)
{
    const TimeScaleSource source = g_TimeScale.load();
    const double scale = source ? source() : 1.0;
    const double ms =
        scale > 0.0 ? static_cast<double>(us) / scale / 1000.0 : static_cast<double>(us) / 1000.0;
    // The bounds are tested before the cast, so a double beyond the int range is not converted.
    // 25000 us at scale 10 is 2.5 ms and returns 3; zero or a negative wait returns 1.
    return ms < 1.0 ? 1 : ms > 2147483647.0 ? 2147483647 : static_cast<int>(std::ceil(ms));
}
