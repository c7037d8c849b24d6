// Whiteness, tint, yellowness, opacity, strength, metamerism, grey scale, gloss and brightness.
#include <cmath>
#include <cstring>

#include "ColorMath.h"
#include "ColorMathInternal.h"

// Turns reflectance spectra and tristimulus values into single-number colour indices for
// whiteness, yellowness, opacity, strength, metamerism, fastness and gloss. The typical path
// checks the arguments, converts the spectra to XYZ, Yxy or Lab for the requested
// illuminant/observer pair, then applies a closed formula and returns 1. A return of 0 means no
// usable result, although some functions still write a placeholder such as -999 or 0 to the
// output. Spectra hold one percent value per band, with index i standing for 400 + 10 * i nm. The
// strength search is the iterative exception: it rescales the sample repeatedly through
// ColorMathHelper_ColorAtEquivStrength, which works in file-level arrays.
const float asISOR457_Filter[NUM_REFLS] = {0.002453944f,
                                           0.01486592f,
                                           0.0393698f,
                                           0.07422291f,
                                           0.1228039f,
                                           0.1757237f,
                                           0.2110392f,
                                           0.1872822f,
                                           0.1134149f,
                                           0.04491784f,
                                           0.01269649f,
                                           0.00120919f,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0};

// Weights for the first 13 bands, 400 to 520 nm. They add up to 99.999, which is why
// ColorMath_ReflToBrightness divides its sum by 100.
static const float kBrightnessWeights[13] = {0.225f,  1.490f,  3.923f, 7.451f, 12.333f, 17.591f, 21.028f,
                                             18.665f, 11.402f, 4.569f, 1.264f, 0.062f,  -0.004f};

// ---------------------------------------------------------------- whiteness

// White chromaticity of the pairs the ASTM E313 whiteness index is defined for.
static bool E313WhiteChromaticity(int illumobsnr, float* xn, float* yn)
{
    switch (illumobsnr)
    {
    case C_2:
        *xn = 0.3101f, *yn = 0.3161f;
        return true;
    case C_10:
        *xn = 0.3104f, *yn = 0.3191f;
        return true;
    case D50_2:
        *xn = 0.3457f, *yn = 0.3585f;
        return true;
    case D50_10:
        *xn = 0.3477f, *yn = 0.3595f;
        return true;
    case D65_2:
        *xn = 0.3127f, *yn = 0.3290f;
        return true;
    case D65_10:
        *xn = 0.3138f, *yn = 0.3310f;
        return true;
    default:
        // The outputs stay unset here, so callers must test the result before reading them.
        return false;
    }
}

// Two kinds of failure look different to the caller: bad arguments return 0 and leave *pWhite
// alone, while an unsupported pair or a sample outside the valid range returns 0 with -999 in
// *pWhite.
bool_t ColorMath_CIEYxyToWhiteE313_98(const CIEYXYCOORD* pYxy, int illumobsnr, double* pWhite)
{
    if (!RecordIsFinite(pYxy) || !pWhite || !PairInRange(illumobsnr))
        return 0;
    float xn, yn;
    if (!E313WhiteChromaticity(illumobsnr, &xn, &yn))
    {
        *pWhite = -999.0;
        return 0;
    }
    const double Y = pYxy->Y;
    // A sample with the white's own chromaticity scores exactly its Y. Lower x or y than the white
    // raises the index, so a bluish sample scores above its Y and a yellowish one below it.
    const double wi = Y + 800.0 * (xn - pYxy->x) + 1700.0 * (yn - pYxy->y);
    // The index is only valid for samples inside its range of whites.
    if (!(wi > 40.0 && wi < 5.0 * Y - 280.0))
    {
        *pWhite = -999.0;
        return 0;
    }
    *pWhite = wi;
    return 1;
}

// Shares the 98 calculation, so both names give the same values, the same range limits and the
// same -999 placeholder.
bool_t ColorMath_CIEYxyToWhiteE313_05(const CIEYXYCOORD* pYxy, int illumobsnr, double* pWhite)
{
    return ColorMath_CIEYxyToWhiteE313_98(pYxy, illumobsnr, pWhite);
}

bool_t ColorMath_XYZtoWhiteE313_98(const XYZCOORD* pXYZ, int illumobsnr, double* pWhite)
{
    if (!RecordIsFinite(pXYZ) || !pWhite)
        return 0;
    CIEYXYCOORD yxy;
    // Tested apart from the conversion below so that an out-of-range pair leaves *pWhite
    // untouched, whereas a failed conversion writes -999.
    if (!PairInRange(illumobsnr))
        return 0;
    if (!ColorMath_XYZToCIEYxy(pXYZ, illumobsnr, &yxy))
    {
        *pWhite = -999.0;
        return 0;
    }
    return ColorMath_CIEYxyToWhiteE313_98(&yxy, illumobsnr, pWhite);
}

// Converts the spectrum to Yxy and leaves the choice of white and the range test to
// ColorMath_CIEYxyToWhiteE313_98, so the limits are kept in one place.
bool_t ColorMath_ReflToWhiteE313_98(const double* pRefl, int illumobsnr, double* pWhite)
{
    CIEYXYCOORD yxy;
    if (!SpectrumIsFinite(pRefl) || !pWhite || !PairInRange(illumobsnr))
        return 0;
    if (!ColorMath_ReflToCIEYxy(pRefl, illumobsnr, &yxy))
    {
        *pWhite = -999.0;
        return 0;
    }
    return ColorMath_CIEYxyToWhiteE313_98(&yxy, illumobsnr, pWhite);
}

