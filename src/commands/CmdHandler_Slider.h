#pragma once

// The SLIDER commands: where the slider stands, the comparison values behind
// the decision, and the two stored thresholds.

#include "HandlerDef.h"

SCP CmdHandler_SliderGet(SCP packet);
SCP CmdHandler_SliderSet(SCP packet);

// Puts the rows of the SLIDER noun into the command table.
void RegisterSliderCommands();
