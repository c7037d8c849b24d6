#pragma once

// The simulated world's clock. It runs `Scale()` times as fast as the host's
// steady clock only while the host keeps up with the world:
// - a hold stands it at its instant until let go: the world's own work due
//   then (a frame being rendered) is not done yet;
// - a firmware thread's wake that is due and not yet served (a sleep on the
//   clock that has not woken, a timer's tick or a call into the board that
//   can wait, not yet done) slows it to the instrument's own pace (a
//   simulated second a host second) once the host has let it wait
//   PATIENCE_HOST_US past its instant, until it is served: the host's
//   lateness beyond that is the firmware's on the simulated instrument as it
//   would be on the board with the same host. A thread's ticks do not count
//   while that thread sleeps on the clock: the firmware made its own tick
//   late, as it would on the board.
// A busy or emulated host so makes the world slower in host time, not the
// firmware late in the world's by more than the patience at the scale; and
// only the world's own work stops the clock, so nothing the firmware does
// can stand it for ever.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

class SimWorldClock : public std::enable_shared_from_this<SimWorldClock>
{
public:
    // Lets go when the last copy is dropped (also after the clock has gone).
    using Hold = std::shared_ptr<void>;
    // A wake this late in host time is on time: the clock keeps its scale
    // through a loaded host's usual wake-up (a scheduler's slice of a few
    // milliseconds), so that most of the world's speed survives a busy host.
    static constexpr int64_t PATIENCE_HOST_US = 2000;

    explicit SimWorldClock(double scale);
    SimWorldClock(const SimWorldClock&) = delete;
    SimWorldClock& operator=(const SimWorldClock&) = delete;

    int64_t NowUs();
    double Scale();
    // Simulated time stays continuous across a change.
    void SetScale(double scale);

    // The clock does not pass `simUs` until the hold is let go (a hold
    // behind the clock stands it where it is).
    Hold HoldAt(int64_t simUs);
    // A tick of the calling thread due at `simUs`: from the patience past
    // it until it is let go the clock runs at the instrument's pace, unless
    // that thread sleeps on the clock meanwhile.
    Hold Due(int64_t simUs);
    // Blocks until the clock reaches `simUs` (or `simUs` from now), the clock
    // at the instrument's pace from the patience past it until the caller is
    // awake; how many simulated microseconds after that instant it woke.
    int64_t SleepUntil(int64_t simUs);
    int64_t SleepFor(int64_t simUs);

    // Simulated microseconds the clock would have run at its scale and did
    // not, waiting for the host.
    int64_t HeldUs();

private:
    struct Token;
    using Clock = std::chrono::steady_clock;

    int64_t Sleep(int64_t simUs, bool relative);
    // Carries the clock forward to `now` under the rules above (the lock held).
    void Advance(Clock::time_point now);
    // Where the clock drops to the instrument's pace for the earliest due
    // wake that counts (infinity when none does).
    double EarliestDue() const;
    void Release(const Token& token);

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    double m_Scale;
    double m_SimUs = 0.0;
    double m_HeldUs = 0.0;
    Clock::time_point m_Anchor;
    std::multiset<int64_t> m_Holds;
    struct Waker
    {
        std::thread::id thread;
        // A sleep's own wake counts while its thread sleeps.
        bool sleep = false;
    };
    std::multimap<int64_t, Waker> m_Dues;
    std::map<std::thread::id, int> m_Sleeping;
};
