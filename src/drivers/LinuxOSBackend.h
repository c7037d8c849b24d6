/*
 * Declares the OSBackend implementation that OSCalls falls back to on the Linux platform when no
 * other back end is installed. It holds no state of its own, so one shared instance serves all
 * callers.
 */
#pragma once

// The board's back end of the OS-call seam: every call goes straight to libc.

#include "OSBackend.h"

class LinuxOSBackend : public OSBackend
{
public:
    int Open(const char* path, int flags) override;
    int Close(int fd) override;
    ssize_t Read(int fd, void* buffer, size_t length) override;
    ssize_t Write(int fd, const void* data, size_t length) override;
    off_t Lseek(int fd, off_t offset, int whence) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    int Poll(struct pollfd* fds, nfds_t count, int timeoutMs) override;
    void* Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) override;
    int Munmap(void* address, size_t length) override;
    int Stat(const char* path, struct stat* status) override;
};
