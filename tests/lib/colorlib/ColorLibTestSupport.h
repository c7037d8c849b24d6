// Spectra and helpers shared by the colour-math tests.
#ifndef COLORLIBTESTSUPPORT_H
#define COLORLIBTESTSUPPORT_H

#include <array>
#include <cmath>

#include "ColorMath.h"

using Spectrum = std::array<double, NUM_REFLS>;

inline Spectrum Flat(double v)
{
    Spectrum s;
    s.fill(v);
    return s;
}

// A smooth yellowish-green sample with a reflectance edge near 500 nm.
inline Spectrum Greenish()
{
    Spectrum s;
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        const double wl = 400 + 10 * i;
        s[i] = 5.0 + 55.0 / (1.0 + std::exp(-(wl - 500.0) / 12.0)) -
               20.0 / (1.0 + std::exp(-(wl - 610.0) / 15.0));
    }
    return s;
}

// A blue sample with a peak near 450 nm.
inline Spectrum Bluish()
{
    Spectrum s;
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        const double wl = 400 + 10 * i;
        s[i] = 8.0 + 50.0 * std::exp(-(wl - 450.0) * (wl - 450.0) / (2 * 40.0 * 40.0));
    }
    return s;
}

// Restores the weighting-table set in force after a test that switches it.
struct TableSet5Guard
{
    ~TableSet5Guard() { WeightTable_SelectColorTable(COLOR_TABLE_5); }
};

constexpr double kSentinel = 12345.678;

#endif
