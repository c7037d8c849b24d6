/*
 * Builds test patches whose true spectrum is known for every pixel. RegionsOf composes the spectra
 * from steps and bumps and gives each region its share; MakePatch turns the shares into runs of
 * labels, then writes each pixel's spectrum from its label, with noise added. The labels must
 * therefore be complete before the spectra are filled.
 */
#include "ColourTarget.h"

#include <cmath>
#include <random>

namespace SimScenes
{
namespace
{
// Band 0 is 400 nm and band 30 is 700 nm.
double Wavelength(int band)
{
    return 400.0 + 10.0 * band;
}

// The shares of a patch add up to 1. Their order matters, since a region's index is the label its
// pixels carry.
std::vector<Region> RegionsOf(ePatch which, std::string& name)
{
    const Spectrum red = Step(6.0, 80.0, 600.0, 15.0);
    const Spectrum green = Bump(6.0, 55.0, 530.0, 35.0);
    const Spectrum blue = Bump(5.0, 60.0, 450.0, 30.0);
    const Spectrum yellow = Step(8.0, 85.0, 510.0, 15.0);
    // Reflecting at both ends of the range, a dip in the green: a* > 0 and b* near 0.
    const Spectrum pink = Sum(Step(30.0, 70.0, 600.0, 15.0), Bump(0.0, 13.3, 420.0, 30.0));
    const Spectrum warmGrey = Step(38.0, 41.0, 550.0, 40.0);
    // Scaling a colour's spectrum by 1.1 % moves it about 0.3 dE*ab, mostly in L*.
    const Spectrum teal = Bump(20.0, 25.0, 500.0, 40.0);
    switch (which)
    {
    case ePatch::White:
        name = "white";
        return {{"white", Flat(100.0), 1.0}};
    case ePatch::Grey50:
        name = "grey50";
        return {{"grey50", Flat(50.0), 1.0}};
    case ePatch::Grey18:
        name = "grey18";
        return {{"grey18", Flat(18.0), 1.0}};
    case ePatch::Split60_40:
        name = "split60_40";
        return {{"red", red, 0.6}, {"blue", blue, 0.4}};
    case ePatch::FourColours:
        name = "four";
        return {{"red", red, 0.35}, {"green", green, 0.25}, {"blue", blue, 0.22}, {"yellow", yellow, 0.18}};
    case ePatch::CloseColours:
        name = "close";
        return {{"teal", teal, 0.5}, {"teal+", Scaled(teal, 1.011), 0.5}};
    case ePatch::SpeckOnGrey:
        name = "speck";
        return {{"grey", warmGrey, 0.98}, {"speck", green, 0.02}};
    case ePatch::HueAcrossZero:
        name = "pink";
        return {{"pink", pink, 1.0}};
    }
    return {};
}
} // namespace

Spectrum Flat(double percent)
{
    Spectrum s;
    s.fill(percent);
    return s;
}

Spectrum Step(double low, double high, double centre, double width)
{
    Spectrum s;
    // A logistic curve: at the centre it is halfway between low and high, so the red of 6 to 80 %
    // reads 43 % at 600 nm.
    for (int b = 0; b < BANDS; ++b)
        s[b] = low + (high - low) / (1.0 + std::exp(-(Wavelength(b) - centre) / width));
    return s;
}

Spectrum Bump(double base, double peak, double centre, double width)
{
    Spectrum s;
    for (int b = 0; b < BANDS; ++b)
    {
        // The width is the standard deviation. The green reads 6 + 55 = 61 % at 530 nm and about
        // 39 % one width (35 nm) away.
        const double x = (Wavelength(b) - centre) / width;
        s[b] = base + peak * std::exp(-0.5 * x * x);
    }
    return s;
}

Spectrum Sum(const Spectrum& a, const Spectrum& b)
{
    Spectrum s;
    for (int i = 0; i < BANDS; ++i)
        s[i] = a[i] + b[i];
    return s;
}

Spectrum Scaled(const Spectrum& s, double factor)
{
    Spectrum out;
    for (int i = 0; i < BANDS; ++i)
        out[i] = s[i] * factor;
    return out;
}

Patch MakePatch(ePatch which, uint32_t width, uint32_t height, double noise, uint32_t seed)
{
    Patch patch;
    patch.regions = RegionsOf(which, patch.name);
    patch.width = width;
    patch.height = height;
    patch.noise = noise;
    const size_t count = static_cast<size_t>(width) * height;
    patch.labels.resize(count);
    // Each region a run of pixels in row-major order; the last takes what rounding leaves.
    size_t start = 0;
    // Nine pixels in two halves give lround(4.5) = 5 pixels to the first region and the remaining
    // 4 to the last. The test against count keeps runs that were rounded up inside the labels.
    for (size_t r = 0; r < patch.regions.size(); ++r)
    {
        size_t end = r + 1 == patch.regions.size()
                         ? count
                         : start + static_cast<size_t>(std::lround(patch.regions[r].share * count));
        for (size_t i = start; i < end && i < count; ++i)
            patch.labels[i] = static_cast<int32_t>(r);
        start = end;
    }
    std::mt19937 random(seed);
    // A normal distribution needs a deviation above zero, so 1.0 stands in when there is no noise;
    // nothing is drawn from it then.
    std::normal_distribution<double> gauss(0.0, noise > 0.0 ? noise : 1.0);
    patch.spectra.resize(count * BANDS);
    // Draws go pixel by pixel and band by band; another loop order would give different values for
    // the same seed.
    for (size_t i = 0; i < count; ++i)
    {
        const Spectrum& truth = patch.regions[static_cast<size_t>(patch.labels[i])].spectrum;
        for (int b = 0; b < BANDS; ++b)
            patch.spectra[i * BANDS + b] = truth[b] + (noise > 0.0 ? gauss(random) : 0.0);
    }
    return patch;
}

// A new patch has to be added here as well as to the switch in RegionsOf.
std::vector<ePatch> AllPatches()
{
    return {ePatch::White,       ePatch::Grey50,       ePatch::Grey18,      ePatch::Split60_40,
            ePatch::FourColours, ePatch::CloseColours, ePatch::SpeckOnGrey, ePatch::HueAcrossZero};
}
} // namespace SimScenes
