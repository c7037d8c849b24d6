#pragma once

// File helpers of the device layer over the OS-call seam. Every read and
// write starts at offset 0, so an attribute file opened once serves again and
// again. A handle below 1 is not open. All return -1 on failure.

#include <cstdint>
#include <sys/types.h>

int DriverOpen(const char* path, int flags);
int DriverClose(int handle);

ssize_t DriverRead(int handle, void* buffer, size_t length);
ssize_t DriverRead(const char* path, void* buffer, size_t length);
// Read up to 50 bytes and parse them as a base-10 integer; a result below 1
// leaves `value` alone.
ssize_t DriverRead(const char* path, int* value);
ssize_t DriverRead(int handle, int* value);

ssize_t DriverWrite(int handle, const void* data, size_t length);
ssize_t DriverWrite(const char* path, const void* data, size_t length);
// The integer as decimal text, without terminator or line end.
ssize_t DriverWrite(const char* path, int value);
ssize_t DriverWrite(int handle, int value);
