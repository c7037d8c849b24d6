// Shared helpers of the colour-math sources; not part of the interface.
#ifndef COLORMATHINTERNAL_H
#define COLORMATHINTERNAL_H

#include <cmath>

#include "ColorMath.h"

static const float kPiF = 3.1415927f;
static const double kPi = (double)kPiF; // the library works with the single-precision pi throughout
static const double kRadToDeg = 180.0 / kPi;
static const double kDegToRad = kPi / 180.0;

static inline bool PairInRange(int illumobsnr)
{
    return (unsigned)illumobsnr < (unsigned)eILLUM_OBS_NumOf;
}

// White point of the pair in the set in force; false where the set has none.
static inline bool GetWhite(int illumobsnr, double* Xn, double* Yn, double* Zn)
{
    if (!PairInRange(illumobsnr))
        return false;
    const XYZN_T& w = pXYZN[illumobsnr];
    if (w.YWeightSum <= 0.0f)
        return false;
    *Xn = w.XWeightSum;
    *Yn = w.YWeightSum;
    *Zn = w.ZWeightSum;
    return true;
}

// Inputs holding NaN or infinity are refused like null pointers: integrated as if valid they
// would come back as success with meaningless results.
static inline bool ValuesAreFinite(const double* v, int n)
{
    if (!v)
        return false;
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

static inline bool SpectrumIsFinite(const double* refls)
{
    return ValuesAreFinite(refls, NUM_REFLS);
}

template <typename Record> static inline bool RecordIsFinite(const Record* p)
{
    return p && ValuesAreFinite(p->Coord, (int)(sizeof(p->Coord) / sizeof(p->Coord[0])));
}

static inline bool PairHasWeights(int illumobsnr)
{
    return PairInRange(illumobsnr) && ILLOBS_AVAILABLE[illumobsnr];
}

#endif
