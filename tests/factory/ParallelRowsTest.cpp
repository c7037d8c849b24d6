// The factory store's parallel rows: every row once, and a row that throws
// ends the loop with its status, no row running after the return, on
// OpenCV's threads and on one thread alone.

#include "factory/ParallelRows.h"
#include "support/StatusOf.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
// The rows' tallies: how often each ran, how many run at this moment and at most.
struct Tally
{
    explicit Tally(uint32_t count) : runs(new std::atomic<int>[count]), count(count)
    {
        for (uint32_t i = 0; i < count; ++i)
            runs[i] = 0;
    }
    std::unique_ptr<std::atomic<int>[]> runs;
    uint32_t count;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
};

// The ThreadSanitizer build runs OpenCV's loops on the calling thread, since
// TBB's hand-offs are out of its sight; OpenCV's thread count there still
// reads as TBB's, so the build says it.
#if defined(__SANITIZE_THREAD__)
constexpr bool LOOPS_ON_THE_CALLING_THREAD = true;
#else
constexpr bool LOOPS_ON_THE_CALLING_THREAD = false;
#endif

// OpenCV's thread count for one case (0: the calling thread), put back afterwards.
struct Threads
{
    explicit Threads(int n) : before(cv::getNumThreads()) { cv::setNumThreads(n); }
    ~Threads() { cv::setNumThreads(LOOPS_ON_THE_CALLING_THREAD ? 0 : before); }
    int before;
};

// The counts a case runs with: the calling thread alone, and all the build gives.
std::vector<int> ThreadCounts()
{
    if (LOOPS_ON_THE_CALLING_THREAD)
        return {0};
    return {0, cv::getNumThreads()};
}
} // namespace

TEST(ParallelRows, EveryRowRunsOnce)
{
    for (const int threads : ThreadCounts())
    {
        for (const uint32_t count : {0u, 1u, 7u, 2000u})
        {
            SCOPED_TRACE(testing::Message() << count << " rows on " << threads << " threads");
            const Threads use(threads);
            Tally tally(count);
            ForEachRowInParallel(count,
                                 [&](uint32_t row)
                                 {
                                     ++tally.runs[row];
                                     // A little work, so that the stripes overlap.
                                     volatile double x = row;
                                     for (int i = 0; i < 2000; ++i)
                                         x = x * 1.0000001 + 1.0;
                                 });
            int wrong = 0;
            for (uint32_t row = 0; row < count; ++row)
                wrong += tally.runs[row] != 1;
            EXPECT_EQ(wrong, 0);
        }
    }
}

// A row that throws: the loop throws its status (STATUS_CPP_EXCEPTION for
// anything else) once no row runs any more, every row ran at most once, and
// on one thread the rows after it never started.
TEST(ParallelRows, ARowThatThrowsEndsTheLoopWithItsStatus)
{
    constexpr uint32_t COUNT = 3000;
    constexpr uint32_t FAILING = 700;
    struct Case
    {
        const char* what;
        std::function<void()> fail;
        STATUS_T status;
    };
    const Case cases[] = {
        {"a status", [] { throw STATUS_BAD_CAMERA_FRAME; }, STATUS_BAD_CAMERA_FRAME},
        {"a standard exception", [] { throw std::runtime_error("row"); }, STATUS_CPP_EXCEPTION},
        {"anything else", [] { throw 42; }, STATUS_CPP_EXCEPTION},
    };
    for (const int threads : ThreadCounts())
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.what << " on " << threads << " threads");
            const Threads use(threads);
            Tally tally(COUNT);
            // The rows before the failing one are slow, so that other
            // stripes are still running when it throws.
            const auto work = [&](uint32_t row)
            {
                const int now = ++tally.running;
                int most = tally.most.load();
                while (now > most && !tally.most.compare_exchange_weak(most, now))
                {
                }
                ++tally.runs[row];
                if (row % 100 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                --tally.running;
                if (row == FAILING)
                    c.fail();
            };
            EXPECT_EQ(StatusOf([&] { ForEachRowInParallel(COUNT, work); }), c.status);
            EXPECT_EQ(tally.running.load(), 0);
            EXPECT_EQ(tally.runs[FAILING].load(), 1);
            int twice = 0, after = 0;
            for (uint32_t row = 0; row < COUNT; ++row)
            {
                twice += tally.runs[row] > 1;
                after += row > FAILING && tally.runs[row] != 0;
            }
            EXPECT_EQ(twice, 0);
            if (threads == 0)
            {
                EXPECT_EQ(after, 0);
                EXPECT_EQ(tally.most.load(), 1);
            }
        }
    }
    // More rows than the loop counts: refused before any row runs.
    bool ran = false;
    EXPECT_EQ(StatusOf([&] { ForEachRowInParallel(0x80000000u, [&](uint32_t) { ran = true; }); }),
              STATUS_BAD_CMD_ARG);
    EXPECT_FALSE(ran);
}
