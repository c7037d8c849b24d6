#pragma once

// How a test process reports and ends. A case counts as skipped only when it
// called GTEST_SKIP() with its reason and nothing failed. GoogleTest also marks
// every case of a suite whose set-up threw as skipped, and CTest takes its
// "[  SKIPPED ]" line for a skip: such a case is reported as failed instead.

namespace SkipReport
{
// Printed before each case skipped with its reason. The line also goes to the
// end of the file that ZEL_SKIP_LOG names, when it is set: the test command's
// summary of a run's skips (CTest's log may cut a long output short).
constexpr const char* MARKER = "zel-skip: ";

// Puts the result printer in place; call after InitGoogleTest.
void Install();
// The exit code for RUN_ALL_TESTS()'s result: that result, or 1 when a case
// was skipped without a reason. Prints one marker line per skipped case.
int Result(int runResult);
} // namespace SkipReport
