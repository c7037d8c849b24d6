#pragma once

// The handler bodies the calibration nouns share: RUN (and GENERATE), DONE?
// and GET RAWFRAME. Each noun file supplies its calibration's instance.

#include "CalRunWords.h"
#include "HandlerDef.h"
#include "base/StatusCodes.h"

#include <functional>

class CalcDataSet;

// Two optional words choose the mask (a factory-only choice below factory
// level: STATUS_BAD_CMD, as an unknown command); the calibration is
// triggered with it and, once started, answered STATUS_OP_PENDING with the
// noun's hints. Arguments left over are refused before anything starts.
SCP CalRun(SCP packet, eCalRunNoun noun, const std::function<void(uint32_t mask)>& trigger);

// The progress byte; no arguments. The progress is taken only once the
// command is known to be right, since a final status is handed out once.
SCP CalDone(SCP packet, const std::function<STATUS_T()>& progress);

// RAWFRAME, a position word or id, an optional index (default -1).
// STATUS_OP_NONE_YET until the calibration has run (or while its results
// name no cube). The frames come from the cube its results name.
SCP CalGetRawFrame(SCP packet, bool calibrationRan, const CalcDataSet& results);
