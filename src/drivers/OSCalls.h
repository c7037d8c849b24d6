#pragma once

// The one seam through which the drivers reach device files. The back end is
// chosen by the platform: the board's kernel, or the simulated instrument once
// it has installed itself. In simulation, until then, every device is missing.

#include "OSBackend.h"

namespace OSCalls
{
int Open(const char* path, int flags);
int Close(int fd);
ssize_t Read(int fd, void* buffer, size_t length);
ssize_t Write(int fd, const void* data, size_t length);
off_t Lseek(int fd, off_t offset, int whence);
int Ioctl(int fd, unsigned long request, void* argument);
int Poll(struct pollfd* fds, nfds_t count, int timeoutMs);
void* Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
int Munmap(void* address, size_t length);
int Stat(const char* path, struct stat* status);

// Installs a back end that takes precedence over the platform's (nullptr removes it).
// The caller keeps it alive while it is installed.
void SetBackend(OSBackend* backend);
// The back end the calls go to now.
OSBackend& Backend();
} // namespace OSCalls
