#include "SystemClock.h"

#include <atomic>

namespace
{
std::atomic<qint64> g_OffsetMs{0};
}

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