bool_t ColorMath_ReflToWhiteE313_05(const double* pRefl, int illumobsnr, double* pWhite)
{
    return ColorMath_ReflToWhiteE313_98(pRefl, illumobsnr, pWhite);
}

// Scales both Z and Y by the white point, so a sample equal to the white gives 400 - 300 = 100.
// Once the arguments pass, *pWhite is set to 0, and that is what remains if the XYZ conversion
// fails.
bool_t ColorMath_ReflToWhiteE313_73KVR(const double* pRefl, int illumobsnr, double* pWhite)
{
    double Xn, Yn, Zn;
    if (!SpectrumIsFinite(pRefl) || !pWhite || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    *pWhite = 0.0;
    XYZCOORD s;
    if (!ColorMath_ReflToXYZ(pRefl, illumobsnr, &s))
        return 0;
    *pWhite = 400.0 * s.Z / Zn - 300.0 * s.Y / Yn;
    return 1;
}

// Only Z is divided by the white here; Y enters directly and so has to be on the 0 to 100 scale.
// With Z equal to n.Z and Y = 100 the result is 400 - 300 = 100.
bool_t ColorMath_ReflToWhiteE313_Kellwick(const double* pRefl, int illumobsnr, double* pWhite)
{
    XYZCOORD s, n;
    if (!SpectrumIsFinite(pRefl) || !pWhite || !ColorMath_ReflToXYZ(pRefl, illumobsnr, &s) ||
        !ColorMathHelper_GetNormValence(illumobsnr, &n))
        return 0;
    *pWhite = 400.0 * s.Z / n.Z - 3.0 * s.Y;
    return 1;
}

// For equal Rx, Ry and Rz the bracket vanishes and the index is simply Ry.
bool_t ColorMath_ReflToWhiteBerger(const double* pRefl, int illumobsnr, double* pWhite)
{
    RXRYRZCOORD r;
    if (!SpectrumIsFinite(pRefl) || !pWhite || !ColorMath_ReflToRxRyRz(pRefl, illumobsnr, &r))
        return 0;
    *pWhite = r.Ry + 3.0 * (r.Rz - r.Rx);
    return 1;
}

bool_t ColorMath_ReflToWhiteBergerKVR(const double* pRefl, int illumobsnr, double* pWhite)
{
    double Xn, Yn, Zn;
    if (!SpectrumIsFinite(pRefl) || !pWhite || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    *pWhite = 0.0;
    XYZCOORD s;
    if (!ColorMath_ReflToXYZ(pRefl, illumobsnr, &s))
        return 0;
    const double Rz = 100.0 * s.Z / Zn;
    // The same share of Z is taken from X in the sample and in the white, so a sample equal to the
    // white gives Rx = 100 and the difference Rz - Rx is 0. Changing the factor in only one place
    // would shift every neutral sample.
    const double Rx = 100.0 * (s.X - 0.1675 * s.Z) / (Xn - 0.1675 * Zn);
    *pWhite = s.Y + 3.0 * (Rz - Rx);
    return 1;
}

// The fixed factor on Z replaces a white-point lookup, so the formula holds for C_2 alone. Other
// pairs return 0 and *pWhite is not written.
bool_t ColorMath_ReflToWhiteTaubeKVR(const double* pRefl, int illumobsnr, double* pWhite)
{
    XYZCOORD s;
    if (!SpectrumIsFinite(pRefl) || !pWhite || illumobsnr != C_2 ||
        !ColorMath_ReflToXYZ(pRefl, illumobsnr, &s))
        return 0;
    *pWhite = 3.388 * s.Z - 3.0 * s.Y;
    return 1;
}

// Weighted mean over the bands, with no illuminant involved. The filter weights add up to 1, so a
// flat spectrum of 80 gives 80; only the first 12 bands, 400 to 510 nm, have a weight other than
// 0.
bool_t ColorMath_ReflToWhiteISO_R457(const double* pRefl, double* pWhite)
{
    if (!SpectrumIsFinite(pRefl) || !pWhite)
        return 0;
    double sum = 0.0;
    for (int i = 0; i < NUM_REFLS; ++i)
        sum += asISOR457_Filter[i] * pRefl[i];
    *pWhite = sum;
    return 1;
}

// Hunter Lab of the maker's quality-control software: the sample is divided by the C_2
// white point before the Hunter conversion divides it again.
static bool HunterKVR(const double* pRefl, CIELABCOORD* lab)
{
    double Xn, Yn, Zn;
    XYZCOORD s;
    if (!GetWhite(C_2, &Xn, &Yn, &Zn) || !ColorMath_ReflToXYZ(pRefl, C_2, &s))
        return false;
    // A sample equal to the white becomes 1, 1, 1 here rather than values near 100. Both indices
    // built on HunterKVR depend on this scale.
    const XYZCOORD rel = {{s.X / Xn, s.Y / Yn, s.Z / Zn}};
    return ColorMath_XYZToHunterLab(&rel, C_2, lab) != 0;
}

// The pair argument serves only as a check, since HunterKVR works with C_2 throughout. With b = 0
// the result is L.
bool_t ColorMath_ReflToWhiteHunterKVR(const double* pRefl, int illumobsnr, double* pWhite)
{
    CIELABCOORD lab;
    if (!SpectrumIsFinite(pRefl) || !pWhite || illumobsnr != C_2 || !HunterKVR(pRefl, &lab))
        return 0;
    *pWhite = lab.L - 3.0 * lab.b;
    return 1;
}

// Uses the ordinary Hunter conversion for the requested pair; ColorMath_ReflToWhiteStensbyKVR
// applies the same final formula to the HunterKVR values, so the two results are on different
// scales.
bool_t ColorMath_ReflToWhiteStensby(const double* pRefl, int illumobsnr, double* pWhite)
{
    XYZCOORD s;
    CIELABCOORD lab;
    if (!SpectrumIsFinite(pRefl) || !pWhite || !ColorMath_ReflToXYZ(pRefl, illumobsnr, &s) ||
        !ColorMath_XYZToHunterLab(&s, illumobsnr, &lab))
        return 0;
    *pWhite = lab.L + 3.0 * lab.a - 3.0 * lab.b;
    return 1;
}

bool_t ColorMath_ReflToWhiteStensbyKVR(const double* pRefl, int illumobsnr, double* pWhite)
{
    CIELABCOORD lab;
    if (!SpectrumIsFinite(pRefl) || !pWhite || illumobsnr != C_2 || !HunterKVR(pRefl, &lab))
        return 0;
    *pWhite = lab.L + 3.0 * lab.a - 3.0 * lab.b;
    return 1;
}

// The coefficients belong to D65_10, so other pairs are refused. Whiteness and Tint are both
// linear in the chromaticity: Y = 100, x = 0.3138, y = 0.3310 gives a whiteness of about 99.9 and
// a tint of about 0.8.
bool_t ColorMath_ReflToWhiteGanzGriessner(const double* pRefl, int illumobsnr, LPGANZ pGanz)
{
    CIEYXYCOORD yxy;
    if (!SpectrumIsFinite(pRefl) || !pGanz || illumobsnr != D65_10 ||
        !ColorMath_ReflToCIEYxy(pRefl, illumobsnr, &yxy))
        return 0;
    pGanz->Whiteness = yxy.Y - 1868.322 * yxy.x - 3695.690 * yxy.y + 1809.441;
    pGanz->Tint = -937.588 * yxy.x + 826.697 * yxy.y + 21.352;
    return 1;
}

// Measures how far the sample lies from the white in x and y, so a sample with the white's
// chromaticity gives 0. The white is derived from the norm valence through the same Yxy conversion
// as the sample, not from the rounded table used for whiteness.
bool_t ColorMath_ReflToCIETintYellow(const double* pRefl, int illumobsnr, double* pTint)
{
    if (!SpectrumIsFinite(pRefl) || !pTint || (illumobsnr != D65_2 && illumobsnr != D65_10))
        return 0;
    XYZCOORD n;
    CIEYXYCOORD s, w;
    if (!ColorMathHelper_GetNormValence(illumobsnr, &n) || !ColorMath_XYZToCIEYxy(&n, illumobsnr, &w) ||
        !ColorMath_ReflToCIEYxy(pRefl, illumobsnr, &s))
        return 0;
    // The x weight depends on the observer: an x that is 0.001 below the white adds 1.0 for D65_2
    // but 0.9 for D65_10.
    const double k = illumobsnr == D65_2 ? 1000.0 : 900.0;
    *pTint = k * (w.x - s.x) - 650.0 * (w.y - s.y);
    return 1;
}

// ---------------------------------------------------------------- yellowness
// A black sample (Y = 0) has no yellowness: 0, as the E313 index defines it, rather than a
// division by zero.

bool_t ColorMath_ReflToYellowE313_73KVR(const double* pRefl, int illumobsnr, double* pYellow)
{
    XYZCOORD s;
    if (!SpectrumIsFinite(pRefl) || !pYellow || !ColorMath_ReflToXYZ(pRefl, illumobsnr, &s))
        return 0;
    *pYellow = s.Y == 0.0 ? 0.0 : 100.0 * (1.0 - 0.847 * s.Z / s.Y);
    return 1;
}

// Z is first rescaled to 100 at the white, so Y = 100 with Z = n.Z gives 100 * (1 - 1) = 0.
bool_t ColorMath_ReflToYellowE313_Kellwick(const double* pRefl, int illumobsnr, double* pYellow)
{
    XYZCOORD s, n;
    if (!SpectrumIsFinite(pRefl) || !pYellow || !ColorMath_ReflToXYZ(pRefl, illumobsnr, &s) ||
        !ColorMathHelper_GetNormValence(illumobsnr, &n))
        return 0;
    *pYellow = s.Y == 0.0 ? 0.0 : 100.0 * (1.0 - 100.0 * s.Z / (s.Y * n.Z));
    return 1;
}

bool_t ColorMath_ReflToYellowD1925(const double* pRefl, int illumobsnr, double* pYellow)
{
    RXRYRZCOORD r;
    if (!SpectrumIsFinite(pRefl) || !pYellow || !ColorMath_ReflToRxRyRz(pRefl, illumobsnr, &r))
        return 0;
    *pYellow = r.Ry == 0.0 ? 0.0 : 100.0 * (r.Rx - r.Rz) / r.Ry;
    return 1;
}

// Supplies the X and Z factors shared by the D1925 and E313 yellowness formulas. withC10 exists
// because the E313 callers accept C_10 while the D1925 caller does not; on false the outputs stay
// unset.
static bool YellownessCoefficients(int illumobsnr, bool withC10, float* cx, float* cz)
{
    switch (illumobsnr)
    {
    case C_2:
        *cx = 1.2769f, *cz = 1.0592f;
        return true;
    case C_10:
        if (!withC10)
            return false;
        *cx = 1.2871f, *cz = 1.0781f;
        return true;
    case D65_2:
        *cx = 1.2985f, *cz = 1.1335f;
        return true;
    case D65_10:
        *cx = 1.3013f, *cz = 1.1498f;
        return true;
    default:
        return false;
    }
}

bool_t ColorMath_ReflToYellowD1925KVR(const double* pRefl, int illumobsnr, double* pYellow)
{
    if (!SpectrumIsFinite(pRefl) || !pYellow || !PairInRange(illumobsnr))
        return 0;
    float cx, cz;
    // Here an unsupported pair leaves 0 in *pYellow, not the -999 of the E313 functions. That 0
    // equals the valid result for a black sample, so the return value must be checked.
    if (!YellownessCoefficients(illumobsnr, false, &cx, &cz))
    {
        *pYellow = 0.0;
        return 0;
    }
    XYZCOORD s;
    if (!ColorMath_ReflToXYZ(pRefl, illumobsnr, &s))
        return 0;
    *pYellow = s.Y == 0.0 ? 0.0 : 100.0 * (cx * s.X - cz * s.Z) / s.Y;
    return 1;
}

// The difference of weighted X and Z is taken relative to Y, so scaling all three by the same
// factor leaves the index unchanged.
bool_t ColorMath_XYZtoYellowE313_98(const XYZCOORD* pXYZ, int illumobsnr, double* pYellow)
{
    if (!RecordIsFinite(pXYZ) || !pYellow || !PairInRange(illumobsnr))
        return 0;
    float cx, cz;
    if (!YellownessCoefficients(illumobsnr, true, &cx, &cz))
    {
        *pYellow = -999.0;
        return 0;
    }
    *pYellow = pXYZ->Y == 0.0 ? 0.0 : 100.0 * (cx * pXYZ->X - cz * pXYZ->Z) / pXYZ->Y;
    return 1;
}

bool_t ColorMath_ReflToYellowE313_98(const double* pRefl, int illumobsnr, double* pYellow)
{
    if (!SpectrumIsFinite(pRefl) || !pYellow || !PairInRange(illumobsnr))
        return 0;
    float cx, cz;
    XYZCOORD s;
    // The coefficients are looked up only to learn whether the pair is supported, so that -999 is
    // written before any conversion is tried. ColorMath_XYZtoYellowE313_98 fetches them again for
    // the calculation.
    if (!YellownessCoefficients(illumobsnr, true, &cx, &cz))
    {
        *pYellow = -999.0;
        return 0;
    }
    if (!ColorMath_ReflToXYZ(pRefl, illumobsnr, &s))
        return 0;
    return ColorMath_XYZtoYellowE313_98(&s, illumobsnr, pYellow);
}

// ---------------------------------------------------------------- opacity and hiding

bool_t ColorMath_ReflToOpacity(const double* pafCOBRefls, const double* pafCOWRefls, int illumobsnr,
                               double* pfOpacity)
{
    // Contrast ratio of the Y over black to the Y over white: 45 over black and 50 over white give
    // 90.
    XYZCOORD b, w;
    if (!SpectrumIsFinite(pafCOBRefls) || !SpectrumIsFinite(pafCOWRefls) || !pfOpacity ||
        !ColorMath_ReflToXYZ(pafCOBRefls, illumobsnr, &b) ||
        !ColorMath_ReflToXYZ(pafCOWRefls, illumobsnr, &w))
        return 0;
    // Stands in for a zero divisor. If both Y values are 0 the result is 0; if only the one over
    // white is 0, the huge quotient is cut to 1000 below.
    const double yw = w.Y == 0.0 ? 0.00001 : w.Y;
    double o = b.Y / yw * 100.0;
    if (o < 0.0)
        o = 0.0;
    if (o > 1000.0)
        o = 1000.0;
    *pfOpacity = o;
    return 1;
}

// Replaces only an exact zero, so that a denominator cannot be 0. Small values of either sign pass
// through unchanged.
static inline double NonZero(double v)
{
    return v == 0.0 ? 0.00001 : v;
}

// Predicts, band by band, the reflectance of a layer thick enough to hide its backing. Measured
// values are corrected for surface reflection with k1 and k2, the Kubelka-Munk equations give the
// limit for infinite thickness, and the surface correction is then put back. Results are kept
// within 0 to 200.
bool_t ColorMath_ReflToFullColorAtHide(const double* pafWhiteRefls, const double* pafCOWRefls,
                                       const double* pafCOBRefls, double fk1, double fk2, double* pafCAHRefls)
{
    if (!SpectrumIsFinite(pafWhiteRefls) || !SpectrumIsFinite(pafCOWRefls) ||
        !SpectrumIsFinite(pafCOBRefls) || !pafCAHRefls)
        return 0;
    const double k1 = fk1, k2 = fk2, q = 1.0 - k1 - k2;
    double out[NUM_REFLS];
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        // Works on fractions, not percent: 40 becomes 0.4. The floor keeps black bands above 0,
        // and with k1 = k2 = 0 the correction changes nothing.
        auto corrected = [&](double r)
        {
            r /= 100.0;
            if (r < 0.00001)
                r = 0.00001;
            return (r - k1) / NonZero(q + k2 * r);
        };
        const double Rg = corrected(pafWhiteRefls[i]);
        const double Rw = corrected(pafCOWRefls[i]);
        const double R0 = corrected(pafCOBRefls[i]);
        // When the layer already hides, R0 and Rw are the same value R, a becomes (1/R + R) / 2
        // and rinf comes back as R. With k1 = k2 = 0 and backing 80, over white 50 and over black
        // 40, a is about 1.344 and the result about 44.6.
        double a = ((R0 - Rw + Rg) / NonZero(R0 * Rg) + Rw) / 2.0;
        // Holds a above 1, so the square root has a positive argument and rinf stays below 1.
        if (a < 1.00001)
            a = 1.00001;
        const double rinf = a - sqrtf((float)(a * a - 1.0));
        // Inverse of the corrected lambda, with numerator and denominator both divided by rinf.
        // Any change to the k1/k2 formula must be made in both places.
        double r = 100.0 * (k1 / rinf + q) / NonZero(1.0 / rinf - k2);
        if (r < 0.0)
            r = 0.0;
        if (r > 200.0)
            r = 200.0;
        out[i] = r;
    }
    // Copied only after all bands are done, so the output may be the same array as one of the
    // inputs.
    memcpy(pafCAHRefls, out, sizeof(out));
    return 1;
}

// ---------------------------------------------------------------- strength

static double KOverS(double r)
{
    const double f = r / 100.0;
    // Catches 0 and negative values as well as near-black ones. The constant lies close to what
    // the formula yields at the threshold, so there is no noticeable jump.
    if (f < 0.0001f)
        return 4998.99996034603;
    const float d = (float)(1.0 - f);
    return (double)(d * d) / (2.0 * f);
}

// 100 x sample / standard, 100 for two zero values, at most 1000.
static double StrengthRatio(double ksSample, double ksStd)
{
    if (ksStd == 0.0)
        return ksSample == 0.0 ? 100.0 : 1000.0;
    double s = 100.0 * ksSample / ksStd;
    return s > 1000.0 ? 1000.0 : s;
}

// Sums K/S over the whole spectrum before dividing, so strongly absorbing bands dominate the
// result; it is not a mean of the ratios per band.
bool_t ColorMath_ReflToStrengthApt(const double* pfStdRefls, const double* pfSampleRefls,
                                   double* pfApparentStr)
{
    if (!SpectrumIsFinite(pfStdRefls) || !SpectrumIsFinite(pfSampleRefls) || !pfApparentStr)
        return 0;
    double smp = 0.0, std = 0.0;
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        smp += KOverS(pfSampleRefls[i]);
        std += KOverS(pfStdRefls[i]);
    }
    *pfApparentStr = StrengthRatio(smp, std);
    return 1;
}

