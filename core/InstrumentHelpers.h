#pragma once

// Small helpers of the instrument as a whole.

#include <cstdint>

// Ask the data manager to end the process with the given code.
void ExitProgram(int32_t code);
void QuitProgram();
