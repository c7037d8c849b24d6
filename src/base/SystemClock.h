#pragma once

// The firmware's one reading of the wall clock. On the board it is the system
// clock; the simulated instrument shifts it by an offset of its own, so that
// setting the instrument's clock never touches the host's.

#include <QDateTime>

#include <cstdint>

namespace SystemClock
{
// The current local date and time.
QDateTime Now();
QDateTime NowUtc();
qint64 NowMSecsSinceEpoch();

// Milliseconds added to the system clock (0 on the board).
qint64 OffsetMs();
void SetOffsetMs(qint64 offsetMs);

// The instrument's own time, for every wait on its physics (heating, settling,
// a converter's conversion): on the board the host's steady clock. The
// simulated instrument puts its clock in, which runs `TimeScale()` times as
// fast as the host's, so those waits shrink with it.
typedef int64_t (*InstrumentClockUs)();
typedef double (*InstrumentTimeScale)();
// Both null: the host's steady clock at scale 1.
void SetInstrumentClock(InstrumentClockUs nowUs, InstrumentTimeScale scale);
// Monotonic microseconds.
int64_t InstrumentUs();
double TimeScale();
// Host milliseconds that `instrumentMs` take; at least 1 for a positive time.
int HostMs(int64_t instrumentMs);
// Blocks the calling thread for `instrumentUs` of instrument time.
void SleepInstrumentUs(int64_t instrumentUs);
} // namespace SystemClock
