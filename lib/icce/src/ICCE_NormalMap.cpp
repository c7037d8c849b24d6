// Photometric stereo: the normal of every pixel from three images each lit by one light,
// and the factor that brings the pixel's brightness to that of a flat sample.
#include "ICCE_Internal.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <boost/numeric/ublas/exception.hpp>
#include <boost/numeric/ublas/lu.hpp>
#include <boost/numeric/ublas/matrix.hpp>

namespace ublas = boost::numeric::ublas;

namespace
{
const double DEG_TO_RAD = 0.017453292519943295;
const double SQRT2 = 1.4142135623730951;
const uint32_t LIGHTS = 3;
// A pixel whose normal lies (nearly) in the sample plane, or faces away from the lights,
// would get an unbounded factor.
const double MIN_FACTOR = 0.1;
const double MAX_FACTOR = 10.0;

double Bounded(double factor)
{
    if (std::isnan(factor))
        return 1.0;
    return std::min(std::max(factor, MIN_FACTOR), MAX_FACTOR);
}
} // namespace

ICCE_STATUS ICCE_NormalMapCompensationFactor(const NormalMap_Image* imageNormalMapArray,
                                             uint32_t imageNormalMapCount, const double* calIntensityArray,
                                             double* CompensationFactor)
{
    // The library checks sizes only in its debug form: checked here for every build.
    if (imageNormalMapArray == nullptr || imageNormalMapCount != LIGHTS)
        throw ublas::bad_size("three normal-map images needed");
    if (calIntensityArray == nullptr || CompensationFactor == nullptr)
        throw std::invalid_argument("no intensities or no output");
    const uint64_t n = static_cast<uint64_t>(imageNormalMapArray[0].width) * imageNormalMapArray[0].height;
    for (uint32_t m = 0; m < LIGHTS; ++m)
    {
        const NormalMap_Image& image = imageNormalMapArray[m];
        if (static_cast<uint64_t>(image.width) * image.height < n || (image.pixels == nullptr && n > 0))
            throw ublas::bad_size("normal-map image smaller than the first");
    }

    // Columns of L are the light directions; Lt G = It is solved for all pixels at once.
    double light[LIGHTS][3];
    ublas::matrix<double> Lt(LIGHTS, 3);
    for (uint32_t m = 0; m < LIGHTS; ++m)
    {
        const double theta = imageNormalMapArray[m].PolarAngle * DEG_TO_RAD;
        const double phi = imageNormalMapArray[m].AzimuthAngle * DEG_TO_RAD;
        light[m][0] = std::sin(theta) * std::cos(phi);
        light[m][1] = std::sin(theta) * std::sin(phi);
        light[m][2] = std::cos(theta);
        for (int c = 0; c < 3; ++c)
            Lt(m, c) = light[m][c];
    }
    ublas::permutation_matrix<size_t> pm(LIGHTS);
    if (ublas::lu_factorize(Lt, pm) != 0)
        throw ublas::singular();

    ublas::matrix<double> G(3, static_cast<size_t>(n));
    for (uint32_t m = 0; m < LIGHTS; ++m)
    {
        const double* pixels = imageNormalMapArray[m].pixels;
        for (uint64_t k = 0; k < n; ++k)
            G(m, k) = pixels[k];
    }
    ublas::lu_substitute(Lt, pm, G);

    const double sum = calIntensityArray[0] + calIntensityArray[1] + calIntensityArray[2];
    double weight[LIGHTS];
    for (uint32_t m = 0; m < LIGHTS; ++m)
        weight[m] = calIntensityArray[m] / sum;

    for (uint64_t k = 0; k < n; ++k)
    {
        double normal[3] = {0.0, 0.0, 1.0};
        const double g[3] = {G(0, k), G(1, k), G(2, k)};
        const double length = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        if (length > 0.0)
        {
            for (int c = 0; c < 3; ++c)
                normal[c] = g[c] / length;
        }
        const double cosTheta = normal[2];
        double total = 0.0;
        for (uint32_t m = 0; m < LIGHTS; ++m)
        {
            const double facing = normal[0] * light[m][0] + normal[1] * light[m][1] + normal[2] * light[m][2];
            total += facing * cosTheta * weight[m] * SQRT2;
        }
        CompensationFactor[k] = Bounded(1.0 / total);
    }
    return ICCE_OK;
}
