/*
 * Limits wrong passwords in two ways under one mutex: a lock time for each source, and a budget
 * shared by all sources that refills with time. The caller asks MayCheck before comparing a
 * password and reports the result through Failed or Succeeded; MayCheck itself spends nothing.
 * Times come from the caller in milliseconds and must share one clock.
 */
#include "PasswordBackoff.h"

#include "base/Debug.h"
#include "base/InstallRoot.h"

#include <QMutexLocker>

#include <algorithm>

PasswordBackoff::Settings PasswordBackoff::FirmwareSettings()
{
    Settings settings;
    if (InstallRoot::Platform() != InstallRoot::ePlatform::Sim)
        return settings;
    bool ok = false;
    const qlonglong first = qEnvironmentVariable("ZEL_ACCESS_BACKOFF_MS").toLongLong(&ok);
    // The variable can only shorten the delay, within 1 to 1000 ms: 20 gives a first delay of 20
    // and a longest of 600.
    if (ok && first > 0 && first <= settings.m_FirstDelayMs)
    {
        settings.m_FirstDelayMs = first;
        settings.m_MaxDelayMs = first * 30;
    }
    return settings;
}

// Callers must hold m_Lock. The budget grows in proportion to the time passed, up to its capacity:
// at 5 a second, 200 ms give back one check.
void PasswordBackoff::Refill(int64_t nowMs)
{
    const double capacity = m_Settings.m_ChecksPerSecond;
    // Negative means not filled yet, so the first call starts with the full budget.
    if (m_Budget < 0)
        m_Budget = capacity;
    else if (nowMs > m_BudgetTime)
        m_Budget = std::min(capacity, m_Budget + double(nowMs - m_BudgetTime) * capacity / 1000.0);
    // Does not move back, so an earlier nowMs cannot get the same interval credited twice.
    m_BudgetTime = std::max(m_BudgetTime, nowMs);
    // Recovered: a later burst is logged again.
    if (m_Budget >= capacity)
        m_BudgetLogged = false;
}

bool PasswordBackoff::MayCheck(const QUuid& source, int64_t nowMs)
{
    QMutexLocker lock(&m_Lock);
    auto it = m_Sources.find(source);
    if (it != m_Sources.end() && nowMs < it->m_LockedUntil)
        return false;
    Refill(nowMs);
    if (m_Budget >= 1.0)
        return true;
    if (!m_BudgetLogged)
        DebugLog(QStringLiteral("ACCESS SET: more than %1 wrong passwords a second on the instrument; "
                                "attempts refused unchecked")
                     .arg(m_Settings.m_ChecksPerSecond),
                 nullptr, false, WARN_INT);
    m_BudgetLogged = true;
    return false;
}

void PasswordBackoff::Failed(const QUuid& source, int64_t nowMs)
{
    QMutexLocker lock(&m_Lock);
    // Only wrong passwords spend the instrument's budget: a host that knows its
    // password is never slowed by its own log-ins.
    Refill(nowMs);
    m_Budget = std::max(0.0, m_Budget - 1.0);

    SourceState& state = m_Sources[source];
    ++state.m_Failures;
    if (state.m_Failures < m_Settings.m_FreeAttempts)
        return;
    // With the defaults the third wrong password locks for 1000 ms, the next ones for 2000, 4000,
    // 8000, 16000 and then 30000.
    state.m_Delay =
        state.m_Delay == 0 ? m_Settings.m_FirstDelayMs : std::min(m_Settings.m_MaxDelayMs, state.m_Delay * 2);
    state.m_LockedUntil = nowMs + state.m_Delay;
    if (!state.m_Logged)
        DebugLog(QStringLiteral("ACCESS SET: %1 wrong passwords on one connection; its attempts are "
                                "refused for a delay of %2 ms and more")
                     .arg(state.m_Failures)
                     .arg(state.m_Delay),
                 nullptr, false, WARN_INT);
    state.m_Logged = true;
}

void PasswordBackoff::Succeeded(const QUuid& source)
{
    // Dropping the entry resets count, delay and log flag; budget already spent is not given back.
    Forget(source);
}

void PasswordBackoff::Forget(const QUuid& source)
{
    QMutexLocker lock(&m_Lock);
    m_Sources.remove(source);
}
