#pragma once

// What the simulated board's chips hold, read in process: the ground truth a
// suite checks the firmware's work against.

#include "sim/board/chips/SimLamps.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// `count` bytes of the EEPROM image from `first`.
std::vector<uint8_t> EepromBytes(size_t first, size_t count);
// Lamp 1 to 3: its converter's codes, its enable line and its outputs.
SimLampState LampState(int lamp);
