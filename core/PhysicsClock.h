#pragma once

// The clock of the instrument's physics: every wait on a device (a settling
// pause, a blink phase, a poll period) is given in instrument milliseconds
// and passes through here. On the board they are host milliseconds; the
// simulated instrument runs faster and registers its time scale.

#include <cstdint>

namespace PhysicsClock
{
// How many times faster than the host the instrument's time runs; null
// (the board) is 1.
typedef double (*ScaleSource)();
void SetScaleSource(ScaleSource source);
double Scale();

// Host milliseconds for `instrumentMs`, at least 1 for a wait above 0, at
// most 2^31 - 1 (what a QTimer takes).
int HostMs(int64_t instrumentMs);

// Sleeps the calling thread for `instrumentMs`.
void SleepMs(uint32_t instrumentMs);
} // namespace PhysicsClock
