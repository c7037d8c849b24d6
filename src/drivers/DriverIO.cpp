/*
 * Moves bytes and decimal integers between callers and device files, reaching the system through
 * OSCalls. The path forms open the file, hand over to the handle form and close again within one
 * call. The integer forms only convert to or from text around the byte forms. No state is kept
 * here; a handle belongs to the caller that opened it.
 */
#include "DriverIO.h"

#include "OSCalls.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr size_t INT_TEXT_LENGTH = 50;

// Passes the read's own result on: "42\n" answers 3 and stores 42, while text without a leading
// number stores 0.
ssize_t ParseInt(ssize_t result, const char* text, int* value)
{
    if (result < 1)
        return result;
    *value = static_cast<int>(std::strtol(text, nullptr, 10));
    return result;
}
} // namespace

int DriverOpen(const char* path, int flags)
{
    return OSCalls::Open(path, flags);
}

int DriverClose(int handle)
{
    return OSCalls::Close(handle);
}

ssize_t DriverRead(int handle, void* buffer, size_t length)
{
    if (handle < 1)
        return -1;
    // Devices without a file position (input events) refuse the seek; the read goes on.
    OSCalls::Lseek(handle, 0, SEEK_SET);
    return OSCalls::Read(handle, buffer, length);
}

ssize_t DriverRead(const char* path, void* buffer, size_t length)
{
    const int handle = DriverOpen(path, O_RDONLY);
    if (handle < 0)
        return -1;
    // Kept across the close, so the caller gets the transfer's outcome and not the close's.
    const ssize_t result = DriverRead(handle, buffer, length);
    DriverClose(handle);
    return result;
}

ssize_t DriverRead(const char* path, int* value)
{
    // One zeroed byte more than is read, so strtol always finds a terminator.
    char text[INT_TEXT_LENGTH + 1] = {};
    return ParseInt(DriverRead(path, text, INT_TEXT_LENGTH), text, value);
}

ssize_t DriverRead(int handle, int* value)
{
    char text[INT_TEXT_LENGTH + 1] = {};
    return ParseInt(DriverRead(handle, text, INT_TEXT_LENGTH), text, value);
}

ssize_t DriverWrite(int handle, const void* data, size_t length)
{
    if (handle < 1)
        return -1;
    OSCalls::Lseek(handle, 0, SEEK_SET);
    return OSCalls::Write(handle, data, length);
}

ssize_t DriverWrite(const char* path, const void* data, size_t length)
{
    const int handle = DriverOpen(path, O_WRONLY);
    if (handle < 0)
        return -1;
    const ssize_t result = DriverWrite(handle, data, length);
    DriverClose(handle);
    return result;
}

ssize_t DriverWrite(const char* path, int value)
{
    // The longest text, "-2147483648", takes 11 characters plus the terminator.
    char text[16];
    const int length = std::snprintf(text, sizeof(text), "%d", value);
    return DriverWrite(path, text, static_cast<size_t>(length));
}

ssize_t DriverWrite(int handle, int value)
{
    char text[16];
    const int length = std::snprintf(text, sizeof(text), "%d", value);
    return DriverWrite(handle, text, static_cast<size_t>(length));
}
