/*
 * Answers file calls from a table of simulated handles instead of the kernel's. Open turns a path
 * into a node and the node into a file; later calls find that file by its handle and pass on its
 * result, turned from a negative errno into -1 and errno. Reads, writes and ioctls hold their own
 * reference to the file, since a call that waits may let other threads change the table.
 */
#include "SimOSBackend.h"

#include "SimFile.h"
#include "SimNode.h"
#include "SimWorld.h"

#include <QString>

#include <cerrno>
#include <chrono>
#include <sys/mman.h>

namespace
{
template <typename T> T Fail(int error)
{
    errno = error;
    return static_cast<T>(-1);
}

// Files report failure as a negative errno: -5 becomes errno 5 and a return of -1, while zero and
// positive results pass unchanged.
template <typename T> T Result(T result)
{
    if (result < 0)
    {
        errno = static_cast<int>(-result);
        return static_cast<T>(-1);
    }
    return result;
}
} // namespace

SimOSBackend::SimOSBackend(SimWorld& world) : m_World(world) {}

SimOSBackend::~SimOSBackend() = default;

SimOSBackend::OpenFile* SimOSBackend::Find(int fd)
{
    const auto it = m_Files.find(fd);
    return it == m_Files.end() ? nullptr : &it->second;
}

int SimOSBackend::Open(const char* path, int flags)
{
    if (!path)
        return Fail<int>(EFAULT);
    const SimWorld::Call call(m_World);
    const std::shared_ptr<SimNode> node = m_World.FindNode(QString::fromUtf8(path));
    if (!node || m_World.IsAbsent(node->Device()))
        return Fail<int>(ENOENT);
    int error = 0;
    std::shared_ptr<SimFile> file = node->Open(flags, &error);
    if (!file)
        return Fail<int>(error ? error : ENODEV);
    // Handle numbers are not reused: the first open gives 1000, the next 1001 even if 1000 was
    // closed. A stale handle therefore gets EBADF rather than another caller's file.
    const int fd = m_NextFd++;
    m_Files[fd].file = std::move(file);
    return fd;
}

size_t SimOSBackend::OpenFiles() const
{
    const SimWorld::Call call(m_World);
    return m_Files.size();
}

int SimOSBackend::Close(int fd)
{
    const SimWorld::Call call(m_World);
    if (m_Files.erase(fd) == 0)
        return Fail<int>(EBADF);
    return 0;
}

ssize_t SimOSBackend::Read(int fd, void* buffer, size_t length)
{
    SimFile::Entry entry;
    SimWorld::Call call(m_World);
    entry.Arrived();
    OpenFile* open = Find(fd);
    if (!open || !open->file->CanRead())
        return Fail<ssize_t>(EBADF);
    if (!buffer && length > 0)
        return Fail<ssize_t>(EFAULT);
    // Keep the file alive even when another thread closes the handle meanwhile.
    const std::shared_ptr<SimFile> file = open->file;
    if (file->CanWait())
        call.CanWait();
    off_t position = open->position;
    const ssize_t result = file->Read(buffer, length, &position);
    // The handle may have been closed during the read, which would leave the earlier pointer
    // dangling, so it is looked up again. As numbers are not reused, a hit is the same open file.
    if ((open = Find(fd)) != nullptr)
        open->position = position;
    return Result(result);
}

ssize_t SimOSBackend::Write(int fd, const void* data, size_t length)
{
    SimFile::Entry entry;
    SimWorld::Call call(m_World);
    entry.Arrived();
    OpenFile* open = Find(fd);
    if (!open || !open->file->CanWrite())
        return Fail<ssize_t>(EBADF);
    if (!data && length > 0)
        return Fail<ssize_t>(EFAULT);
    const std::shared_ptr<SimFile> file = open->file;
    if (file->CanWait())
        call.CanWait();
    off_t position = open->position;
    const ssize_t result = file->Write(data, length, &position);
    if ((open = Find(fd)) != nullptr)
        open->position = position;
    return Result(result);
}

off_t SimOSBackend::Lseek(int fd, off_t offset, int whence)
{
    const SimWorld::Call call(m_World);
    OpenFile* open = Find(fd);
    if (!open)
        return Fail<off_t>(EBADF);
    return Result(open->file->Seek(offset, whence, &open->position));
}

int SimOSBackend::Ioctl(int fd, unsigned long request, void* argument)
{
    SimWorld::Call call(m_World);
    OpenFile* open = Find(fd);
    if (!open)
        return Fail<int>(EBADF);
    const std::shared_ptr<SimFile> file = open->file;
    if (file->CanWait())
        call.CanWait();
    return Result(file->Ioctl(request, argument));
}

int SimOSBackend::Poll(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    if (!fds && count > 0)
        return Fail<int>(EFAULT);
    // A zero time-out scans once and returns, so only other values announce a wait.
    const SimWorld::Call call(m_World, timeoutMs != 0);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;)
    {
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i)
        {
            fds[i].revents = 0;
            if (fds[i].fd < 0)
                continue;
            // Looked up anew on each pass, because a handle may be closed during the wait; it then
            // reports POLLNVAL, which counts as ready and ends the call.
            OpenFile* open = Find(fds[i].fd);
            fds[i].revents =
                open ? open->file->Poll(static_cast<short>(fds[i].events | POLLERR | POLLHUP)) : POLLNVAL;
            if (fds[i].revents)
                ++ready;
        }
        if (ready > 0 || timeoutMs == 0)
            return ready;
        int wait = -1;
        if (timeoutMs > 0)
        {
            // The remaining time is worked out again after each wake-up, so changes that make
            // nothing ready do not stretch the time-out: with 100 ms asked and 30 ms gone, the
            // next wait gets at most 70.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return 0;
            wait = static_cast<int>(left.count());
        }
        bool interrupted = false;
        m_World.WaitForChangeOrSignal(wait, &interrupted);
        if (interrupted)
            return Fail<int>(EINTR);
    }
}

void* SimOSBackend::Mmap(void*, size_t length, int protection, int flags, int fd, off_t offset)
{
    const SimWorld::Call call(m_World);
    OpenFile* open = Find(fd);
    if (!open)
    {
        // Fail cannot serve here, as static_cast makes no pointer from -1.
        errno = EBADF;
        return MAP_FAILED;
    }
    if (length == 0)
    {
        errno = EINVAL;
        return MAP_FAILED;
    }
    int error = 0;
    void* address = open->file->Mmap(length, protection, flags, offset, &error);
    if (!address)
    {
        errno = error ? error : ENODEV;
        return MAP_FAILED;
    }
    // The mapping shares ownership of the file, so closing the handle leaves the file alive until
    // Munmap.
    m_Mappings[address] = {open->file, length};
    return address;
}

int SimOSBackend::Munmap(void* address, size_t length)
{
    const SimWorld::Call call(m_World);
    const auto it = m_Mappings.find(address);
    if (it == m_Mappings.end())
        return Fail<int>(EINVAL);
    // The file undoes the mapping before erase drops what may be its last reference.
    it->second.first->Munmap(address, length);
    m_Mappings.erase(it);
    return 0;
}

int SimOSBackend::Stat(const char* path, struct stat* status)
{
    if (!path || !status)
        return Fail<int>(EFAULT);
    const SimWorld::Call call(m_World);
    const std::shared_ptr<SimNode> node = m_World.FindNode(QString::fromUtf8(path));
    if (!node || m_World.IsAbsent(node->Device()))
        return Fail<int>(ENOENT);
    *status = {};
    // The rest of the struct stays zero, so size, owner and times carry no information.
    status->st_mode = node->Mode();
    status->st_nlink = 1;
    return 0;
}
