#pragma once

// The instrument's power mode: one word, written only by the power manager's
// mode switch and read directly by whoever needs it (the dispatcher's
// low-power gate among them).

#include "Instrument.h"

namespace PowerState
{
ePowerMode Current();
void Set(ePowerMode mode);
} // namespace PowerState
