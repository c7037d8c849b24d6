#pragma once

// The ADC command: converter voltages.

#include "HandlerDef.h"

#include <cstdint>

SCP CmdHandler_AdcGet(SCP packet);

// The optional count of readings to average (default 1), shared with
// TEMPERATURE GET: 0 to 1000, else STATUS_BAD_CMD_ARG, so that no command
// holds the converter (and the heater loop waiting for it) for long.
uint32_t NextArgReadingCount(SCP& packet);

// Each value on a line of its own: a line feed, then the value.
void AppendArgLines(SCP& packet, const double* values, int32_t count, int32_t decimals);

// Puts the rows of the ADC noun into the command table.
void RegisterAdcCommands();
