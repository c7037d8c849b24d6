/*
 * Computes what three lamps would show of a matte surface whose normals are known. The normals are
 * laid out first, then each lamp's image is the cosine between its direction and the normal, times
 * the albedo.
 */
#include "NormalMapScene.h"

#include <algorithm>
#include <cmath>

namespace SimScenes
{
namespace
{
const double DEG = 3.14159265358979323846 / 180.0;

// A unit vector from angles in degrees; polar 0 gives (0, 0, 1), the instrument axis.
std::array<double, 3> Direction(double polar, double azimuth)
{
    return {std::sin(polar * DEG) * std::cos(azimuth * DEG), std::sin(polar * DEG) * std::sin(azimuth * DEG),
            std::cos(polar * DEG)};
}
} // namespace

NormalMapScene MakeNormalMapScene(uint32_t width, uint32_t height, double polarAngle,
                                  const std::array<double, 3>& azimuths, double tiltDegrees,
                                  double tiltAzimuth, double albedo)
{
    NormalMapScene scene;
    scene.width = width;
    scene.height = height;
    scene.polarAngle = polarAngle;
    scene.azimuths = azimuths;
    const size_t count = static_cast<size_t>(width) * height;
    scene.normals.resize(count);
    const std::array<double, 3> tilted = Direction(tiltDegrees, tiltAzimuth);
    // The half is an integer division: at width 5, columns 0 and 1 are flat and 2 to 4 tilted.
    for (size_t i = 0; i < count; ++i)
        scene.normals[i] = (i % width) < width / 2 ? std::array<double, 3>{0.0, 0.0, 1.0} : tilted;
    for (int m = 0; m < 3; ++m)
    {
        const std::array<double, 3> light = Direction(polarAngle, azimuths[m]);
        scene.intensities[m].resize(count);
        for (size_t i = 0; i < count; ++i)
        {
            const std::array<double, 3>& n = scene.normals[i];
            // Both vectors have length 1, so this is the cosine: 0.5 on the flat half for a lamp
            // at polar 60.
            const double facing = n[0] * light[0] + n[1] * light[1] + n[2] * light[2];
            // A face turned away from the lamp receives nothing.
            scene.intensities[m][i] = albedo * std::max(facing, 0.0);
        }
    }
    return scene;
}
} // namespace SimScenes
