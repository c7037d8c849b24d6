// Cases for the test mains' ending (SkipReport), each run on its own by CTest
// with the outcome it must give (tests/support/CMakeLists.txt).
#include <gtest/gtest.h>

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
