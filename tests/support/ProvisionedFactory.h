#pragma once

// The factory cubes of a calibrated unit for a provisioned root, made by the
// simulated factory from the simulated world (about 235 MB: only the suites
// that calibrate or measure ask for them).

#include "sim/board/chips/SimOptics.h"

#include <QString>

namespace ProvisionedRoot
{
// Into "<root>/factory"; a failure fails the test.
void WriteFactoryCubes(const QString& root, const SimOptics::Knobs& knobs = SimOptics::Knobs());
// Only the two reflectance cubes, the filters' centres, the linearity table and
// the plaque's gloss: the raw cubes are what a unit's master calibrations make.
void WriteReflectanceCubes(const QString& root, const SimOptics::Knobs& knobs = SimOptics::Knobs());
} // namespace ProvisionedRoot