// Strength from one pair of percent values instead of a whole spectrum. Two practically black
// values count as equal.
static double SingleValueStrength(double smp, double std)
{
    if (smp < 0.0001 && std < 0.0001)
        return 100.0;
    return StrengthRatio(KOverS(smp), KOverS(std));
}

// *piWaveLength is both input and output. 0 or 400 asks for a search for the standard's absorption
// maximum; other values choose the band directly. On success it receives the wavelength used, so
// it must be reset to 0 before a new search.
bool_t ColorMath_ReflToStrengthChr(const double* pfStdRefls, const double* pfSampleRefls, double* pfChromStr,
                                   int* piWaveLength)
{
    if (!SpectrumIsFinite(pfStdRefls) || !SpectrumIsFinite(pfSampleRefls) || !pfChromStr || !piWaveLength)
        return 0;
    int band;
    if (*piWaveLength == 0 || *piWaveLength == 400)
    {
        // The search covers bands 1 to 29, 410 to 690 nm, and leaves out both ends of the
        // spectrum. The strict comparison keeps the shorter wavelength on a tie.
        band = 1;
        for (int i = 2; i <= 29; ++i)
            if (pfStdRefls[i] < pfStdRefls[band])
                band = i;
    }
    else
    {
        // Integer division rounds down to a band: 550 and 555 both give 15, and 550 is reported
        // back. Values below 400 or above 709 fall outside 0 to 30 and are refused.
        band = *piWaveLength / 10 - 40;
        if (band < 0 || band > 30)
            return 0;
    }
    *pfChromStr = SingleValueStrength(pfSampleRefls[band], pfStdRefls[band]);
    *piWaveLength = 400 + 10 * band;
    return 1;
}

