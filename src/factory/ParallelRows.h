#pragma once

// Rows of an image worked on OpenCV's threads and the caller's.

#include <cstdint>
#include <functional>

// Runs work(row) for every row below `count` and returns once no row runs
// any more: the caller's function is never used after the return. A row that
// throws ends the loop: rows not started are skipped, the rows running
// finish, and the first failure is thrown here as its status
// (STATUS_CPP_EXCEPTION for anything that is not one). More rows than an int
// counts throw STATUS_BAD_CMD_ARG before any row runs.
void ForEachRowInParallel(uint32_t count, const std::function<void(uint32_t)>& work);
