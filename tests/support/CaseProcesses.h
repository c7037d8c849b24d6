#pragma once

#include <string>
#include <vector>

// A test program run by hand gives CTest's verdict: CTest runs each case in a
// process of its own (the firmware's singletons and the installation root start
// fresh), so a program asked for more than one case, or for one case repeated
// (--gtest_repeat), runs each run of a case the same way, as a child of itself
// with that case alone, and sums their results up as GoogleTest would. One case
// run once, the listing (--gtest_list_tests, which gtest_discover_tests reads)
// and the children themselves run in process, and so does every case when
// ZEL_TEST_ONE_PROCESS is set (to 1).
// Each child leads a process group of its own (the firmware it starts belongs
// to it), which is killed when the child has ended, when the child passes its
// time limit (it then counts as failed) and when this run gets SIGTERM, SIGINT
// or SIGHUP (it then ends with 128 + the signal). The time limit is the case's
// CTest timeout, which each suite program sets (cmake/ZelTesting.cmake), or
// ZEL_CASE_TIMEOUT seconds.
namespace CaseProcesses
{
// The command line as given; call first in main, before Qt or GoogleTest take
// their flags out of it.
std::vector<std::string> CommandLine(int argc, char** argv);

// The time limit of each child, in seconds: a suite program's CTest timeout,
// set before main (cmake/ZelTesting.cmake). Without it, 120 s. Returns true.
bool SetCaseTimeout(int seconds);

// Call after InitGoogleTest. Returns false when the selected cases are to run
// in this process; otherwise runs each in its own child, prints the summary and
// sets `code` to the program's exit code (1 when a case failed).
bool RunEach(const std::vector<std::string>& commandLine, int& code);
} // namespace CaseProcesses
