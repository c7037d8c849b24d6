#pragma once

// The CAMERA commands: the camera manager's settings, sensor registers,
// single frames, the camera calibrations and the focus measurement.

#include "HandlerDef.h"

SCP CmdHandler_CameraCalibrate(SCP packet);
SCP CmdHandler_CameraDone(SCP packet);
SCP CmdHandler_CameraGet(SCP packet);
SCP CmdHandler_CameraMeasure(SCP packet);
SCP CmdHandler_CameraSet(SCP packet);

// Puts the rows of the CAMERA noun into the command table.
void RegisterCameraCommands();