bool_t ColorMath_ReflToStrengthTri(const double* pfStdRefls, const double* pfSampleRefls, double* pfTristStr)
{
    XYZCOORD s, t;
    if (!SpectrumIsFinite(pfStdRefls) || !SpectrumIsFinite(pfSampleRefls) || !pfTristStr ||
        !ColorMath_ReflToXYZ(pfStdRefls, D65_10, &s) || !ColorMath_ReflToXYZ(pfSampleRefls, D65_10, &t))
        return 0;
    // Picks the smallest tristimulus value of the standard, where it absorbs most, and compares
    // the sample on that same one. X = 20, Y = 15, Z = 30 selects index 1; on a tie the earlier
    // one stays.
    int k = 0;
    if (s.Y < s.Coord[k])
        k = 1;
    if (s.Z < s.Coord[k])
        k = 2;
    *pfTristStr = SingleValueStrength(t.Coord[k], s.Coord[k]);
    return 1;
}

// Working arrays of ColorMathHelper_ColorAtEquivStrength. Each successful call overwrites all
// three and hands the caller a copy of the last.
static double fKS[NUM_REFLS], fKSAdjusted[NUM_REFLS], fRAdjusted[NUM_REFLS];

// Brings a sample of the given strength to strength 100 by scaling its K/S by 100 / strength and
// converting back to reflectance. A strength below 100 therefore darkens the result: a band at 50
// has K/S 0.25, strength 50 doubles it to 0.5, and the band becomes about 38.2. Zero or negative
// strengths are refused because of the division.
bool_t ColorMathHelper_ColorAtEquivStrength(const double* pfStrength, const double* pafSampleRefl,
                                            double* pafAdjustedRefl)
{
    if (!ValuesAreFinite(pfStrength, 1) || !SpectrumIsFinite(pafSampleRefl) || !pafAdjustedRefl ||
        *pfStrength <= 0.0)
        return 0;
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        fKS[i] = KOverS(pafSampleRefl[i]);
        fKSAdjusted[i] = fKS[i] * 100.0 / *pfStrength;
        const double k = fKSAdjusted[i];
        // Solves the K/S formula for reflectance, taking the root that lies between 0 and 1.
        fRAdjusted[i] = (1.0 + k - sqrtf((float)(k * k + 2.0 * k))) * 100.0;
    }
    memcpy(pafAdjustedRefl, fRAdjusted, sizeof(fRAdjusted));
    return 1;
}

