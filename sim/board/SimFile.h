#pragma once

// One open file of the simulated board, as the kernel's file operations of a
// device node. Every operation runs under the world's lock and answers a
// negative errno on failure.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

class SimFile
{
public:
    explicit SimFile(int flags);
    virtual ~SimFile();

    int Flags() const { return m_Flags; }
    bool CanRead() const;
    bool CanWrite() const;
    bool NonBlocking() const;
    // Whether a call of this file can wait, for the world or for a stand-in
    // the host makes slow (the world's clock is then due to it): by default
    // any call on a blocking descriptor. A device the kernel answers at once
    // (a sysfs attribute, a bus transfer) says no.
    virtual bool CanWait() const { return !NonBlocking(); }

    virtual ssize_t Read(void* buffer, size_t length, off_t* position);
    virtual ssize_t Write(const void* data, size_t length, off_t* position);
    // Default: a seekable file with no end (sysfs); SEEK_END is refused.
    virtual off_t Seek(off_t offset, int whence, off_t* position);
    virtual int Ioctl(unsigned long request, void* argument);
    // The ready events among `events`.
    virtual short Poll(short events);
    // nullptr and `*error` on failure.
    virtual void* Mmap(size_t length, int protection, int flags, off_t offset, int* error);
    virtual void Munmap(void* address, size_t length);

    // Calls and the board's changes in the order they happened. A read or a
    // write takes its ticket as it comes in, before it waits for the world's
    // lock (a kernel looks at the device as the call comes in), so a model can
    // tell a change made while the call waited from one made before it came.
    static uint64_t TakeTicket();
    // The ticket of the read or write this thread is in (a call made outside
    // the seam comes in now).
    static uint64_t CallTicket();
    // Reads and writes that have come in and wait for the world's lock.
    static int CallsWaiting();

    // Held by the seam around a read or a write.
    class Entry
    {
    public:
        Entry();
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        // The call holds the world's lock now.
        void Arrived();

    private:
        bool m_Waiting = true;
    };

private:
    int m_Flags;
};
