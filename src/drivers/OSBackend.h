#pragma once

// The device calls the drivers make, as one replaceable interface: the board
// forwards them to the kernel, the simulated instrument answers them itself.
// Every call follows the libc convention: -1 (MAP_FAILED for Mmap) and errno.

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

class OSBackend
{
public:
    virtual ~OSBackend() = default;

    virtual int Open(const char* path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual ssize_t Read(int fd, void* buffer, size_t length) = 0;
    virtual ssize_t Write(int fd, const void* data, size_t length) = 0;
    virtual off_t Lseek(int fd, off_t offset, int whence) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual int Poll(struct pollfd* fds, nfds_t count, int timeoutMs) = 0;
    virtual void* Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) = 0;
    virtual int Munmap(void* address, size_t length) = 0;
    virtual int Stat(const char* path, struct stat* status) = 0;
};
