#pragma once

// CIEDE2000 between two 31-band reflectance curves (percent, 400 to 700 nm),
// D65 and the 10 degree observer, through the colour-math library.

#include "ColorMath.h"

#include <array>

namespace ColourDifference
{
double DeltaE2000(const std::array<double, 31>& trial, const std::array<double, 31>& standard);
// The same between two colours given in L*a*b*.
double DeltaE2000(const CIELABCOORD& trial, const CIELABCOORD& standard);
// A curve's L*a*b* (D65, 10 degrees).
CIELABCOORD Lab(const std::array<double, 31>& curve);
} // namespace ColourDifference
