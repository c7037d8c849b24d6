#include "InstrumentTimer.h"

#include "SystemClock.h"

#include <algorithm>

InstrumentTimer::InstrumentTimer(QObject* parent) : QObject(parent)
{
    m_Timer.setSingleShot(true);
    // The host's wait is the fewest milliseconds the instrument's time can
    // take: a few on a fast simulated clock.
    m_Timer.setTimerType(Qt::PreciseTimer);
    connect(&m_Timer, &QTimer::timeout, this, &InstrumentTimer::OnHostTimer);
}

void InstrumentTimer::Start(int intervalMs)
{
    m_Repeating = true;
    m_IntervalUs = std::max<int64_t>(intervalMs, 0) * 1000;
    m_DueUs = SystemClock::InstrumentUs() + m_IntervalUs;
    m_Active = true;
    ++m_Armings;
    Arm();
}

void InstrumentTimer::StartAt(int64_t dueUs)
{
    m_Repeating = false;
    m_DueUs = dueUs;
    m_Active = true;
    ++m_Armings;
    Arm();
}

void InstrumentTimer::Stop()
{
    m_Active = false;
    ++m_Armings;
    m_Timer.stop();
    m_Due.reset();
}

void InstrumentTimer::Arm()
{
    m_Due = SystemClock::TickDue(m_DueUs);
    const int64_t left = m_DueUs - SystemClock::InstrumentUs();
    m_Timer.start(SystemClock::HostMs((std::max<int64_t>(left, 0) + 999) / 1000));
}

void InstrumentTimer::OnHostTimer()
{
    if (!m_Active)
        return;
    const int64_t now = SystemClock::InstrumentUs();
    // The host's timer ran out before the instrument's time did (the
    // simulated clock waited for a busy host, or its scale changed).
    if (now < m_DueUs)
    {
        Arm();
        return;
    }
    // Let go once the slots are done: what they read and write counts too.
    const std::shared_ptr<void> serving = std::move(m_Due);
    const uint64_t arming = ++m_Armings;
    if (!m_Repeating)
        m_Active = false;
    emit timeout();
    // Unless a slot stopped or restarted it: an interval after the tick
    // served, or after now when it came later than that.
    if (m_Active && m_Repeating && arming == m_Armings)
    {
        m_DueUs += m_IntervalUs;
        if (m_DueUs <= now)
            m_DueUs = now + m_IntervalUs;
        Arm();
    }
}