static bool DEToStandard(const double* refl, const CIELABCOORD* std, double* dE)
{
    CIELABCOORD lab;
    return ColorMath_ReflToCIELAB(refl, D65_10, &lab) && ColorMath_LabToDElab(&lab, std, dE);
}

// Searches in at most 20 rounds for a strength at which the rescaled sample comes closer to the
// standard under D65_10. The initial best is the colour difference of the unchanged sample, which
// corresponds to the reference strength of 100.
bool_t ColorMath_StrengthAtMinDE(const double* pafSampleRefl, const double* pafStdRefl,
                                 double* pafAdjustedRefl, double* pfNewStrength)
{
    if (!SpectrumIsFinite(pafSampleRefl) || !SpectrumIsFinite(pafStdRefl) || !pafAdjustedRefl ||
        !pfNewStrength)
        return 0;
    CIELABCOORD stdLab;
    double best;
    if (!ColorMath_ReflToCIELAB(pafStdRefl, D65_10, &stdLab) || !DEToStandard(pafSampleRefl, &stdLab, &best))
        return 0;
    double adjusted[NUM_REFLS];
    memcpy(adjusted, pafSampleRefl, sizeof(adjusted));
    double s = 50.0, reference = 100.0;
    bool improving = false;
    for (int round = 1; round <= 20; ++round)
    {
        // The steps below can overshoot: from 50 with reference 100, a further step lands on 0.
        // ColorMathHelper_ColorAtEquivStrength would refuse that and end the search with a
        // failure.
        if (s <= 0.0)
            s = 0.1;
        if (s > 999.0)
            s = 999.0;
        double d;
        if (!ColorMathHelper_ColorAtEquivStrength(&s, pafSampleRefl, adjusted) ||
            !DEToStandard(adjusted, &stdLab, &d))
            return 0;
        // The early stop needs at least six rounds, and it must come before best is updated,
        // because afterwards an improved d would equal best and always end the loop.
        if (round >= 6 && fabs(best - d) < 0.005)
            break;
        if (d < best)
        {
            best = d;
            // Closer than before, so move on in the same direction and double the distance from
            // the reference.
            s = s + (s - reference);
            improving = true;
        }
        else if (!improving)
        {
            if (d > best)
            {
                // Worse on this side, so try the mirror point across the reference: 50 becomes
                // 150.
                s = 2.0 * reference - s;
                improving = true;
            }
            else
                reference = s;
        }
        else
        {
            if (d > best)
            {
                // Worse again, so halve the distance to the reference and allow another mirror
                // step. If no trial beats the start, s runs 50, 150, 125, 75, 87.5, 112.5, closing
                // in on 100.
                s = reference + (s - reference) / 2.0;
                improving = false;
            }
            else
                reference = s;
        }
    }
    if (reference != 100.0 && !ColorMathHelper_ColorAtEquivStrength(&s, pafSampleRefl, adjusted))
        return 0;
    memcpy(pafAdjustedRefl, adjusted, sizeof(adjusted));
    *pfNewStrength = s;
    return 1;
}

