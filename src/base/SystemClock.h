#pragma once

// The firmware's one reading of the wall clock. On the board it is the system
// clock; the simulated instrument shifts it by an offset of its own, so that
// setting the instrument's clock never touches the host's.

#include <QDateTime>

#include <cstdint>
#include <memory>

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
// simulated instrument puts its clock in, which runs up to `TimeScale()` times
// as fast as the host's (slower while the host falls behind it), so those
// waits shrink with it: a wait ends on the instrument's clock, never after a
// span of host time.
typedef int64_t (*InstrumentClockUs)();
typedef double (*InstrumentTimeScale)();
typedef void (*InstrumentSleep)(int64_t instrumentUs);
typedef std::shared_ptr<void> (*InstrumentTickDue)(int64_t dueUs);
// All null: the host's steady clock at scale 1.
void SetInstrumentClock(InstrumentClockUs nowUs, InstrumentTimeScale scale, InstrumentSleep sleep = nullptr,
                        InstrumentTickDue due = nullptr);
// Monotonic microseconds.
int64_t InstrumentUs();
double TimeScale();
// The fewest host milliseconds in which `instrumentMs` can pass; at least 1
// for a positive time. For a host wait that then looks at the instrument's clock.
int HostMs(int64_t instrumentMs);
// Blocks the calling thread for `instrumentUs` of instrument time.
void SleepInstrumentUs(int64_t instrumentUs);
// A control tick due at `dueUs` of instrument time, until the token is
// dropped once the tick is done: the simulated instrument's clock runs at
// the board's own pace from then on, so a busy host serves the tick no later
// on the instrument than the board would. Empty on the board.
std::shared_ptr<void> TickDue(int64_t dueUs);
} // namespace SystemClock
