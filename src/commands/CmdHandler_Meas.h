#pragma once

// The MEAS commands: start a measurement, poll it, read its results and the
// frames of the image cube; the helpers the recalculation verbs share.

#include "HandlerDef.h"

#include <QString>

#include <cstdint>

class Measure;

// "AUTO" 0, "SIMPLE" 0x10, "SMART" 0x20, "DCE" 0x40; another word throws STATUS_BAD_CMD_ARG.
uint32_t GetMeasModeMask(const QString& mode);
// Triggers the object by command; once it started, DONE? and GET follow it.
void Trigger(Measure* object, uint32_t mask);
// The object the last MEAS RUN (or recalculation) started, else the measurement.
Measure* GetMeasureObjectUsed();

SCP CmdHandler_MeasRun(SCP packet);
SCP CmdHandler_MeasDone(SCP packet);
SCP CmdHandler_MeasGet(SCP packet);
SCP CmdHandler_MeasSet(SCP packet);
SCP CmdHandler_MeasExtract(SCP packet);
// The recalculation on the cube's frames, and the frames injected from a file.
SCP CmdHandler_MeasRecalculate(SCP packet);
SCP CmdHandler_MeasInject(SCP packet);
SCP CmdHandler_MeasInjectedRun(SCP packet);
SCP CmdHandler_MeasInjectedClear(SCP packet);
// Saves the cube to a file; no row of the table reaches it.
SCP CmndHandler_MeasExport(SCP packet);

// Puts the rows of the MEAS noun into the command table.
void RegisterMeasCommands();
