#pragma once

// Raw device calls through the seam, answering as a test wants them: the
// result, or minus errno.

#include "drivers/OSCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

inline int OpenPath(const char* path, int flags)
{
    const int fd = OSCalls::Open(path, flags);
    return fd < 0 ? -errno : fd;
}

// A whole write of the text from offset 0; the count or -errno.
inline long Store(int fd, const std::string& text)
{
    OSCalls::Lseek(fd, 0, SEEK_SET);
    const ssize_t n = OSCalls::Write(fd, text.data(), text.size());
    return n < 0 ? -errno : n;
}

inline long Store(const char* path, const std::string& text)
{
    const int fd = OpenPath(path, O_WRONLY);
    if (fd < 0)
        return fd;
    const long result = Store(fd, text);
    OSCalls::Close(fd);
    return result;
}

// The text from the current position (no seek).
inline std::string ReadOn(int fd, long* result = nullptr)
{
    char buffer[256];
    const ssize_t n = OSCalls::Read(fd, buffer, sizeof(buffer));
    if (result)
        *result = n < 0 ? -errno : n;
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

inline std::string Show(const char* path)
{
    const int fd = OpenPath(path, O_RDONLY);
    if (fd < 0)
        return "<" + std::to_string(fd) + ">";
    const std::string text = ReadOn(fd);
    OSCalls::Close(fd);
    return text;
}

inline int IoctlResult(int fd, unsigned long request, void* argument)
{
    const int result = OSCalls::Ioctl(fd, request, argument);
    return result < 0 ? -errno : result;
}
