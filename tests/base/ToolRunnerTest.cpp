#include "base/ToolRunner.h"
#include "base/InstallRoot.h"

#include <gtest/gtest.h>

TEST(ToolRunner, SplitsCommandLinesAsTheToolDoes)
{
    struct Case
    {
        const char* line;
        QStringList words;
    };
    // Three double quotes in a row give one literal quote. Quotes may also close in the middle of
    // a word, so "a b"c is the single word a bc. Shell signs are ordinary characters.
    const Case cases[] = {
        {"date -s \"2026-01-02 03:04:05\"", {"date", "-s", "2026-01-02 03:04:05"}},
        {"hwclock -w", {"hwclock", "-w"}},
        {"ls /opt/zel ", {"ls", "/opt/zel"}},
        {"  a   b  ", {"a", "b"}},
        {"say \"\"\"hi\"\"\"", {"say", "\"hi\""}},
        {"\"a b\"c d", {"a bc", "d"}},
        {"echo $HOME|cat;rm -rf x", {"echo", "$HOME|cat;rm", "-rf", "x"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolRunner::SplitCommandLine(QString::fromUtf8(c.line)), c.words) << c.line;
}

TEST(ToolRunner, HostToolsAreKnownByTheirFileName)
{
    for (const char* tool :
         {"date", "/bin/date", "hwclock", "reboot", "/sbin/reboot", "flash_erase", "nandwrite", "sync"})
        EXPECT_TRUE(ToolRunner::IsHostTool(tool)) << tool;
    // The whole file name must match: dates is not date.
    for (const char* tool : {"echo", "uname", "dates", "ls", ""})
        EXPECT_FALSE(ToolRunner::IsHostTool(tool)) << tool;
}

TEST(ToolRunner, RunsProgramsAndReportsTheirEnd)
{
    ToolResult r = ToolRunner::Run("echo", {"a b", "c"}, 5000);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(r.m_Output, QByteArray("a b c\n"));

    r = ToolRunner::Run("sh", {"-c", "exit 4"}, 5000);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_TRUE(r.m_Finished);
    EXPECT_EQ(r.m_ExitCode, 4);

    r = ToolRunner::Run("no-such-program-zel", {}, 5000);
    EXPECT_FALSE(r.m_Started);
    EXPECT_FALSE(r.Succeeded());

    // The limit of 100 ms passes long before the 30 seconds are over, so the program has started
    // but not finished.
    r = ToolRunner::Run("sleep", {"30"}, 100);
    EXPECT_TRUE(r.m_Started);
    EXPECT_FALSE(r.m_Finished);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_TRUE(
        ToolRunner::FailureText("sleep 30", r).startsWith("sleep 30 completed with value 0, exit code "));
}

TEST(ToolRunner, SimulatedHostToolsNeverRunForReal)
{
    // Stops the test on any other platform, where the call below could run the real sync.
    ASSERT_EQ(InstallRoot::Platform(), InstallRoot::ePlatform::Sim);
    // Without the simulated instrument's stand-ins the tool is refused.
    const ToolResult r = ToolRunner::Run("sync", {}, 5000);
    EXPECT_FALSE(r.m_Started);
    EXPECT_FALSE(r.Succeeded());

    // Registered only after the refusal has been checked, since from here on sync is answered by
    // this function.
    ToolRunner::SetStandIn("sync",
                           [](const QStringList& args)
                           {
                               ToolResult done;
                               done.m_Started = done.m_Finished = true;
                               done.m_ExitCode = 0;
                               done.m_Output = args.join(',').toUtf8();
                               return done;
                           });
    EXPECT_EQ(ToolRunner::Run("/bin/sync", {"x", "y"}, 5000).m_Output, QByteArray("x,y"));
}
