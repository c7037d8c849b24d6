// Test main for the C-style libraries: GoogleTest alone, ending as every
// test process does (a skip only by GTEST_SKIP() with its reason).
#include "support/CaseProcesses.h"
#include "support/SkipReport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const std::vector<std::string> commandLine = CaseProcesses::CommandLine(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    SkipReport::Install();
    int code = 0;
    if (CaseProcesses::RunEach(commandLine, code))
        return code;
    return SkipReport::Result(RUN_ALL_TESTS());
}
