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
// Removes the root and ends the process with the code at once. Task threads
// of the firmware may still be running and logging at this point; ending
// without static destructors keeps them from touching torn-down libraries.
[[noreturn]] void Finish(int code);
} // namespace TempRoot
