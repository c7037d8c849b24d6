// Reflectance to XYZ and the CIE colour spaces.
#include "ColorMath.h"

#include <cmath>

#include "ColorMathInternal.h"

// ---------------------------------------------------------------- reflectance to XYZ

int ColorMath_GetNumIlluminantObservers()
{
    // The same constant sizes s_HunterKa and s_HunterKb, so a new pair needs an entry in both.
    return eILLUM_OBS_NumOf;
}

// Sums weight times reflectance over the NUM_REFLS bands for the chosen illuminant and observer.
// On failure it returns 0 and leaves pXYZ untouched.
bool_t ColorMath_ReflToXYZ(const double* refls, int illumobsnr, LPXYZCOORD pXYZ)
{
    if (!refls || !pXYZ || !PairHasWeights(illumobsnr))
        return 0;
    const XYZ_WEIGHTS_T& w = pILLOBS_TABLE[illumobsnr];
    double x = 0.0, y = 0.0, z = 0.0;
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        x += w.XWeight[i] * refls[i];
        y += w.YWeight[i] * refls[i];
        z += w.ZWeight[i] * refls[i];
    }
    // NaN and infinity at any band (even one weighted 0) leave a sum that is not finite.
    if (!std::isfinite(x + y + z))
        return 0;
    // A weight of 5000 with a reflectance of 40 contributes 5000 * 40 / 100000 = 2.
    x /= 100000.0;
    y /= 100000.0;
    z /= 100000.0;
    // A sum below zero is raised to 0, so callers get no negative tristimulus value from a
    // spectrum.
    pXYZ->X = x < 0.0 ? 0.0 : x;
    pXYZ->Y = y < 0.0 ? 0.0 : y;
    pXYZ->Z = z < 0.0 ? 0.0 : z;
    return 1;
}

// Gives the share of the single bands instead of their sum. Shares are not clamped, so adding them
// up can give a negative total where ColorMath_ReflToXYZ answers 0.
bool_t ColorMath_ReflToXYZs(const double* refls, int illumobsnr, double* pX, double* pY, double* pZ)
{
    // The spectrum is tested up front because results go straight into the caller's arrays; a bad
    // band found halfway would leave them partly written.
    if (!SpectrumIsFinite(refls) || !pX || !pY || !pZ || !PairHasWeights(illumobsnr))
        return 0;
    const XYZ_WEIGHTS_T& w = pILLOBS_TABLE[illumobsnr];
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        pX[i] = w.XWeight[i] * refls[i] / 100000.0;
        pY[i] = w.YWeight[i] * refls[i] / 100000.0;
        pZ[i] = w.ZWeight[i] * refls[i] / 100000.0;
    }
    return 1;
}

