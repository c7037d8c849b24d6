#pragma once

// One holder at a time of a lock file, among processes and among the threads
// of one (each lock its own open file): flock() on the file, which the kernel
// lets go however the holder ends. The holder removes the file, and its
// folder when that is left empty, as it lets go: a taker that opened the file
// before it went may lock the removed file, so a taker checks after the flock
// that the path still names the file it locked, and else tries again.

#include <QString>

class StagingLock
{
public:
    // Tries to take the lock of `path` (made, with its folder, when missing); never waits for a holder.
    explicit StagingLock(const QString& path);
    ~StagingLock();
    StagingLock(const StagingLock&) = delete;
    StagingLock& operator=(const StagingLock&) = delete;

    bool Held() const { return m_Fd >= 0; }
    // Not held because another holds it.
    bool Busy() const { return m_Busy; }
    QString Error() const { return m_Error; }
    // The lock file and its folder when empty go, then the lock.
    void Release();

private:
    QString m_Path;
    int m_Fd = -1;
    bool m_Busy = false;
    QString m_Error;
};
