#pragma once

// The colour target's patches as the engine sees them: the noisy spectra of every pixel
// through the colour maths (D65, 10 degrees) to L*C*h, and the truth of each region.

#include "ICCE.h"
#include "lib/colorlib/ColorMath.h"
#include "lib/colorlib/ColorMathPlanes.h"
#include "sim/scenes/ColourTarget.h"

#include <numeric>
#include <vector>

struct SceneImage
{
    SimScenes::Patch patch;
    std::vector<LCH_Pixel> pixels;
    std::vector<int32_t> roi;       // every pixel
    std::vector<CIELABCOORD> truth; // Lab of each region's noiseless spectrum

    LCH_Image Image() { return {patch.width, patch.height, pixels.data()}; }
};

inline CIELABCOORD LabOf(const SimScenes::Spectrum& s)
{
    CIELABCOORD lab{};
    ColorMath_ReflToCIELAB(s.data(), D65_10, &lab);
    return lab;
}

inline SceneImage MakeSceneImage(SimScenes::ePatch which, uint32_t width = 164, uint32_t height = 164,
                                 double noise = 0.3, uint32_t seed = 7)
{
    SceneImage scene;
    scene.patch = SimScenes::MakePatch(which, width, height, noise, seed);
    const size_t count = scene.patch.labels.size();
    std::vector<CIELABCOORD> labs(count);
    ColorMath_ReflsToCIELab(scene.patch.spectra.data(), count, D65_10, labs.data());
    scene.pixels.resize(count);
    for (size_t i = 0; i < count; ++i)
    {
        CIELCHCOORD lch{};
        ColorMath_CIELabToCIELCH(&labs[i], &lch);
        scene.pixels[i] = {lch.L, lch.C, lch.h};
    }
    scene.roi.resize(count);
    std::iota(scene.roi.begin(), scene.roi.end(), 0);
    for (const SimScenes::Region& r : scene.patch.regions)
        scene.truth.push_back(LabOf(r.spectrum));
    return scene;
}

// The mean Lab of pixels, through XYZ as the engine averages them.
inline CIELABCOORD MeanLabOf(const std::vector<LCH_Pixel>& pixels, const int32_t* list, int32_t length)
{
    XYZCOORD sum{};
    for (int32_t i = 0; i < length; ++i)
    {
        CIELCHCOORD lch{};
        lch.L = pixels[list[i]].L;
        lch.C = pixels[list[i]].C;
        lch.h = pixels[list[i]].h;
        XYZCOORD xyz{};
        ColorMath_CIELCHToXYZ(&lch, D65_10, &xyz);
        sum.X += xyz.X;
        sum.Y += xyz.Y;
        sum.Z += xyz.Z;
    }
    XYZCOORD mean{};
    mean.X = sum.X / length;
    mean.Y = sum.Y / length;
    mean.Z = sum.Z / length;
    CIELABCOORD lab{};
    ColorMath_XYZToCIELab(&mean, D65_10, &lab);
    return lab;
}

inline double DeltaE(const CIELABCOORD& a, const CIELABCOORD& b)
{
    double dE = -1.0;
    ColorMath_LabToDElab(&a, &b, &dE);
    return dE;
}
