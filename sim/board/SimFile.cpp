/*
 * Supplies the default operations of an open file and the bookkeeping that orders calls. Tickets
 * come from one counter for the whole process; an Entry stores one for its thread, where
 * CallTicket finds it until the Entry ends. The Entry also counts its call as waiting until
 * Arrived is called.
 */
#include "SimFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
std::atomic<uint64_t> s_Tickets{0};
std::atomic<int> s_Waiting{0};
thread_local uint64_t t_CallTicket = 0;
} // namespace

SimFile::SimFile(int flags) : m_Flags(flags) {}

SimFile::~SimFile() = default;

bool SimFile::CanRead() const
{
    // The access mode is a value to compare, not a set of bits to test: O_RDONLY is 0.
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

uint64_t SimFile::TakeTicket()
{
    return ++s_Tickets;
}

uint64_t SimFile::CallTicket()
{
    // Zero marks a thread outside any Entry; tickets start at 1.
    return t_CallTicket != 0 ? t_CallTicket : TakeTicket();
}

int SimFile::CallsWaiting()
{
    return s_Waiting.load();
}

SimFile::Entry::Entry()
{
    t_CallTicket = TakeTicket();
    ++s_Waiting;
}

SimFile::Entry::~Entry()
{
    // Ends the wait of a call that never got as far as Arrived; after an earlier Arrived it
    // changes nothing.
    Arrived();
    t_CallTicket = 0;
}

void SimFile::Entry::Arrived()
{
    if (m_Waiting)
        --s_Waiting;
    m_Waiting = false;
}
