#pragma once

// Slows password guessing on ACCESS SET. After a few wrong passwords a source's
// further attempts are refused unchecked for a delay that doubles with each
// further wrong one, and the instrument as a whole checks only a few passwords
// a second, so more connections do not guess faster. Nothing here waits: a
// refused attempt is answered at once, and other sources are never held up.

#include <QHash>
#include <QMutex>
#include <QUuid>

#include <cstdint>

class PasswordBackoff
{
public:
    struct Settings
    {
        int32_t m_FreeAttempts = 3;    // wrong passwords before the first delay
        int64_t m_FirstDelayMs = 1000; // the first delay, doubled after each further wrong one
        int64_t m_MaxDelayMs = 30000;  // the longest delay
        int32_t m_ChecksPerSecond = 5; // wrong passwords checked per second, all sources together
    };

    explicit PasswordBackoff(const Settings& settings) : m_Settings(settings) {}

    // The firmware's settings: ZEL_ACCESS_BACKOFF_MS sets the first delay (the
    // longest is 30 times it) on the simulated instrument only, so tests can
    // shorten it; the board always uses the defaults.
    static Settings FirmwareSettings();

    // Whether a password from this source may be checked now: not while the
    // source waits out its delay, nor while the instrument's budget of wrong
    // passwords is spent. Logs once per burst of refusals.
    bool MayCheck(const QUuid& source, int64_t nowMs);
    void Failed(const QUuid& source, int64_t nowMs);
    void Succeeded(const QUuid& source);
    void Forget(const QUuid& source);

private:
    void Refill(int64_t nowMs);

    struct SourceState
    {
        int32_t m_Failures = 0;
        int64_t m_Delay = 0;
        int64_t m_LockedUntil = 0;
        bool m_Logged = false;
    };

    Settings m_Settings;
    QMutex m_Lock;
    QHash<QUuid, SourceState> m_Sources;
    // The instrument-wide budget of wrong passwords, refilled over each second.
    double m_Budget = -1;
    int64_t m_BudgetTime = 0;
    bool m_BudgetLogged = false;
};
