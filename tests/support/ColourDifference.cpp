#include "ColourDifference.h"

#include "ColorMath.h"

double ColourDifference::DeltaE2000(const std::array<double, 31>& trial, const std::array<double, 31>& standard)
{
    CIELABCOORD labTrial{};
    CIELABCOORD labStandard{};
    ColorMath_ReflToCIELAB(trial.data(), D65_10, &labTrial);
    ColorMath_ReflToCIELAB(standard.data(), D65_10, &labStandard);
    CIELCHCOORD lchTrial{};
    CIELCHCOORD lchStandard{};
    ColorMath_CIELabToCIELCH(&labTrial, &lchTrial);
    ColorMath_CIELabToCIELCH(&labStandard, &lchStandard);
    CIELCHCOORD weights{};
    weights.L = weights.C = weights.h = 1.0;
    return ColorMath_CalcCIE2000(&labTrial, &labStandard, &lchTrial, &lchStandard, &weights);
}