// ---------------------------------------------------------------- metamerism

bool_t ColorMath_ReflToMetamerism(const double* pStdRefls, const double* pSampRefls, int IllObs1, int IllObs2,
                                  double* pMetamerism)
{
    // Adds the sample-to-standard differences found under the two illuminants, so swapping IllObs1
    // and IllObs2 changes nothing.
    CIELABCOORD s1, t1, s2, t2;
    double d1, d2;
    if (!SpectrumIsFinite(pStdRefls) || !SpectrumIsFinite(pSampRefls) || !pMetamerism ||
        !ColorMath_ReflToCIELAB(pStdRefls, IllObs1, &s1) ||
        !ColorMath_ReflToCIELAB(pSampRefls, IllObs1, &t1) ||
        !ColorMath_ReflToCIELAB(pStdRefls, IllObs2, &s2) ||
        !ColorMath_ReflToCIELAB(pSampRefls, IllObs2, &t2) || !ColorMath_LabToDElab(&t1, &s1, &d1) ||
        !ColorMath_LabToDElab(&t2, &s2, &d2))
        return 0;
    *pMetamerism = d1 + d2;
    return 1;
}

bool_t ColorMath_ReflToDIN6172(const double* pStdRefls, const double* pSampRefls, int IllObs1, int IllObs2,
                               double* pMetamerism)
{
    // Compares the shifts themselves: the sample-to-standard difference under IllObs2 is
    // subtracted from that under IllObs1 before the distance is taken. An L difference of 2 under
    // both cancels to 0, whereas ColorMath_ReflToMetamerism would count it twice.
    CIELABCOORD s1, t1, s2, t2;
    if (!SpectrumIsFinite(pStdRefls) || !SpectrumIsFinite(pSampRefls) || !pMetamerism ||
        !ColorMath_ReflToCIELAB(pStdRefls, IllObs1, &s1) ||
        !ColorMath_ReflToCIELAB(pSampRefls, IllObs1, &t1) ||
        !ColorMath_ReflToCIELAB(pStdRefls, IllObs2, &s2) || !ColorMath_ReflToCIELAB(pSampRefls, IllObs2, &t2))
        return 0;
    *pMetamerism = ColorMathHelper_CalculateGenericDeltaE(
        (t1.L - s1.L) - (t2.L - s2.L), (t1.a - s1.a) - (t2.a - s2.a), (t1.b - s1.b) - (t2.b - s2.b));
    return 1;
}

