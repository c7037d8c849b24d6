#pragma once

#include <QString>

// Where the instrument keeps its files and which device back end it runs on.
// Both are read from the environment once, on first use, and never change.
namespace InstallRoot
{
enum class ePlatform
{
    Linux, // the board's own kernel interfaces
    Sim,   // the simulated instrument
};

// ZEL_ROOT, default "/opt/zel"; never ends with '/'.
QString Path();
// Path() joined with a relative path.
QString PathOf(const QString& relative);
// ZEL_PLATFORM ("sim" or "linux"); without it, sim on a host without the board's devices.
ePlatform Platform();
QString PlatformName();
} // namespace InstallRoot
