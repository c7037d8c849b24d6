// Cases for the test mains: their ending (SkipReport) and their cases each in a
// process of their own (CaseProcesses), each run by CTest with the outcome it
// must give (tests/support/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

extern char** environ;

namespace
{
class ThrowingSetUp : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { throw std::runtime_error("the fixture could not be built"); }
};
} // namespace

TEST_F(ThrowingSetUp, FailsTheRun)
{
    SUCCEED();
}

TEST(Skips, WithReason)
{
    GTEST_SKIP() << "no such device here";
}

TEST(Skips, WithoutReason)
{
    GTEST_SKIP();
}

// A case that never ends, and a process of its own that would outlive it: the
// two ids go to the file ZEL_HANG_PIDS names once both run (case_processes_checks.sh).
TEST(Hangs, UntilKilled)
{
    const char* pids = std::getenv("ZEL_HANG_PIDS");
    if (pids == nullptr || pids[0] == '\0')
        GTEST_SKIP() << "hangs only for the checks of the children's end (ZEL_HANG_PIDS)";
    char sleep[] = "sleep";
    char forever[] = "100000";
    char* argv[] = {sleep, forever, nullptr};
    pid_t sleeper = -1;
    ASSERT_EQ(::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);
    const std::string temporary = std::string(pids) + ".tmp";
    {
        std::ofstream file(temporary);
        file << ::getpid() << ' ' << sleeper << '\n';
    }
    ASSERT_EQ(std::rename(temporary.c_str(), pids), 0);
    for (;;)
        ::pause();
}

// Fails the second time it runs: the runs are counted in the file
// ZEL_RUN_COUNT_FILE names.
TEST(Flaky, FailsOnItsSecondRun)
{
    const char* path = std::getenv("ZEL_RUN_COUNT_FILE");
    if (path == nullptr || path[0] == '\0')
        GTEST_SKIP() << "counts its runs only for the checks of a repeat (ZEL_RUN_COUNT_FILE)";
    int runs = 0;
    std::ifstream(path) >> runs;
    std::ofstream(path) << ++runs << '\n';
    EXPECT_NE(runs, 2) << "the second run";
}

// A program asked for several cases runs each in a process of its own: the
// second case sees nothing the first left behind.
namespace
{
int g_LeftBehind = 0;
}

TEST(Isolation, TheFirstLeavesStateBehind)
{
    EXPECT_EQ(g_LeftBehind, 0);
    g_LeftBehind = 1;
}

TEST(Isolation, TheSecondFindsNone)
{
    EXPECT_EQ(g_LeftBehind, 0);
    g_LeftBehind = 2;
}

TEST(Verdict, Fails)
{
    ADD_FAILURE() << "a failure of its own";
}

TEST(Verdict, Crashes)
{
    std::abort();
}
