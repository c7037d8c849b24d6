// Test main for the Qt parts: a fresh installation root per process and a
// QCoreApplication on the main thread, as the firmware has.
#include "support/CaseProcesses.h"
#include "support/SkipReport.h"
#include "support/TempRoot.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const std::vector<std::string> commandLine = CaseProcesses::CommandLine(argc, argv);
    TempRoot::Create();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    SkipReport::Install();
    int code = 0;
    if (CaseProcesses::RunEach(commandLine, code))
        TempRoot::Finish(code);
    TempRoot::Finish(SkipReport::Result(RUN_ALL_TESTS()));
}
