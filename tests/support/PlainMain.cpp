// Test main for the C-style libraries: GoogleTest alone, ending as every
// test process does (a skip only by GTEST_SKIP() with its reason).
#include "support/SkipReport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    SkipReport::Install();
    return SkipReport::Result(RUN_ALL_TESTS());
}
