#pragma once

// Waits of the simulated kernel that a caught signal ends, as it ends a real
// blocking call: each waiting thread sleeps in poll() on an eventfd of its own,
// so pthread_kill with a handler installed makes the wait return "interrupted".

#include <mutex>
#include <set>

class SimSignalWait
{
public:
    // Releases `held` (locked exactly once by the caller) for the wait and takes
    // it again. False on time-out (-1 = none) or when a signal came (`*interrupted`).
    bool Wait(std::recursive_mutex& held, int timeoutMs, bool* interrupted);
    // Ends every wait in progress.
    void WakeAll();

private:
    std::mutex m_Mutex;
    std::set<int> m_Waiting;
};