// ---------------------------------------------------------------- grey-scale ratings

bool_t ColorMath_ReflToGrayScale(const double* pSmpRefls, const double* pStdRefls, char* Stain, char* Color)
{
    // The sample comes first here, unlike in the strength and metamerism functions. Stain and
    // Color each need room for four characters, as the longest rating is three plus the
    // terminator.
    if (!SpectrumIsFinite(pSmpRefls) || !SpectrumIsFinite(pStdRefls) || !Stain || !Color)
        return 0;
    CIELABCOORD ls, lt;
    CIELCHCOORD cs, ct;
    double dE;
    if (!ColorMath_ReflToCIELAB(pStdRefls, D65_10, &ls) || !ColorMath_ReflToCIELAB(pSmpRefls, D65_10, &lt) ||
        !ColorMath_ReflToCIELCH(pStdRefls, D65_10, &cs) || !ColorMath_ReflToCIELCH(pSmpRefls, D65_10, &ct) ||
        !ColorMath_LabToDElab(&lt, &ls, &dE))
        return 0;
    const double dL = lt.L - ls.L, dC = ct.C - cs.C;
    const double dH = ColorMath_CalcDeltaH(&lt, &ls, &ct, &cs);
    const double Cm = (ct.C + cs.C) / 2.0;
    double hm = (ct.h + cs.h) / 2.0;
    // Hues are angles, so the plain mean is wrong across 0: 10 and 350 average to 180, and the
    // correction brings that to 0.
    if (fabs(ct.h - cs.h) > 180.0)
        hm += (ct.h + cs.h < 360.0) ? 180.0 : -180.0;
    const double e = fabs(hm - 280.0);
    // Squared hue distance from 280 in units of 30 degrees, taken the short way round: a mean hue
    // of 10 gives e = 270, then (90 / 30)^2 = 9. The term D thus matters mainly near hue 280 and
    // fades quickly elsewhere.
    const double x = e <= 180.0 ? (e / 30.0) * (e / 30.0) : ((360.0 - e) / 30.0) * ((360.0 - e) / 30.0);
    const double D = dC * Cm * exp(-x) / 100.0;
    // Chroma and hue differences count less as the mean chroma grows: at Cm = 50 the chroma term
    // is divided by 2 and the hue term by 1.25.
    const double dCF = (dC - D) / (1.0 + (20.0 * Cm / 1000.0) * (20.0 * Cm / 1000.0));
    const double dHF = (dH - D) / (1.0 + (10.0 * Cm / 1000.0) * (10.0 * Cm / 1000.0));
    const double dEF = sqrtf((float)(dL * dL + dCF * dCF + dHF * dHF));

    static const double kColorLimits[] = {11.6, 8.2, 5.8, 4.1, 2.95, 2.1, 1.25, 0.4};
    static const char* const kRatings[] = {"1", "1-2", "2", "2-3", "3", "3-4", "4", "4-5", "5"};
    int c = 0;
    // The limits must stay in descending order, with one more rating than limits. A dEF of 3.0
    // passes the first four limits and stops at 2.95, giving "3"; a value exactly on a limit gets
    // the better grade.
    while (c < 8 && dEF < kColorLimits[c])
        ++c;
    strcpy(Color, kRatings[c]);

    // The part of the difference not due to lightness. Rounding can push it slightly below 0,
    // hence the guard before the square root.
    const double r = dE * dE - dL * dL;
    const double dEGS = dE - 0.4 * (r < 0.0 ? 0.0 : sqrt(r));
    const char* stain = "5";
    // The logarithm needs a positive argument; a difference of 0 or less keeps the best grade,
    // "5".
    if (dEGS > 0.0)
    {
        double G = 6.1 - 1.45 * log(dEGS);
        // The logarithmic curve is replaced by a straight line for small differences. With dEGS =
        // 2 the first formula gives about 5.09, so the line applies, 4.54, rated "4-5". With dEGS
        // = 10 it gives about 2.76 and stands, rated "3".
        if (G > 4.0)
            G = 5.0 - 0.23 * dEGS;
        static const double kStainLimits[] = {4.75, 4.25, 3.75, 3.25, 2.75, 2.25, 1.75, 1.25};
        static const char* const kStain[] = {"5", "4-5", "4", "3-4", "3", "2-3", "2", "1-2", "1"};
        int s = 0;
        while (s < 8 && G < kStainLimits[s])
            ++s;
        stain = kStain[s];
    }
    strcpy(Stain, stain);
    return 1;
}

