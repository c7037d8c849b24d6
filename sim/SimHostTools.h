#pragma once

// Stand-ins for the tools that would change the host ("date", "hwclock",
// "reboot", "flash_erase", "nandwrite", "sync"): each call is recorded as one
// line in "<root>/sim/tools.log" and answered with what the real tool prints.
// "date -s" moves the simulated clock (SimClock). A tool named on a line of
// "<root>/sim/fail-tools" fails (exit code 1) after recording its call.

#include <QString>

class SimHostTools
{
public:
    // Loads the simulated clock and installs the stand-ins into ToolRunner.
    static void Install();
    static QString LogPath();
};
