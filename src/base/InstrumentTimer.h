#pragma once

// A timer on the instrument's clock (SystemClock::InstrumentUs): its ticks
// come at instants of instrument time, whatever the host's timer does. On the
// board that is the host's steady clock; on the simulated instrument a tick
// is due at its instant until its slots have run, so the world's clock waits
// for a busy host to serve it, as it does for a sleep.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>

class InstrumentTimer : public QObject
{
    Q_OBJECT

public:
    explicit InstrumentTimer(QObject* parent = nullptr);

    // Repeating, every `intervalMs` of instrument time from now. A tick served
    // late is not made up for by a burst: the next one is an interval after it.
    void Start(int intervalMs);
    // Once, at `dueUs` of instrument time (at once when that has passed).
    void StartAt(int64_t dueUs);
    void Stop();
    bool IsActive() const { return m_Active; }
    int IntervalMs() const { return static_cast<int>(m_IntervalUs / 1000); }
    // The instant of the tick armed, or of the one being served.
    int64_t DueUs() const { return m_DueUs; }

signals:
    void timeout();

private:
    void Arm();
    void OnHostTimer();

    QTimer m_Timer;
    bool m_Active = false;
    bool m_Repeating = false;
    int64_t m_IntervalUs = 0;
    int64_t m_DueUs = 0;
    // Counts the starts and stops: a slot's own restart is not overridden.
    uint64_t m_Armings = 0;
    std::shared_ptr<void> m_Due;
};
