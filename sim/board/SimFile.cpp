#include "SimFile.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

SimFile::SimFile(int flags) : m_Flags(flags) {}

SimFile::~SimFile() = default;

bool SimFile::CanRead() const
{
    return (m_Flags & O_ACCMODE) == O_RDONLY || (m_Flags & O_ACCMODE) == O_RDWR;
}

bool SimFile::CanWrite() const
{
    return (m_Flags & O_ACCMODE) == O_WRONLY || (m_Flags & O_ACCMODE) == O_RDWR;
}

bool SimFile::NonBlocking() const
{
    return (m_Flags & O_NONBLOCK) != 0;
}

ssize_t SimFile::Read(void*, size_t, off_t*)
{
    return -EINVAL;
}

ssize_t SimFile::Write(const void*, size_t, off_t*)
{
    return -EINVAL;
}

off_t SimFile::Seek(off_t offset, int whence, off_t* position)
{
    off_t target = 0;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = *position + offset;
    else
        return -EINVAL;
    if (target < 0)
        return -EINVAL;
    *position = target;
    return target;
}

int SimFile::Ioctl(unsigned long, void*)
{
    return -ENOTTY;
}

short SimFile::Poll(short events)
{
    return static_cast<short>(events & (POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM));
}

void* SimFile::Mmap(size_t, int, int, off_t, int* error)
{
    *error = ENODEV;
    return nullptr;
}

void SimFile::Munmap(void*, size_t) {}
