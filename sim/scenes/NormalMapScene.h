#pragma once

// The normal-map scene of the simulated world: a Lambertian sample photographed three
// times, each time lit by one lamp from the given polar angle and azimuth. The left half
// is flat, the right half tilted; every pixel's true normal is kept.

#include <array>
#include <cstdint>
#include <vector>

namespace SimScenes
{
struct NormalMapScene
{
    uint32_t width = 0;
    uint32_t height = 0;
    double polarAngle = 0.0;                        // degrees from the instrument axis
    std::array<double, 3> azimuths{};               // degrees, one per lamp
    std::vector<std::array<double, 3>> normals;     // true unit normal of each pixel
    std::array<std::vector<double>, 3> intensities; // one image per lamp
};

// The tilted half leans `tiltDegrees` towards `tiltAzimuth`; `albedo` scales every image.
NormalMapScene MakeNormalMapScene(uint32_t width, uint32_t height, double polarAngle,
                                  const std::array<double, 3>& azimuths, double tiltDegrees,
                                  double tiltAzimuth, double albedo);
} // namespace SimScenes
