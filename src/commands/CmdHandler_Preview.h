#pragma once

// The PREVIEW commands: the live preview's window, scale and exposure, its
// latest frame as raw data, colour data or a bitmap, and streaming on or off.

#include "HandlerDef.h"

SCP CmdHandler_PreviewGet(SCP packet);
SCP CmdHandler_PreviewSet(SCP packet);

// Puts the rows of the PREVIEW noun into the command table.
void RegisterPreviewCommands();
