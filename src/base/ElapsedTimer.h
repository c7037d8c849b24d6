#pragma once

// A QElapsedTimer over the firmware's monotonic millisecond clock. The clock
// is the host's steady clock unless a test puts a source of its own in, so
// that lamp and motor on-times can be checked without waiting for them.

#include <cstdint>

class ElapsedTimer
{
public:
    // Milliseconds of a monotonic clock.
    typedef int64_t (*Source)();
    // nullptr puts the steady clock back.
    static void SetSource(Source source);
    static int64_t NowMs();

    void start() { m_StartMs = NowMs(); }
    // The elapsed time before the restart.
    int64_t restart();
    // Milliseconds since start(); 0 for a timer never started.
    int64_t elapsed() const;
    bool isValid() const { return m_StartMs != INVALID; }
    void invalidate() { m_StartMs = INVALID; }

private:
    static constexpr int64_t INVALID = INT64_MIN;
    int64_t m_StartMs = INVALID;
};
