/*
 * Keeps the process's temporary directory in g_root and makes it known through environment
 * variables.
 */
#include "support/TempRoot.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <memory>

namespace
{
std::unique_ptr<QTemporaryDir> g_root;
}

QString TempRoot::Create()
{
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zel-test-XXXXXX"));
    g_root->setAutoRemove(qEnvironmentVariableIsEmpty("ZEL_KEEP_TEST_ROOT"));
    qputenv("ZEL_ROOT", g_root->path().toUtf8());
    // A platform chosen from outside stands; only an unset or empty one becomes "sim".
    if (qEnvironmentVariableIsEmpty("ZEL_PLATFORM"))
        qputenv("ZEL_PLATFORM", "sim");
    return g_root->path();
}

QString TempRoot::Path()
{
    return g_root ? g_root->path() : QString();
}

void TempRoot::Finish(int code)
{
    // Removed and flushed by hand, because _exit() runs no destructors and flushes no streams.
    g_root.reset();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}
