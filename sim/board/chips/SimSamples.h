#pragma once

// The named samples of the simulated world, reflectance 0 to 1 at 5 nm: the
// 24 patches the measurement is checked on (the 15 CIE test-colour samples,
// then nine shapes), the head's own surfaces and the black trap and white tile.

#include "SimOptics.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace SimSamples
{
constexpr double PLAQUE = 0.88;

// "TCS01" to "TCS15", then "flat5", "flat50", "flat95", "cubic", "ramp",
// "step580", "peak530", "black2", "bluered".
const QStringList& PatchNames();
// A patch, "plaque", "tile" (the white tile) or "trap" (the black trap, ideal: 0).
bool Find(const QString& name, SimOptics::Fine* spectrum);

// A surface's gloss in gloss units (60 degrees): a patch's own, the
// plaque's 80, the tile's, the empty holder's, the trap's 0; a sample the
// world has no name for (a custom spectrum) 50.
double GlossOf(const QString& name);

struct Entry
{
    QString name;
    QString description;
};
// Every name a head scene's "sample" takes, in the order shown to a user: the
// patches, the head's own surfaces, then the samples of several colours.
const std::vector<Entry>& Catalogue();
} // namespace SimSamples
