#pragma once

// The white, side-sensor and black calibrations completed from the simulated
// factory's cubes in the factory volume: each cube injected into the image
// cube and run through the pipeline in line, then handed to the calibration
// data as its run would. For suites and benchmarks that boot in process and
// measure without walking the calibrations first.

#include "base/StatusCodes.h"

namespace FactoryCalibrations
{
// STATUS_OK with all three valid, else the first failure; the cube is left empty.
STATUS_T Fill();
} // namespace FactoryCalibrations
