/*
 * Hands each device call of the back end to the libc function of the same purpose. Arguments,
 * return value and errno pass through unchanged, except that Open adds one flag, so callers see
 * what the kernel reported.
 */
#include "LinuxOSBackend.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

int LinuxOSBackend::Open(const char* path, int flags)
{
    // Device handles must not leak into the shell bridge's children.
    return ::open(path, flags | O_CLOEXEC);
}

int LinuxOSBackend::Close(int fd)
{
    return ::close(fd);
}

// A short count or an interrupted call comes back as it is; nothing is retried here, so any loop
// belongs to the caller.
ssize_t LinuxOSBackend::Read(int fd, void* buffer, size_t length)
{
    return ::read(fd, buffer, length);
}

ssize_t LinuxOSBackend::Write(int fd, const void* data, size_t length)
{
    return ::write(fd, data, length);
}

off_t LinuxOSBackend::Lseek(int fd, off_t offset, int whence)
{
    return ::lseek(fd, offset, whence);
}

int LinuxOSBackend::Ioctl(int fd, unsigned long request, void* argument)
{
    return ::ioctl(fd, request, argument);
}

int LinuxOSBackend::Poll(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    return ::poll(fds, count, timeoutMs);
}

void* LinuxOSBackend::Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    return ::mmap(address, length, protection, flags, fd, offset);
}

int LinuxOSBackend::Munmap(void* address, size_t length)
{
    return ::munmap(address, length);
}

int LinuxOSBackend::Stat(const char* path, struct stat* status)
{
    return ::stat(path, status);
}
