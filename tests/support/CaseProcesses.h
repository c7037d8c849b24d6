#pragma once

#include <string>
#include <vector>

// A test program run by hand gives CTest's verdict: CTest runs each case in a
// process of its own (the firmware's singletons and the installation root start
// fresh), so a program asked for more than one case runs each of them the same
// way, as a child of itself with that case alone, and sums their results up as
// GoogleTest would. One case, the listing (--gtest_list_tests, which
// gtest_discover_tests reads) and the children themselves run in process, and
// so does every case when ZEL_TEST_ONE_PROCESS is set (to 1).
namespace CaseProcesses
{
// The command line as given; call first in main, before Qt or GoogleTest take
// their flags out of it.
std::vector<std::string> CommandLine(int argc, char** argv);

// Call after InitGoogleTest. Returns false when the selected cases are to run
// in this process; otherwise runs each in its own child, prints the summary and
// sets `code` to the program's exit code (1 when a case failed).
bool RunEach(const std::vector<std::string>& commandLine, int& code);
} // namespace CaseProcesses
