/*
 * Serves two separate times: a wall clock, which is the system clock plus a stored offset, and an
 * instrument clock for waits, which is the host's steady clock unless hooks are installed. The
 * state is a set of file-wide atomics, so threads can read it without a lock. Changing the offset
 * does not affect the instrument clock.
 */
#include "SystemClock.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace
{
std::atomic<qint64> g_OffsetMs{0};
std::atomic<SystemClock::InstrumentClockUs> g_InstrumentClock{nullptr};
std::atomic<SystemClock::InstrumentTimeScale> g_TimeScale{nullptr};
std::atomic<SystemClock::InstrumentSleep> g_Sleep{nullptr};
std::atomic<SystemClock::InstrumentTickDue> g_TickDue{nullptr};
} // namespace

qint64 SystemClock::NowMSecsSinceEpoch()
{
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

// The clock is stored last, so a thread that already sees a newly installed clock also sees the
// scale and hooks that belong to it.
void SystemClock::SetInstrumentClock(InstrumentClockUs nowUs, InstrumentTimeScale scale,
                                     InstrumentSleep sleep, InstrumentTickDue due)
{
    g_TimeScale.store(scale);
    g_Sleep.store(sleep);
    g_TickDue.store(due);
    g_InstrumentClock.store(nowUs);
}

int64_t SystemClock::InstrumentUs()
{
    if (const InstrumentClockUs clock = g_InstrumentClock.load())
        return clock();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A scale of zero, below zero or NaN fails the comparison and becomes 1.0, which protects the
// divisions in HostMs and SleepInstrumentUs.
double SystemClock::TimeScale()
{
    const InstrumentTimeScale scale = g_TimeScale.load();
    const double value = scale ? scale() : 1.0;
    return value > 0.0 ? value : 1.0;
}

int SystemClock::HostMs(int64_t instrumentMs)
{
    if (instrumentMs <= 0)
        return 0;
    // Rounded up so that the wait does not end early: 1000 ms at scale 300 is 3.33 and gives 4.
    const double host = std::ceil(static_cast<double>(instrumentMs) / TimeScale());
    return static_cast<int>(std::min(std::max(host, 1.0), static_cast<double>(INT32_MAX)));
}

void SystemClock::SleepInstrumentUs(int64_t instrumentUs)
{
    if (instrumentUs <= 0)
        return;
    if (const InstrumentSleep sleep = g_Sleep.load())
        return sleep(instrumentUs);
    const double host = static_cast<double>(instrumentUs) / TimeScale();
    QThread::usleep(static_cast<unsigned long>(std::max(host, 1.0)));
}

std::shared_ptr<void> SystemClock::TickDue(int64_t dueUs)
{
    const InstrumentTickDue due = g_TickDue.load();
    return due ? due(dueUs) : nullptr;
}