// ---------------------------------------------------------------- gloss, brightness, error weights

bool_t ColorMath_ReflToGloss60(const double* pReflInc, const double* pReflExc, int illumobsnr,
                               const double* pCoeffs, double* pGloss)
{
    XYZCOORD inc, exc;
    if (!SpectrumIsFinite(pReflInc) || !SpectrumIsFinite(pReflExc) || !ValuesAreFinite(pCoeffs, 4) ||
        !pGloss || !ColorMath_ReflToXYZ(pReflInc, illumobsnr, &inc) ||
        !ColorMath_ReflToXYZ(pReflExc, illumobsnr, &exc))
        return 0;
    // The Y difference between the two measurements drives the gloss. The value is pCoeffs[0] * (d
    // / pCoeffs[1]) ^ pCoeffs[2] + pCoeffs[3]; coefficients 100, 4, 1, 0 with d = 2 give 50.
    const double d = inc.Y - exc.Y;
    // Without a measurable difference only the offset is left. This also keeps zero and negative d
    // away from powf, and it comes before the test of pCoeffs[1], so a zero divisor is no failure
    // in this case.
    if (d < 0.0001)
    {
        *pGloss = pCoeffs[3];
        return 1;
    }
    if (pCoeffs[1] == 0.0)
        return 0;
    *pGloss = pCoeffs[0] * powf((float)(d / pCoeffs[1]), (float)pCoeffs[2]) + pCoeffs[3];
    return 1;
}

bool_t ColorMath_ReflToBrightness(const double* Refl, double* pBrightness)
{
    if (!SpectrumIsFinite(Refl) || !pBrightness)
        return 0;
    double sum = 0.0;
    for (int i = 0; i < 13; ++i)
        sum += kBrightnessWeights[i] * Refl[i];
    *pBrightness = sum / 100.0;
    return 1;
}

// Replaces the values in place by their cube roots, keeping the signs, then scales them so that
// the largest magnitude is 100. Values -8, 1, 0 become -2, 1, 0 and finally -100, 50, 0.
static void SignedCubeRootsScaledTo100(double* w)
{
    double top = 0.0;
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        const float m = ColorMathHelper_cuberoot((float)fabs(w[i]));
        w[i] = w[i] < 0.0 ? -m : (w[i] > 0.0 ? m : 0.0);
        if (fabs(w[i]) > top)
            top = fabs(w[i]);
    }
    // Identical spectra give no error anywhere: all weights stay 0.
    if (top == 0.0)
        return;
    for (int i = 0; i < NUM_REFLS; ++i)
        w[i] = w[i] * 100.0 / top;
}

// Shows which bands cause the a and b differences between trial and standard. Either output may be
// null, but not both.
bool_t ColorMath_ReflToABErrorWeights(const double* reflsStd, const double* reflsTrial, int illumobsnr,
                                      double* pAErrWeights, double* pBErrWeights)
{
    double Xn, Yn, Zn;
    if (!SpectrumIsFinite(reflsStd) || !SpectrumIsFinite(reflsTrial) || (!pAErrWeights && !pBErrWeights) ||
        !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    double xs[NUM_REFLS], ys[NUM_REFLS], zs[NUM_REFLS], xt[NUM_REFLS], yt[NUM_REFLS], zt[NUM_REFLS];
    if (!ColorMath_ReflToXYZs(reflsStd, illumobsnr, xs, ys, zs) ||
        !ColorMath_ReflToXYZs(reflsTrial, illumobsnr, xt, yt, zt))
        return 0;
    double a[NUM_REFLS], b[NUM_REFLS];
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        // Per-band difference in X and Y, each relative to the white; positive means the trial
        // gains more X than Y in this band. The large factor is common to all bands and cancels in
        // the later scaling, so only proportions and signs remain.
        a[i] = (xt[i] - xs[i]) * 25000000.0 / Xn - (yt[i] - ys[i]) * 25000000.0 / Yn;
        b[i] = (yt[i] - ys[i]) * 8000000.0 / Yn - (zt[i] - zs[i]) * 8000000.0 / Zn;
    }
    SignedCubeRootsScaledTo100(a);
    SignedCubeRootsScaledTo100(b);
    if (pAErrWeights)
        memcpy(pAErrWeights, a, sizeof(a));
    if (pBErrWeights)
        memcpy(pBErrWeights, b, sizeof(b));
    return 1;
}
