// Test main for the Qt parts: a fresh installation root per process and a
// QCoreApplication on the main thread, as the firmware has.
#include "support/SkipReport.h"
#include "support/TempRoot.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    TempRoot::Create();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    SkipReport::Install();
    TempRoot::Finish(SkipReport::Result(RUN_ALL_TESTS()));
}
