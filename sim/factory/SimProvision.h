#pragma once

// The factory data a unit of the simulated instrument leaves the factory
// with, on an installation root: the simulated factory's cubes and values,
// the plaque's gloss and the wheel's learned home offset (the simulated wheel's true one). The
// slider's references, which the camera calibrations make on the running
// unit, come on top (`zelsim provision`).

#include "SimFactory.h"

#include <QString>

namespace SimProvision
{
constexpr int HOME_OFFSET = 65;

// "<root>/factory/motorpositions.ini" with the learned home offset; an empty text, or what failed.
QString WriteWheelOffset(const QString& root);
// "CAL_PLAQUE_GLOSS" of "factorymanager.ini": the plaque's own gloss, so a
// gloss reading scaled by the white calibration's reads a sample's gloss.
QString WritePlaqueGloss(const QString& root);
// The factory's files (SimFactory::Write), the plaque's gloss and the wheel
// offset into "<root>/factory".
QString WriteFactoryData(const QString& root, const SimFactory::Options& options = SimFactory::Options());
} // namespace SimProvision
