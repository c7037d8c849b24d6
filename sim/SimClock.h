#pragma once

// The simulated instrument's clock: an offset to the host's clock, applied
// through SystemClock and kept in "<root>/sim/clock" across restarts.

#include <QDateTime>
#include <QString>

class SimClock
{
public:
    static QString FilePath();
    // Applies the kept offset (none when the file is missing or unreadable).
    static void Load();
    // Moves the simulated clock to `time`, keeps the offset.
    static void Set(const QDateTime& time);
};
