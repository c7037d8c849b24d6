#include "blackbox/FirmwareProcess.h"
#include "support/TempRoot.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

TEST(FirmwareBoot, BootsLogsAndStopsOnSigterm)
{
    FirmwareProcess fw(TempRoot::Path());
    fw.Start({"-version", "-VERSION"});
    ASSERT_TRUE(fw.WaitForLog("=======================ZEL FW Bootup Complete========================="))
        << fw.LogText().toStdString();

    const QStringList lines = fw.LogText().split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    const QString stamp =
        R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d-\d{4} \d\d:\d\d:\d\d\.\d{3})";
    EXPECT_TRUE(QRegularExpression(
                    "^INFO - " + stamp +
                    " : Unknown : =======================ZEL FW Bootup Started=========================$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(
        QRegularExpression("^INFO - " + stamp + " : Unknown : version: 1_0$").match(lines[1]).hasMatch())
        << lines[1].toStdString();
    EXPECT_FALSE(fw.LogText().contains("failed to start"));

    // The quit path ends the process cleanly, well within its time-out.
    EXPECT_EQ(fw.Terminate(5000), 0);
    // "-version" in any case prints once per occurrence, before the log lines.
    EXPECT_TRUE(fw.StandardOutput().startsWith("\nversion: 1_0\nversion: 1_0"))
        << fw.StandardOutput().toStdString();
}
