#include "PowerState.h"

#include <atomic>

namespace
{
// Every boot switches to full power before the command transports start.
std::atomic<ePowerMode> g_PowerMode{ePowerModeFull};
} // namespace

ePowerMode PowerState::Current()
{
    return g_PowerMode.load();
}

void PowerState::Set(ePowerMode mode)
{
    g_PowerMode.store(mode);
}
