#pragma once

// A colour target of the simulated world: patches of known 31-band reflectance spectra
// (400 to 700 nm, percent) with seeded per-pixel noise. Each pixel's region is the
// truth a result is checked against.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace SimScenes
{
constexpr int BANDS = 31;
typedef std::array<double, BANDS> Spectrum;

// Smooth spectra the patches are made of (wavelengths in nm).
Spectrum Flat(double percent);
// `low` below `centre`, rising to `high` above it over about `width`.
Spectrum Step(double low, double high, double centre, double width);
// `base` everywhere plus a Gaussian of height `peak` at `centre`.
Spectrum Bump(double base, double peak, double centre, double width);
Spectrum Sum(const Spectrum& a, const Spectrum& b);
Spectrum Scaled(const Spectrum& s, double factor);

struct Region
{
    std::string name;
    Spectrum spectrum;
    double share; // of the patch's pixels
};

enum class ePatch
{
    White,         // flat 100 %
    Grey50,        // flat 50 %
    Grey18,        // flat 18 %
    Split60_40,    // a red 60 % and a blue 40 %
    FourColours,   // red, green, blue and yellow at 35, 25, 22 and 18 %
    CloseColours,  // two halves about 0.3 dE*ab apart
    SpeckOnGrey,   // a 2 % green speck on a near-neutral grey
    HueAcrossZero, // one pink whose hue lies at 0 degrees, its noise on both sides
};

struct Patch
{
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    double noise = 0.0; // standard deviation of each band, in percent
    std::vector<Region> regions;
    std::vector<int32_t> labels; // region of each pixel, row-major
    std::vector<double> spectra; // BANDS values per pixel, row-major
};

// The patch's regions fill it in order, each a run of whole rows and pixels in row-major
// order; the noise is the same for the same seed.
Patch MakePatch(ePatch which, uint32_t width, uint32_t height, double noise, uint32_t seed);
std::vector<ePatch> AllPatches();
} // namespace SimScenes
