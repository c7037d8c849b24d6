#pragma once

// The firmware's boot run in the test process, on the test's fresh root and
// the simulated board: the same wiring and steps as main, on a TCP port of
// its own. The singletons live for the rest of the process, so a suite boots
// once.

#include <QString>
#include <QStringList>

namespace InProcessBoot
{
// Wires the layers and runs the boot, the step hook (may be null) seeing
// every step's name inside its guard. Returns the steps in the order they ran.
QStringList Run(void (*hook)(const char* name) = nullptr);
// The debug log as written so far.
QString DebugLogText();
} // namespace InProcessBoot
