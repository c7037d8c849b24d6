/*
 * Sleeps on a per-thread eventfd that is registered while the caller's lock is still held, so a
 * WakeAll after a change made under that lock is not missed: the eventfd keeps its count even if
 * poll() has not started.
 */
#include "SimSignalWait.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
// One eventfd per thread, made on its first wait and closed when the thread ends.
struct ThreadWakeFd
{
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~ThreadWakeFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

bool SimSignalWait::Wait(std::recursive_mutex& held, int timeoutMs, bool* interrupted)
{
    static thread_local ThreadWakeFd wake;
    *interrupted = false;
    if (wake.fd < 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Waiting.insert(wake.fd);
    }
    held.unlock();
    struct pollfd entry = {wake.fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    // Saved before locking, which may change errno.
    const int error = errno;
    held.lock();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Waiting.erase(wake.fd);
    }
    uint64_t count = 0;
    // Runs after the fd has left the set, so no late wake-up is carried into the next wait; the
    // non-blocking read ends the loop at zero.
    while (::read(wake.fd, &count, sizeof count) > 0)
    {
    }
    if (ready < 0 && error == EINTR)
        *interrupted = true;
    return ready > 0;
}

void SimSignalWait::WakeAll()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const uint64_t one = 1;
    for (const int fd : m_Waiting)
        (void)!::write(fd, &one, sizeof one);
}
