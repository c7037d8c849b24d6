// Uniformity: the largest, over three channels, of the standard deviation divided by a
// power of the mean.
#include "ICCE_Internal.h"

#include <cmath>

namespace
{
// Sums in double so that many small floats do not lose their low digits. An empty vector gives
// 0/0, which is NaN.
double MeanOf(const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v)
        sum += static_cast<double>(x);
    return sum / static_cast<double>(v.size());
}

// The reference to an array of three makes the compiler refuse other sizes. Relative deviations of
// 0.1, 0.3 and 0.2 give 0.3.
float LargestOfThree(const std::vector<float> (&channels)[3])
{
    float largest = 0.0f;
    ICCE_ComputeRelativeStdev(channels[0], largest);
    for (int c = 1; c < 3; ++c)
    {
        float relative = 0.0f;
        ICCE_ComputeRelativeStdev(channels[c], relative);
        if (relative > largest)
            largest = relative;
    }
    return largest;
}
} // namespace

// Divides by the number of values, not by one less: 1 and 3 have mean 2 and squares summing to 2,
// so the result is 1. A single value gives 0.
ICCE_STATUS ICCE_ComputeStdev(const std::vector<float>& v, float& stdev)
{
    const double mean = MeanOf(v);
    double squares = 0.0;
    for (float x : v)
    {
        const double d = static_cast<double>(x) - mean;
        squares += d * d;
    }
    stdev = static_cast<float>(std::sqrt(squares / static_cast<double>(v.size())));
    return ICCE_OK;
}

// With the default exponent of 0.25, a mean of 16 and a deviation of 1 give 1 / 2 = 0.5. The lower
// limit of 0.001 on the power keeps a mean near zero from blowing up the quotient, and it also
// takes over when a negative mean has no real power.
ICCE_STATUS ICCE_ComputeRelativeStdev(const std::vector<float>& v, float& stdevRelative)
{
    const double mean = MeanOf(v);
    double meanPower = std::pow(mean, static_cast<double>(ICCE_Param_Value(ICCE_UniformityExponent)));
    // Also catches a power that is not a number.
    if (!(meanPower > 0.001))
        meanPower = 0.001;
    float stdev = 0.0f;
    ICCE_ComputeStdev(v, stdev);
    stdevRelative = static_cast<float>(static_cast<double>(stdev) / meanPower);
    return ICCE_OK;
}

// Zero pixels are accepted, even with a null pointer, and give NaN with ICCE_OK.
ICCE_STATUS ICCE_GetUniformityRGB(const RGB_Pixel* rgbPixels, uint32_t rgbWidth, uint32_t rgbHeight,
                                  float* uniformity)
{
    const size_t count = static_cast<size_t>(rgbWidth) * rgbHeight;
    if (uniformity == nullptr || (rgbPixels == nullptr && count > 0))
        return ICCE_FAIL;
    // The scale matters because the mean is raised to a power: at exponent 0.25, doubling the
    // channels multiplies the result by 2 to the 0.75. The default divisor of 3500 turns 1750 into
    // 0.5.
    const float divisor = ICCE_Param_Value(ICCE_MonochromeRGBUINT16Divisor);
    std::vector<float> channels[3];
    for (auto& channel : channels)
        channel.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        channels[0].push_back(static_cast<float>(rgbPixels[i].red) / divisor);
        channels[1].push_back(static_cast<float>(rgbPixels[i].green) / divisor);
        channels[2].push_back(static_cast<float>(rgbPixels[i].blue) / divisor);
    }
    *uniformity = LargestOfThree(channels);
    return ICCE_OK;
}

ICCE_STATUS ICCE_GetUniformityRGBImage(RGB_Image rgbImage, float* uniformity)
{
    return ICCE_GetUniformityRGB(rgbImage.pixels, rgbImage.width, rgbImage.height, uniformity);
}

// Takes X, Y and Z as they are, without a divisor, so its figures are not on the same scale as
// those of ICCE_GetUniformityRGB.
ICCE_STATUS ICCE_GetUniformityXYZ(const XYZ_Pixel* xyzPixels, uint32_t xyzWidth, uint32_t xyzHeight,
                                  float* uniformity)
{
    const size_t count = static_cast<size_t>(xyzWidth) * xyzHeight;
    if (uniformity == nullptr || (xyzPixels == nullptr && count > 0))
        return ICCE_FAIL;
    std::vector<float> channels[3];
    for (auto& channel : channels)
        channel.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        channels[0].push_back(static_cast<float>(xyzPixels[i].X));
        channels[1].push_back(static_cast<float>(xyzPixels[i].Y));
        channels[2].push_back(static_cast<float>(xyzPixels[i].Z));
    }
    *uniformity = LargestOfThree(channels);
    return ICCE_OK;
}

ICCE_STATUS ICCE_GetUniformityXYZImage(XYZ_Image xyzImage, float* uniformity)
{
    return ICCE_GetUniformityXYZ(xyzImage.pixels, xyzImage.width, xyzImage.height, uniformity);
}
