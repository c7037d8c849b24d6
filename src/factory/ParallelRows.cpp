/*
 * Runs a row function over rows 0 to count - 1 on OpenCV's threads and, once they have stopped,
 * throws one failure to the caller.
 */
#include "ParallelRows.h"

#include "base/StatusCodes.h"

#include <opencv2/core/utility.hpp>

#include <atomic>
#include <limits>
#include <mutex>

// Calls of work may overlap and come in any order, so rows must not write shared data unguarded.
void ForEachRowInParallel(uint32_t count, const std::function<void(uint32_t)>& work)
{
    // cv::Range holds ints; a larger count would turn negative in the cast below.
    if (count > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        throw STATUS_BAD_CMD_ARG;
    std::atomic<bool> failed{false};
    std::mutex mutex;
    STATUS_T first = STATUS_OK;
    const auto fail = [&](STATUS_T status)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // When rows 7 and 3 both fail, the one that locks first sets the status, not the lower
        // row.
        if (!failed.load())
            first = status;
        failed.store(true);
    };
    // Nothing escapes a stripe: OpenCV's threads see no exception, and the
    // loop returns only once every stripe has.
    cv::parallel_for_(cv::Range(0, static_cast<int>(count)),
                      [&](const cv::Range& rows)
                      {
                          // After a failure, rows not yet begun are skipped, leaving the output
                          // partial.
                          for (int row = rows.start; row < rows.end && !failed.load(); ++row)
                          {
                              try
                              {
                                  work(static_cast<uint32_t>(row));
                              }
                              catch (STATUS_T status)
                              {
                                  fail(status);
                              }
                              catch (...)
                              {
                                  fail(STATUS_CPP_EXCEPTION);
                              }
                          }
                      });
    std::lock_guard<std::mutex> lock(mutex);
    if (failed.load())
        throw first; // copied before the lock is let go
}
