#pragma once

// What a buffer holds in memory: its resident pages, and the page faults that
// brought pages in.

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline size_t PageBytes()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The resident pages among the whole pages of [data, data + bytes); -1 when
// the system cannot tell.
inline int64_t ResidentPages(const void* data, size_t bytes)
{
    const size_t page = PageBytes();
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t from = (start + page - 1) / page * page;
    const uintptr_t to = (start + bytes) / page * page;
    if (from >= to)
        return 0;
    std::vector<unsigned char> resident((to - from) / page);
    if (mincore(reinterpret_cast<void*>(from), to - from, resident.data()) != 0)
        return -1;
    int64_t count = 0;
    for (const unsigned char p : resident)
        count += p & 1;
    return count;
}

// The minor page faults of the calling thread so far.
inline int64_t MinorFaultsOfThisThread()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}
