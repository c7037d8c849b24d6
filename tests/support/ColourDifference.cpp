/*
 * Reduces reflectance curves to L*a*b* and passes the pair to the colour-math library's CIE2000
 * function, so both overloads share one calculation.
 */
#include "ColourDifference.h"

double ColourDifference::DeltaE2000(const std::array<double, 31>& trial,
                                    const std::array<double, 31>& standard)
{
    return DeltaE2000(Lab(trial), Lab(standard));
}

double ColourDifference::DeltaE2000(const CIELABCOORD& trial, const CIELABCOORD& standard)
{
    // The library is given pointers to these copies, not to the caller's const values.
    CIELABCOORD labTrial = trial;
    CIELABCOORD labStandard = standard;
    CIELCHCOORD lchTrial{};
    CIELCHCOORD lchStandard{};
    ColorMath_CIELabToCIELCH(&labTrial, &lchTrial);
    ColorMath_CIELabToCIELCH(&labStandard, &lchStandard);
    CIELCHCOORD weights{};
    // Equal weights favour none of the three components.
    weights.L = weights.C = weights.h = 1.0;
    return ColorMath_CalcCIE2000(&labTrial, &labStandard, &lchTrial, &lchStandard, &weights);
}

CIELABCOORD ColourDifference::Lab(const std::array<double, 31>& curve)
{
    CIELABCOORD lab{};
    ColorMath_ReflToCIELAB(curve.data(), D65_10, &lab);
    return lab;
}
