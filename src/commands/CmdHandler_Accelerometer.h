#pragma once

// The ACCELEROMETER command: the orientation, its class and the shake flag.

#include "HandlerDef.h"

SCP CmdHandler_AccelerometerGet(SCP packet);

// The XYZ answer for three orientation values.
QString AccelerometerXyzText(int16_t x, int16_t y, int16_t z);

void RegisterAccelerometerCommands();
