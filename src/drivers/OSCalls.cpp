/*
 * Routes the drivers' device calls to whichever back end is in force at that moment. Each call
 * asks Backend() anew, which prefers the installed pointer and otherwise picks by platform between
 * the kernel and a back end without devices. The installed pointer is atomic, so a swap takes
 * effect from the next call on, while a call under way finishes on the old one.
 */
#include "OSCalls.h"

#include "LinuxOSBackend.h"
#include "base/InstallRoot.h"

#include <atomic>
#include <cerrno>
#include <sys/mman.h>

namespace
{
// Simulation before the simulated board is up: no device exists, and nothing
// may reach the host's own sysfs.
class AbsentOSBackend : public OSBackend
{
public:
    // A path gives ENOENT, as on a board that lacks the device, while a handle gives EBADF, since
    // none can have been opened here.
    int Open(const char*, int) override { return Fail(ENOENT); }
    int Close(int) override { return Fail(EBADF); }
    ssize_t Read(int, void*, size_t) override { return Fail(EBADF); }
    ssize_t Write(int, const void*, size_t) override { return Fail(EBADF); }
    off_t Lseek(int, off_t, int) override { return Fail(EBADF); }
    int Ioctl(int, unsigned long, void*) override { return Fail(EBADF); }
    int Poll(struct pollfd* fds, nfds_t count, int) override
    {
        // As with the kernel, a negative descriptor is skipped without events; any other one is
        // not open and reports POLLNVAL.
        for (nfds_t i = 0; i < count; ++i)
            fds[i].revents = fds[i].fd < 0 ? 0 : POLLNVAL;
        return static_cast<int>(count);
    }
    void* Mmap(void*, size_t, int, int, int, off_t) override
    {
        errno = EBADF;
        return MAP_FAILED;
    }
    int Munmap(void*, size_t) override { return Fail(EINVAL); }
    int Stat(const char*, struct stat*) override { return Fail(ENOENT); }

private:
    static int Fail(int error)
    {
        errno = error;
        return -1;
    }
};

std::atomic<OSBackend*> s_Installed{nullptr};

OSBackend& PlatformBackend()
{
    // Function-local statics are built on first use, so they are ready even for a call made during
    // static initialization.
    static LinuxOSBackend linuxBackend;
    static AbsentOSBackend absentBackend;
    if (InstallRoot::Platform() == InstallRoot::ePlatform::Linux)
        return linuxBackend;
    return absentBackend;
}
} // namespace

void OSCalls::SetBackend(OSBackend* backend)
{
    s_Installed.store(backend);
}

OSBackend& OSCalls::Backend()
{
    // Loaded once into a local: a test and a separate second load could meet a nullptr stored in
    // between.
    OSBackend* installed = s_Installed.load();
    return installed ? *installed : PlatformBackend();
}

int OSCalls::Open(const char* path, int flags)
{
    return Backend().Open(path, flags);
}

int OSCalls::Close(int fd)
{
    return Backend().Close(fd);
}

ssize_t OSCalls::Read(int fd, void* buffer, size_t length)
{
    return Backend().Read(fd, buffer, length);
}

ssize_t OSCalls::Write(int fd, const void* data, size_t length)
{
    return Backend().Write(fd, data, length);
}

off_t OSCalls::Lseek(int fd, off_t offset, int whence)
{
    return Backend().Lseek(fd, offset, whence);
}

int OSCalls::Ioctl(int fd, unsigned long request, void* argument)
{
    return Backend().Ioctl(fd, request, argument);
}

int OSCalls::Poll(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    return Backend().Poll(fds, count, timeoutMs);
}

void* OSCalls::Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    return Backend().Mmap(address, length, protection, flags, fd, offset);
}

int OSCalls::Munmap(void* address, size_t length)
{
    return Backend().Munmap(address, length);
}

int OSCalls::Stat(const char* path, struct stat* status)
{
    return Backend().Stat(path, status);
}
