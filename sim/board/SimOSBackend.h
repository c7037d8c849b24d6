#pragma once

// The simulated back end of the OS-call seam: a file table of its own whose
// device paths lead to the world's nodes. Each call runs under the world's
// lock and answers as libc would (-1 and errno).

#include "drivers/OSBackend.h"

#include <map>
#include <memory>
#include <sys/types.h>

class SimFile;
class SimWorld;

class SimOSBackend : public OSBackend
{
public:
    explicit SimOSBackend(SimWorld& world);
    ~SimOSBackend() override;

    int Open(const char* path, int flags) override;
    int Close(int fd) override;
    ssize_t Read(int fd, void* buffer, size_t length) override;
    ssize_t Write(int fd, const void* data, size_t length) override;
    off_t Lseek(int fd, off_t offset, int whence) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    int Poll(struct pollfd* fds, nfds_t count, int timeoutMs) override;
    void* Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) override;
    int Munmap(void* address, size_t length) override;
    // A node answers as its kind: a character device or a regular (sysfs) file.
    int Stat(const char* path, struct stat* status) override;

    // The files open now, for a check that a repeated set-up closes what it opens.
    size_t OpenFiles() const;

    // Handles start here, far from the process's own descriptors.
    static constexpr int FIRST_FD = 1000;

private:
    struct OpenFile
    {
        std::shared_ptr<SimFile> file;
        off_t position = 0;
    };
    OpenFile* Find(int fd);

    SimWorld& m_World;
    std::map<int, OpenFile> m_Files;
    std::map<void*, std::pair<std::shared_ptr<SimFile>, size_t>> m_Mappings;
    int m_NextFd = FIRST_FD;
};