// Scales the white point by Yn / 100: a white with Yn = 100 comes back as it is, one with Xn = 48
// and Yn = 50 as X = 24 and Y = 25.
bool_t ColorMathHelper_GetNormValence(int illumobsnr, LPXYZCOORD pXYZ)
{
    double Xn, Yn, Zn;
    if (!pXYZ || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    const float f = (float)Yn / 100.0f;
    pXYZ->X = (float)Xn * f;
    pXYZ->Y = (float)Yn * f;
    pXYZ->Z = (float)Zn * f;
    return 1;
}

// Takes out of X the part that belongs to its short-wave lobe, estimated from the sample's Z, and
// scales the rest to the white. A sample equal to the norm valence gives Rx = 100 and Rz = 100.
bool_t ColorMath_ReflToRxRyRz(const double* refls, int illumobsnr, LPRXRYRZCOORD pRxRyRz)
{
    if (!SpectrumIsFinite(refls) || !pRxRyRz || !PairHasWeights(illumobsnr))
        return 0;
    XYZCOORD s, n;
    if (!ColorMath_ReflToXYZ(refls, illumobsnr, &s) || !ColorMathHelper_GetNormValence(illumobsnr, &n))
        return 0;
    // Short-wave lobe of the x function, 400 to 500 nm.
    double b = 0.0;
    for (int i = 0; i <= 10; ++i)
        b += pILLOBS_TABLE[illumobsnr].XWeight[i];
    // Turns the weight sum into the X of that lobe at a reflectance of 100: weight * 100 / 100000
    // is weight / 1000.
    b /= 1000.0;
    if (n.Z == 0.0 || n.X - b == 0.0)
        return 0;
    pRxRyRz->Rx = 100.0 * (s.X - b * s.Z / n.Z) / (n.X - b);
    pRxRyRz->Ry = s.Y;
    pRxRyRz->Rz = 100.0 * s.Z / n.Z;
    return 1;
}

// ---------------------------------------------------------------- helpers

float ColorMathHelper_cuberoot(float number)
{
    // Works through the logarithm, so a negative number gives NaN. LuvLightness calls it just for
    // ratios above 0.008856.
    return expf(logf(number) * 0.33333334f);
}

// NaN gives 0 and values beyond the 32-bit range its ends, so no input converts out of range.
int32_t ColorMathHelper_Round(double f)
{
    if (std::isnan(f))
        return 0;
    if (f >= 2147483647.0)
        return INT32_MAX;
    if (f <= -2147483648.0)
        return INT32_MIN;
    // The cast cuts toward zero and frac keeps the sign, so halves move away from zero: 2.5 gives
    // 3 and -2.5 gives -3.
    int32_t i = (int32_t)f;
    double frac = f - i;
    if (frac >= 0.5)
        ++i;
    else if (frac <= -0.5)
        --i;
    return i;
}

// Beyond 1e12 a double holds no sixth decimal, and the integer conversion would overflow:
// such values (and NaN, infinity) are returned as they are.
double ColorMathHelper_Round6(double f)
{
    // Written as a negated comparison because NaN fails every ordering test and would slip through
    // fabs(f) >= 1e12.
    if (!(fabs(f) < 1e12))
        return f;
    return (double)(long long)(f * 1000000.0 + 0.5) / 1000000.0;
}

void ColorMathHelper_MungeValue(double* d)
{
    if (!d)
        return;
    if (!(fabs(*d) < 1e12))
        return; // no second decimal to round, and the integer conversion would overflow
    double v = *d * 100.0;
    v = v < 0.0 ? v - 0.5 : v + 0.5;
    *d = (double)(long long)v / 100.0;
}

// Factors for a (Ka) and b (Kb), indexed by the illuminant and observer pair. The Hunter
// conversions call GetWhite first, and a pair it refuses does not reach these tables.
const float s_HunterKa[eILLUM_OBS_NumOf] = {
    185.21f, 186.30f, 175.00f, 174.30f, 173.52f, 173.79f, 172.71f, 172.87f, 172.28f, 172.06f, 172.18f,
    171.45f, 175.99f, 179.59f, 172.28f, 172.95f, 173.58f, 174.19f, 173.53f, 175.81f, 177.56f, 180.10f,
    183.74f, 186.50f, 184.16f, 187.33f, 178.27f, 180.91f, 174.47f, 177.05f, 183.48f, 186.67f};
const float s_HunterKb[eILLUM_OBS_NumOf] = {38.41f, 38.20f, 70.00f, 69.38f, 58.48f, 58.10f, 61.84f, 61.48f,
                                            67.18f, 66.69f, 71.34f, 70.79f, 52.85f, 53.49f, 67.14f, 66.81f,
                                            58.55f, 58.15f, 58.52f, 58.83f, 51.65f, 52.16f, 40.33f, 40.91f,
                                            44.59f, 44.97f, 52.28f, 52.71f, 58.11f, 58.60f, 43.45f, 43.75f};

// Display transfer curve of the preview colour: straight lines through its anchor points.
namespace
{
// Computed at compile time. The index is a linear channel value in thousandths, the entry its
// display value from 0 to 255.
struct GammaTable
{
    uint8_t v[1000];
    constexpr GammaTable() : v()
    {
        // Anchor k maps input x[k] to output y[k]. Both arrays need the same length and x must
        // rise, since the search below takes the first segment whose end is not below i.
        const int x[] = {3, 4, 10, 50, 100, 250, 500, 750, 900, 993, 994};
        const int y[] = {0, 5, 35, 91, 115, 156, 198, 229, 245, 254, 255};
        for (int i = 0; i < 1000; ++i)
        {
            // Stays in place for inputs above the last anchor, 994, where no segment matches.
            int out = 255;
            if (i <= 3)
                out = 0;
            else
                for (int k = 0; k + 1 < 11; ++k)
                    if (i <= x[k + 1])
                    {
                        // Adding half the segment length before the integer division rounds to
                        // nearest. For i = 12, between (10, 35) and (50, 91), this is 35 + (56 * 2
                        // + 20) / 40 = 35 + 3 = 38; the exact value is 37.8.
                        out = y[k] +
                              ((y[k + 1] - y[k]) * (i - x[k]) + (x[k + 1] - x[k]) / 2) / (x[k + 1] - x[k]);
                        break;
                    }
            v[i] = (uint8_t)out;
        }
    }
};
constexpr GammaTable kGamma;
} // namespace
// The macros spell out kGamma.v[0] to kGamma.v[999], because an array cannot be initialised from
// another array.
const uint8_t FGAMMA[1000] = {
#define G10(n)                                                                                               \
    kGamma.v[n], kGamma.v[n + 1], kGamma.v[n + 2], kGamma.v[n + 3], kGamma.v[n + 4], kGamma.v[n + 5],        \
        kGamma.v[n + 6], kGamma.v[n + 7], kGamma.v[n + 8], kGamma.v[n + 9]
#define G100(n)                                                                                              \
    G10(n), G10(n + 10), G10(n + 20), G10(n + 30), G10(n + 40), G10(n + 50), G10(n + 60), G10(n + 70),       \
        G10(n + 80), G10(n + 90)
    G100(0),   G100(100), G100(200), G100(300), G100(400), G100(500),
    G100(600), G100(700), G100(800), G100(900)
#undef G100
#undef G10
};

// ---------------------------------------------------------------- CIELAB

static inline double LabF(double t)
{
    // Cube root with a straight line near black, where the root would be too steep. The two parts
    // meet at 0.008856 with a value of about 0.2069. InverseLabComponent undoes both.
    return t > 0.008856 ? cbrt(t) : 7.787 * t + 0.137931034;
}

// A sample equal to the white has all three ratios at 1 and gives L = 100, a = 0, b = 0.
bool_t ColorMath_XYZToCIELab(const XYZCOORD* pXYZ, int illumobsnr, LPCIELABCOORD pLab)
{
    double Xn, Yn, Zn;
    if (!RecordIsFinite(pXYZ) || !pLab || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    const double q = pXYZ->Y / Yn;
    const double fy = LabF(q);
    // 903.292 is 116 * 7.787, so the straight part agrees with 116 * fy - 16 for the line in LabF.
    const double L = q > 0.008856 ? 116.0 * fy - 16.0 : 903.292 * q;
    const double a = 500.0 * (LabF(pXYZ->X / Xn) - fy);
    const double b = 200.0 * (fy - LabF(pXYZ->Z / Zn));
    pLab->L = L;
    pLab->a = a;
    pLab->b = b;
    return 1;
}

// The ColorMath_ReflTo... functions of this shape test the output pointer, reduce the spectrum to
// XYZ and pass it on. The same pair must go to both steps, since the second relates XYZ to that
// pair's white. A refused spectrum leaves the output untouched.
bool_t ColorMath_ReflToCIELAB(const double* refls, int illumobsnr, LPCIELABCOORD pLAB)
{
    XYZCOORD xyz;
    if (!pLAB || !ColorMath_ReflToXYZ(refls, illumobsnr, &xyz))
        return 0;
    return ColorMath_XYZToCIELab(&xyz, illumobsnr, pLAB);
}

bool_t ColorMath_XYZToCIELCH(const XYZCOORD* pXYZ, int illumobsnr, LPCIELCHCOORD pLCh)
{
    double Xn, Yn, Zn;
    if (!RecordIsFinite(pXYZ) || !pLCh || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    const double q = pXYZ->Y / Yn;
    const double L = q > 0.008856 ? 116.0 * cbrt(q) - 16.0 : 903.3 * q;
    // With X and Z both exactly 0, the Lab formulas would turn a Y above zero into a strong green.
    // This case reports no chroma and hue 0 instead, and keeps L.
    if (pXYZ->X == 0.0 && pXYZ->Z == 0.0)
    {
        pLCh->L = L;
        pLCh->C = 0.0;
        pLCh->h = 0.0;
        return 1;
    }
    CIELABCOORD lab;
    if (!ColorMath_XYZToCIELab(pXYZ, illumobsnr, &lab))
        return 0;
    // atan2 answers from -180 to 180 degrees, and the negative half is moved up by a full turn:
    // -90 becomes 270.
    double h = atan2(lab.b, lab.a) * kRadToDeg;
    if (h < 0.0)
        h += 360.0;
    pLCh->L = L;
    pLCh->C = sqrt(lab.a * lab.a + lab.b * lab.b);
    pLCh->h = h;
    return 1;
}

bool_t ColorMath_ReflToCIELCH(const double* refls, int illumobsnr, LPCIELCHCOORD pLCh)
{
    XYZCOORD xyz;
    if (!pLCh || !ColorMath_ReflToXYZ(refls, illumobsnr, &xyz))
        return 0;
    return ColorMath_XYZToCIELCH(&xyz, illumobsnr, pLCh);
}

// Single-precision lightness: a ratio of 0.125 has cube root 0.5 and gives 116 * 0.5 - 16 = 42.
static inline float LightnessF(double q)
{
    return q > 0.008856 ? 116.0f * powf((float)q, 1.0f / 3.0f) - 16.0f : (float)(903.3 * q);
}

static inline double PolarAngleF(float y, float x)
{
    float h = atan2f(y, x) * 180.0f / kPiF;
    if (h < 0.0f)
        h += 360.0f;
    return h;
}

// Same steps as ColorMath_XYZToCIELCH, but lightness, chroma and hue are worked out in float, so
// the last digits of the two can differ.
bool_t ColorMath_XYZToabLCH(const XYZCOORD* pXYZ, int illumobsnr, LPCIELCHCOORD pLch)
{
    double Xn, Yn, Zn;
    if (!RecordIsFinite(pXYZ) || !pLch || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    const float L = LightnessF(pXYZ->Y / Yn);
    if (pXYZ->X == 0.0 && pXYZ->Z == 0.0)
    {
        pLch->L = L;
        pLch->C = 0.0;
        pLch->h = 0.0;
        return 1;
    }
    CIELABCOORD lab;
    if (!ColorMath_XYZToCIELab(pXYZ, illumobsnr, &lab))
        return 0;
    const float a = (float)lab.a, b = (float)lab.b;
    pLch->L = L;
    pLch->C = sqrtf(a * a + b * b);
    pLch->h = PolarAngleF(b, a);
    return 1;
}

// ---------------------------------------------------------------- CIELUV

static inline void WhiteUV(double Xn, double Yn, double Zn, float* un, float* vn)
{
    // For a white of 95.047, 100, 108.883 the denominator is 1921.696, which gives un = 0.1978 and
    // vn = 0.4683. A zero denominator gives 0 for both instead of a division by zero.
    const float d = (float)Xn + 15.0f * (float)Yn + 3.0f * (float)Zn;
    *un = d == 0.0f ? 0.0f : 4.0f * (float)Xn / d;
    *vn = d == 0.0f ? 0.0f : 9.0f * (float)Yn / d;
}

// Takes its root from ColorMathHelper_cuberoot in float, so this L* need not match the CIELAB one
// to the last digit.
static inline double LuvLightness(double q)
{
    return q > 0.008856f ? 116.0f * ColorMathHelper_cuberoot((float)q) - 16.0f : 903.292f * q;
}

// u*, v* of a sample with the L* of the CIELUV conversion.
static void ComputeUV(const XYZCOORD* pXYZ, double Xn, double Yn, double Zn, double* L, double* u, double* v)
{
    *L = LuvLightness(pXYZ->Y / Yn);
    // *L has to be set before this point, because it scales both u* and v*. A sample with the
    // chromaticity of the white gives up - un and vp - vn near 0, and so u* and v* near 0.
    const double d = pXYZ->X + 15.0 * pXYZ->Y + 3.0 * pXYZ->Z;
    const double up = d == 0.0 ? 0.0 : 4.0 * pXYZ->X / d;
    const double vp = d == 0.0 ? 0.0 : 9.0 * pXYZ->Y / d;
    float un, vn;
    WhiteUV(Xn, Yn, Zn, &un, &vn);
    *u = 13.0 * *L * (up - un);
    *v = 13.0 * *L * (vp - vn);
}

bool_t ColorMath_XYZToCIELUV(const XYZCOORD* pXYZ, int illumobsnr, LPCIELUVCOORD pLuv)
{
    double Xn, Yn, Zn, L, u, v;
    if (!RecordIsFinite(pXYZ) || !pLuv || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    ComputeUV(pXYZ, Xn, Yn, Zn, &L, &u, &v);
    pLuv->L = L;
    pLuv->u = u;
    pLuv->v = v;
    return 1;
}

bool_t ColorMath_ReflToCIELUV(const double* refls, int illumobsnr, LPCIELUVCOORD pLuv)
{
    XYZCOORD xyz;
    if (!pLuv || !ColorMath_ReflToXYZ(refls, illumobsnr, &xyz))
        return 0;
    return ColorMath_XYZToCIELUV(&xyz, illumobsnr, pLuv);
}

// Polar form of CIELUV. The L reported comes from LightnessF, while the L from ComputeUV serves
// just to scale u* and v*.
bool_t ColorMath_XYZTouvLCH(const XYZCOORD* pXYZ, int illumobsnr, LPCIELCHCOORD pLch)
{
    double Xn, Yn, Zn, L, u, v;
    if (!RecordIsFinite(pXYZ) || !pLch || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    const float Lf = LightnessF(pXYZ->Y / Yn);
    if (pXYZ->X == 0.0 && pXYZ->Z == 0.0)
    {
        pLch->L = Lf;
        pLch->C = 0.0;
        pLch->h = 0.0;
        return 1;
    }
    ComputeUV(pXYZ, Xn, Yn, Zn, &L, &u, &v);
    const float uf = (float)u, vf = (float)v;
    pLch->L = Lf;
    pLch->C = sqrtf(uf * uf + vf * vf);
    pLch->h = PolarAngleF(vf, uf);
    return 1;
}

// ---------------------------------------------------------------- chromaticity, Yxy, Yuv

bool_t ColorMath_XYZToxyz(const XYZCOORD* pXYZ, double* px, double* py, double* pz)
{
    if (!RecordIsFinite(pXYZ) || !px || !py || !pz)
        return 0;
    const double s = pXYZ->X + pXYZ->Y + pXYZ->Z;
    // Zero sum: the outputs are set to 0 and the call still answers 0, so a caller must test the
    // return value to tell this from a result.
    if (s == 0.0)
    {
        *px = *py = *pz = 0.0;
        return 0;
    }
    *px = pXYZ->X / s;
    *py = pXYZ->Y / s;
    *pz = pXYZ->Z / s;
    return 1;
}

// The pair is checked for range but plays no part in the numbers, as chromaticity needs no white.
// A zero sum clears the record and answers 0, which makes ColorMath_ReflToCIEYxy do the same for a
// spectrum of zeros.
bool_t ColorMath_XYZToCIEYxy(const XYZCOORD* pXYZ, int illumobsnr, LPCIEYXYCOORD pYxy)
{
    if (!RecordIsFinite(pXYZ) || !pYxy || !PairInRange(illumobsnr))
        return 0;
    const double s = pXYZ->X + pXYZ->Y + pXYZ->Z;
    if (s == 0.0)
    {
        pYxy->Y = pYxy->x = pYxy->y = 0.0;
        return 0;
    }
    const double Y = pXYZ->Y;
    pYxy->Y = Y;
    pYxy->x = pXYZ->X / s;
    pYxy->y = Y / s;
    return 1;
}

bool_t ColorMath_ReflToCIEYxy(const double* refls, int illumobsnr, LPCIEYXYCOORD pYxy)
{
    XYZCOORD xyz;
    if (!pYxy || !ColorMath_ReflToXYZ(refls, illumobsnr, &xyz))
        return 0;
    return ColorMath_XYZToCIEYxy(&xyz, illumobsnr, pYxy);
}

// The u and v stored here are the u* and v* of CIELUV, scaled by L*, next to the plain Y of the
// sample. ColorMath_CIEYuvToXYZ relies on that scaling.
bool_t ColorMath_XYZToCIEYuv(const XYZCOORD* pXYZ, int illumobsnr, LPCIEYUVCOORD pYuv)
{
    double Xn, Yn, Zn, L, u, v;
    if (!RecordIsFinite(pXYZ) || !pYuv || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    ComputeUV(pXYZ, Xn, Yn, Zn, &L, &u, &v);
    pYuv->Y = pXYZ->Y;
    pYuv->u = u;
    pYuv->v = v;
    return 1;
}

bool_t ColorMath_ReflToCIEYuv(const double* refls, int illumobsnr, LPCIEYUVCOORD pYuv)
{
    XYZCOORD xyz;
    if (!pYuv || !ColorMath_ReflToXYZ(refls, illumobsnr, &xyz))
        return 0;
    return ColorMath_XYZToCIEYuv(&xyz, illumobsnr, pYuv);
}

// ---------------------------------------------------------------- Hunter Lab

bool_t ColorMath_XYZToHunterLab(const XYZCOORD* pXYZ, int illumobsnr, LPCIELABCOORD pLab)
{
    double Xn, Yn, Zn;
    if (!RecordIsFinite(pXYZ) || !pLab || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    const double q = pXYZ->Y / Yn;
    // Y / Yn = 0.25 gives s = 0.5 and L = 50. Since a and b are divided by s, the zero test has to
    // come before them.
    const float s = sqrtf((float)q);
    if (s == 0.0f)
    {
        // Black: the limit, where the plain formula divides by zero.
        pLab->L = pLab->a = pLab->b = 0.0;
        return 1;
    }
    pLab->L = s * 100.0f;
    pLab->a = s_HunterKa[illumobsnr] * (pXYZ->X / Xn - q) / s;
    pLab->b = s_HunterKb[illumobsnr] * (q - pXYZ->Z / Zn) / s;
    return 1;
}

// Computes the values itself instead of calling ColorMath_XYZToHunterLab, and differs for black:
// that function answers 1 with zeros, this one answers 0.
bool_t ColorMath_ReflToHunterLAB(const double* refls, int illumobsnr, LPCIELABCOORD pLAB)
{
    double Xn, Yn, Zn, x, y, z;
    XYZCOORD xyz;
    if (!SpectrumIsFinite(refls) || !pLAB || !GetWhite(illumobsnr, &Xn, &Yn, &Zn) ||
        !ColorMath_ReflToXYZ(refls, illumobsnr, &xyz))
        return 0;
    // The chromaticities are not used; the call serves as a test that X + Y + Z is not zero. The
    // zero case further down is then left for samples with Y = 0 but some X or Z.
    if (!ColorMath_XYZToxyz(&xyz, &x, &y, &z))
        return 0;
    const double q = xyz.Y / Yn;
    const float s = sqrtf((float)q);
    if (s == 0.0f)
    {
        pLAB->L = pLAB->a = pLAB->b = 0.0;
        return 1;
    }
    pLAB->L = 100.0 * s;
    pLAB->a = s_HunterKa[illumobsnr] * (xyz.X / Xn - q) / s;
    pLAB->b = s_HunterKb[illumobsnr] * (q - xyz.Z / Zn) / s;
    return 1;
}

// ---------------------------------------------------------------- RGB preview colour

static inline uint32_t GammaChannel(double v)
{
    // Holding the value to 0.999 keeps the rounded index within the 1000 entries of FGAMMA. An
    // input of 0.5 gives index 500 and output 198.
    const float top = 0.999f;
    if (v < 0.0)
        v = 0.0;
    if (v > top)
        v = top;
    int32_t i = ColorMathHelper_Round(v * 1000.0);
    if (i < 0)
        i = 0;
    if (i > 999)
        i = 999;
    return FGAMMA[i];
}

bool_t ColorMath_XYZtoRGB(const XYZCOORD* xyz, COLORREF* pcr)
{
    if (!RecordIsFinite(xyz) || !pcr)
        return 0;
    const double X = xyz->X, Y = xyz->Y, Z = xyz->Z;
    // Strongly coloured or bright samples can give channel values below 0 or above 1; GammaChannel
    // clamps them. The results are packed with red in the lowest byte, then green, then blue, the
    // layout of a Windows COLORREF.
    const double R = 0.056507956236600876 * X - 0.02736554853618145 * Y - 0.008413977921009064 * Z;
    const double G = -0.014958499930799007 * X + 0.026018254458904266 * Y + 0.0005385486292652786 * Z;
    const double B = 0.0007390824612230062 * X - 0.0026333013083785772 * Y + 0.01204348262399435 * Z;
    *pcr = GammaChannel(R) | GammaChannel(G) << 8 | GammaChannel(B) << 16;
    return 1;
}

// The pair affects the XYZ alone. The matrix in ColorMath_XYZtoRGB is fixed and does not adapt to
// the chosen white.
bool_t ColorMath_ReflToRGB(const double* pRefl, int illumobsnr, COLORREF* pcr)
{
    XYZCOORD xyz;
    if (!pcr || !ColorMath_ReflToXYZ(pRefl, illumobsnr, &xyz))
        return 0;
    return ColorMath_XYZtoRGB(&xyz, pcr);
}

// ---------------------------------------------------------------- polar and rectangular forms

bool_t ColorMath_CIELabToCIELCH(const CIELABCOORD* pLAB, LPCIELCHCOORD pLch)
{
    if (!RecordIsFinite(pLAB) || !pLch)
        return 0;
    double a = pLAB->a, b = pLAB->b;
    // Rounding to two decimals first keeps tiny residues from giving a neutral colour an arbitrary
    // hue: a = 0.004 and b = -0.003 both become 0. L is passed on unrounded.
    ColorMathHelper_MungeValue(&a);
    ColorMathHelper_MungeValue(&b);
    // A zero a becomes a tiny positive one, so a neutral colour reports hue 0 and a chroma of
    // 0.000001, not exactly 0.
    if (a == 0.0)
        a = 0.000001f;
    const float af = (float)a, bf = (float)b;
    pLch->L = pLAB->L;
    pLch->C = sqrtf(af * af + bf * bf);
    pLch->h = PolarAngleF(bf, af);
    return 1;
}

bool_t ColorMath_LChToCIELab(const CIELCHCOORD* pLCh, LPCIELABCOORD pLab)
{
    if (!RecordIsFinite(pLCh) || !pLab)
        return 0;
    // The angle goes through float, so hue 90 with C = 10 gives b = 10 and an a that is tiny but
    // not exactly 0.
    const float r = (float)(pLCh->h * kDegToRad);
    const double C = pLCh->C;
    pLab->L = pLCh->L;
    pLab->a = C * cosf(r);
    pLab->b = C * sinf(r);
    return 1;
}

// ---------------------------------------------------------------- inverse conversions

static inline double InverseLabComponent(double f, double n)
{
    // Undoes LabF and multiplies by the white value n. An f of 0.5 gives 0.125 * n; at or below a
    // cube of 0.008856 the straight line is inverted instead, so f = 0.137931034 gives 0.
    const float f3 = (float)f * (float)f * (float)f;
    return f3 <= 0.008856f ? n * (f - 0.137931034f) / 7.787f : n * f3;
}

bool_t ColorMath_LabToXYZ(const CIELABCOORD* pLab, int illumobsnr, LPXYZCOORD pXYZ)
{
    double Xn, Yn, Zn;
    if (!RecordIsFinite(pLab) || !pXYZ || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    // Y comes first because the other two terms are offsets from fy. L = 42 gives fy = 58 / 116 =
    // 0.5 and Y = 0.125 * Yn.
    const double fy = (pLab->L + 16.0) / 116.0;
    const float fy3 = (float)fy * (float)fy * (float)fy;
    const double Y = fy3 <= 0.008856f ? Yn * pLab->L / 903.292f : Yn * fy3;
    const double X = InverseLabComponent(pLab->a / 500.0 + fy, Xn);
    const double Z = InverseLabComponent(fy - pLab->b / 200.0, Zn);
    pXYZ->X = X;
    pXYZ->Y = Y;
    pXYZ->Z = Z;
    return 1;
}

bool_t ColorMath_CIELabToXYZ(const CIELABCOORD* pLab, int illumobsnr, LPXYZCOORD pXYZ)
{
    return ColorMath_LabToXYZ(pLab, illumobsnr, pXYZ);
}

// Goes from polar to rectangular Lab and then to XYZ. Range of the pair is tested before the
// conversion; ColorMath_LabToXYZ looks up the white itself.
bool_t ColorMath_CIELCHToXYZ(const CIELCHCOORD* pLch, int illumobsnr, LPXYZCOORD pXYZ)
{
    CIELABCOORD lab;
    if (!RecordIsFinite(pLch) || !pXYZ || !PairInRange(illumobsnr) || !ColorMath_LChToCIELab(pLch, &lab))
        return 0;
    return ColorMath_LabToXYZ(&lab, illumobsnr, pXYZ);
}

bool_t ColorMath_abLCHToXYZ(const CIELCHCOORD* pLch, int illumobsnr, LPXYZCOORD pXYZ)
{
    return ColorMath_CIELCHToXYZ(pLch, illumobsnr, pXYZ);
}

static bool_t LuvToXYZ(double L, double u, double v, double Xn, double Yn, double Zn, LPXYZCOORD pXYZ)
{
    // Has to come before the divisions by 13 * L below.
    if (L == 0.0)
    {
        // Black: u* and v* carry no chromaticity at L* = 0.
        pXYZ->X = pXYZ->Y = pXYZ->Z = 0.0;
        return 1;
    }
    const float f = powf((float)((L + 16.0) / 116.0), 3.0f);
    const double Y = f <= 0.008856f ? Yn * L / 903.292f : Yn * f;
    float un, vn;
    WhiteUV(Xn, Yn, Zn, &un, &vn);
    // Takes off the 13 * L* scale that ComputeUV put on and adds the white's chromaticity back,
    // which gives the sample's own u' and v'.
    const double up = u / (13.0 * L) + un;
    const double vp = v / (13.0 * L) + vn;
    // X and Z are divided by v', so a zero there has no finite answer. The call fails before pXYZ
    // is written.
    if (vp == 0.0)
        return 0;
    // Follows from u' = 4X / d and v' = 9Y / d with d = X + 15Y + 3Z: dividing the two gives X =
    // 9u'Y / 4v', and Z is what remains of d.
    pXYZ->X = 9.0 * up * Y / (4.0 * vp);
    pXYZ->Y = Y;
    pXYZ->Z = (12.0 - 3.0 * up - 20.0 * vp) * Y / (4.0 * vp);
    return 1;
}

bool_t ColorMath_CIELuvToXYZ(const CIELUVCOORD* pLuv, int illumobsnr, LPXYZCOORD pXYZ)
{
    double Xn, Yn, Zn;
    if (!RecordIsFinite(pLuv) || !pXYZ || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    return LuvToXYZ(pLuv->L, pLuv->u, pLuv->v, Xn, Yn, Zn, pXYZ);
}

bool_t ColorMath_uvLCHToXYZ(const CIELCHCOORD* pLch, int illumobsnr, LPXYZCOORD pXYZ)
{
    double Xn, Yn, Zn;
    if (!RecordIsFinite(pLch) || !pXYZ || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    // Turns hue and chroma back into u* and v*, then shares LuvToXYZ with ColorMath_CIELuvToXYZ.
    const float r = (float)(pLch->h * kDegToRad);
    return LuvToXYZ(pLch->L, pLch->C * cosf(r), pLch->C * sinf(r), Xn, Yn, Zn, pXYZ);
}

bool_t ColorMath_CIEYxyToXYZ(const CIEYXYCOORD* pYxy, int illumobsnr, LPXYZCOORD pXYZ)
{
    if (!RecordIsFinite(pYxy) || !pXYZ || !PairInRange(illumobsnr))
        return 0;
    const double Y = pYxy->Y, x = pYxy->x, y = pYxy->y;
    // With y = 0 the division is impossible. Together with Y = 0 it is the record
    // ColorMath_XYZToCIEYxy leaves for black, and is accepted as such; with another Y the call
    // fails.
    if (y == 0.0)
    {
        if (Y != 0.0)
            return 0;
        pXYZ->X = pXYZ->Y = pXYZ->Z = 0.0;
        return 1;
    }
    pXYZ->X = x * Y / y;
    pXYZ->Y = Y;
    // The three chromaticities add up to 1, so 1 - x - y stands for z.
    pXYZ->Z = (1.0 - x - y) * Y / y;
    return 1;
}

bool_t ColorMath_CIEYuvToXYZ(const CIEYUVCOORD* pYuv, int illumobsnr, LPXYZCOORD pXYZ)
{
    double Xn, Yn, Zn;
    if (!RecordIsFinite(pYuv) || !pXYZ || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    // The record carries Y, but LuvToXYZ needs L* to take the scale off u and v. A ratio Y / Yn of
    // 0.125 gives L = 42.
    const double L = 116.0f * powf((float)(pYuv->Y / Yn), 1.0f / 3.0f) - 16.0f;
    return LuvToXYZ(L, pYuv->u, pYuv->v, Xn, Yn, Zn, pXYZ);
}

bool_t ColorMath_HunterLabToXYZ(const CIELABCOORD* pLab, int illumobsnr, LPXYZCOORD pXYZ)
{
    double Xn, Yn, Zn;
    if (!RecordIsFinite(pLab) || !pXYZ || !GetWhite(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    // p is the root of Y / Yn, so L = 50 gives p2 = 0.25. Solving the forward formula for X / Xn
    // gives a * p / Ka + p2, and for Z / Zn it gives p2 - b * p / Kb. At L = 0 the a and b terms
    // drop out and the result is black.
    const float p = (float)(pLab->L / 100.0);
    const float p2 = p * p;
    pXYZ->X = Xn * (pLab->L * pLab->a / 100.0 / s_HunterKa[illumobsnr] + p2);
    pXYZ->Y = Yn * p2;
    pXYZ->Z = Zn * (p2 - pLab->L * pLab->b / 100.0 / s_HunterKb[illumobsnr]);
    return 1;
}

// Answers 0 for all input and leaves pXYZ untouched. The casts to void keep compilers from warning
// about unused parameters.
bool_t ColorMath_RGBToXYZ(const COLORREF* pRGB, int illumobsnr, LPXYZCOORD pXYZ)
{
    (void)pRGB;
    (void)illumobsnr;
    (void)pXYZ;
    return 0; // not supported
}
