#pragma once

#include <QString>

// A fresh installation root for one test process, removed at exit unless
// ZEL_KEEP_TEST_ROOT is set.
namespace TempRoot
{
// Creates the root and points ZEL_ROOT at it; called by the test main before
// anything of the firmware reads the environment.
QString Create();
QString Path();
} // namespace TempRoot
