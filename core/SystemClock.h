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
// The host milliseconds a wait of `us` on the instrument's physics lasts, at least 1.
int PhysicsWaitMs(int64_t us);

// Milliseconds added to the system clock (0 on the board).
qint64 OffsetMs();
void SetOffsetMs(qint64 offsetMs);

// Waits on the instrument's physics (a move, a sensor settling). The
// simulated instrument runs its physics faster than the host's clock and
// shortens the wait by its time scale; on the board the scale is 1.
void PhysicsWaitUs(int64_t us);
typedef double (*TimeScaleSource)();
// nullptr puts the board's scale of 1 back.
void SetTimeScaleSource(TimeScaleSource source);
} // namespace SystemClock
