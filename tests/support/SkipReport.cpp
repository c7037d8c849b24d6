/*
 * Decides how skipped cases are shown and what exit code the process gets. Install wraps
 * GoogleTest's result printer in Printer, which forwards the events but replaces the end line of a
 * case skipped without a reason, and the run's summary when there was such a case. Result then
 * walks the finished results once more for the exit code and the marker lines. Both rest on
 * SkippedWithoutReason, so the printed outcome and the exit code follow one rule; Install has to
 * run before the tests, Result after them.
 */
#include "support/SkipReport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace
{
// The first skip message that has text wins. An empty result means that no skip part had any,
// which is how the callers recognise a missing reason.
std::string SkipReason(const ::testing::TestResult& result)
{
    for (int i = 0; i < result.total_part_count(); ++i)
    {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.skipped() && part.message() != nullptr && part.message()[0] != '\0')
            return part.message();
    }
    return std::string();
}

// Cases run side by side: one short append is one write of the whole line.
void AppendToSkipLog(const std::string& line)
{
    const char* path = std::getenv("ZEL_SKIP_LOG");
    if (path == nullptr || path[0] == '\0')
        return;
    // A log that cannot be opened is passed over; the line has already gone to standard output,
    // and the exit code does not depend on the file.
    if (std::FILE* log = std::fopen(path, "a"))
    {
        const std::string text = line + "\n";
        std::fwrite(text.data(), 1, text.size(), log);
        std::fclose(log);
    }
}

// Skipped by GoogleTest itself (its suite's set-up failed) or by a
// GTEST_SKIP() that gave no reason.
bool SkippedWithoutReason(const ::testing::TestInfo& test)
{
    // Cases that a filter left out or that are disabled do not count, as should_run() is false for
    // them.
    return test.should_run() && test.result()->Skipped() && SkipReason(*test.result()).empty();
}

// Reads the results GoogleTest holds at the time of the call, so the count is complete only once
// the cases have ended.
int CountSkippedWithoutReason()
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    int count = 0;
    for (int s = 0; s < unit.total_test_suite_count(); ++s)
    {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t)
            count += SkippedWithoutReason(*suite.GetTestInfo(t)) ? 1 : 0;
    }
    return count;
}

// GoogleTest's own printer, except for the cases skipped without a reason:
// they print as failed, and their run's summary says why.
class Printer : public ::testing::TestEventListener
{
public:
    // Takes ownership of the wrapped printer, which is deleted along with this one.
    explicit Printer(::testing::TestEventListener* inner) : m_Inner(inner) {}

    void OnTestProgramStart(const ::testing::UnitTest& unit) override { m_Inner->OnTestProgramStart(unit); }
    void OnTestIterationStart(const ::testing::UnitTest& unit, int iteration) override
    {
        m_Inner->OnTestIterationStart(unit, iteration);
    }
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest& unit) override
    {
        m_Inner->OnEnvironmentsSetUpStart(unit);
    }
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& unit) override
    {
        m_Inner->OnEnvironmentsSetUpEnd(unit);
    }
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override { m_Inner->OnTestSuiteStart(suite); }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    // GoogleTest's printer prints its suite lines under the older names.
    void OnTestCaseStart(const ::testing::TestCase& suite) override
    {
        m_Inner->OnTestCaseStart(suite);
    }
    void OnTestCaseEnd(const ::testing::TestCase& suite) override
    {
        m_Inner->OnTestCaseEnd(suite);
    }
#endif
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        m_Inner->OnTestStart(test);
    }
    void OnTestDisabled(const ::testing::TestInfo& test) override
    {
        m_Inner->OnTestDisabled(test);
    }
    void OnTestPartResult(const ::testing::TestPartResult& part) override
    {
        m_Inner->OnTestPartResult(part);
    }
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        // The inner printer has shown the start of the case but is not told of its end, or it
        // would print the "[  SKIPPED ]" line that CTest looks for.
        if (!SkippedWithoutReason(test))
        {
            m_Inner->OnTestEnd(test);
            return;
        }
        std::printf("[  FAILED  ] %s.%s: skipped without a reason (a set-up that failed, or GTEST_SKIP() "
                    "without one)\n",
                    test.test_suite_name(), test.name());
        std::fflush(stdout);
    }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override
    {
        m_Inner->OnTestSuiteEnd(suite);
    }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest& unit) override
    {
        m_Inner->OnEnvironmentsTearDownStart(unit);
    }
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& unit) override
    {
        m_Inner->OnEnvironmentsTearDownEnd(unit);
    }
    void OnTestIterationEnd(const ::testing::UnitTest& unit, int iteration) override
    {
        // One silent skip is enough to replace the whole inner summary, its list of failed cases
        // included. With 10 cases to run and 2 of them skipped silently, the line below says "8 of
        // 10 cases ran".
        const int count = CountSkippedWithoutReason();
        if (count == 0)
        {
            m_Inner->OnTestIterationEnd(unit, iteration);
            return;
        }
        // GoogleTest's summary would list these cases as skipped.
        std::printf("[==========] %d of %d cases ran; %d failed, %d skipped without a reason.\n",
                    unit.test_to_run_count() - count, unit.test_to_run_count(), unit.failed_test_count(),
                    count);
        std::printf("[  FAILED  ] the run\n");
        std::fflush(stdout);
    }
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override
    {
        m_Inner->OnTestProgramEnd(unit);
    }

private:
    std::unique_ptr<::testing::TestEventListener> m_Inner;
};
} // namespace

void SkipReport::Install()
{
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener* inner = listeners.Release(listeners.default_result_printer());
    // Null when there is no default printer left to wrap, and then nothing is installed. Release()
    // hands the old printer to the caller and Append() gives the new one to GoogleTest, so each
    // has one owner and is deleted once.
    if (inner != nullptr)
        listeners.Append(new Printer(inner));
}

int SkipReport::Result(int runResult)
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    // Checked first because GoogleTest does not count a skip as a failure: runResult may well be 0
    // here.
    if (CountSkippedWithoutReason() > 0)
        return 1;
    // A failed run ends here, so marker lines and log entries are written only when nothing
    // failed.
    if (runResult != 0)
        return runResult;
    for (int s = 0; s < unit.total_test_suite_count(); ++s)
    {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t)
        {
            const ::testing::TestInfo& test = *suite.GetTestInfo(t);
            // The skips that get past this line have a reason, since the count above was 0.
            if (!test.should_run() || !test.result()->Skipped())
                continue;
            // One line: the reason's line breaks would split it.
            std::string reason = SkipReason(*test.result());
            // Each break becomes one space, so "no\r\ndevice" turns into "no  device" with two.
            for (char& c : reason)
            {
                if (c == '\n' || c == '\r')
                    c = ' ';
            }
            const std::string line = std::string(MARKER) + suite.name() + "." + test.name() + ": " + reason;
            std::cout << line << std::endl;
            AppendToSkipLog(line);
        }
    }
    return 0;
}
