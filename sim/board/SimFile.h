#pragma once

// One open file of the simulated board, as the kernel's file operations of a
// device node. Every operation runs under the world's lock and answers a
// negative errno on failure.

#include <sys/types.h>

#include <cstddef>

class SimFile
{
public:
    explicit SimFile(int flags);
    virtual ~SimFile();

    int Flags() const { return m_Flags; }
    bool CanRead() const;
    bool CanWrite() const;
    bool NonBlocking() const;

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

private:
    int m_Flags;
};
