// Cases for the test mains: their ending (SkipReport) and their cases each in a
// process of their own (CaseProcesses), each run by CTest with the outcome it
// must give (tests/support/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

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
