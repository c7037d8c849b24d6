// Colour differences: CIE 1976, CMC (l:c), CIE 1994, CIEDE2000, DIN 6175-2, Hunter and L*u*v*.
#include <cmath>

#include "ColorMath.h"
#include "ColorMathInternal.h"

// Root of the sum of squares, for example 3, 4, 0 gives 5. The inputs are narrowed to float first,
// so the result carries about seven significant digits even though it is returned as a double.
double ColorMathHelper_CalculateGenericDeltaE(double fA, double fB, double fC)
{
    const float a = (float)fA, b = (float)fB, c = (float)fC;
    return sqrtf(a * a + b * b + c * c);
}

bool_t ColorMath_LabToDElab(const CIELABCOORD* pLabTrial, const CIELABCOORD* pLabStandard, double* pDElab)
{
    // Leaves before anything is written, so the caller's result keeps its old value on failure.
    if (!RecordIsFinite(pLabTrial) || !RecordIsFinite(pLabStandard) || !pDElab)
        return 0;
    // The subtraction runs in double and only the difference is narrowed. Narrowing L, a and b
    // first would lose digits when two colours lie close together.
    const float dL = (float)(pLabTrial->L - pLabStandard->L);
    const float da = (float)(pLabTrial->a - pLabStandard->a);
    const float db = (float)(pLabTrial->b - pLabStandard->b);
    const double sum = (double)(dL * dL) + (double)(da * da) + (double)(db * db);
    *pDElab = sum == 0.0 ? 0.0 : sqrtf((float)sum);
    return 1;
}

// Hunter values travel in the CIELAB record type. Nothing here can tell the two scales apart, so
// the caller must see that both records hold Hunter coordinates.
bool_t ColorMath_HunterLabToDE(const CIELABCOORD* pLabHTrial, const CIELABCOORD* pLabHStandard, double* pDE)
{
    if (!RecordIsFinite(pLabHTrial) || !RecordIsFinite(pLabHStandard) || !pDE)
        return 0;
    *pDE = ColorMathHelper_CalculateGenericDeltaE(
        pLabHTrial->L - pLabHStandard->L, pLabHTrial->a - pLabHStandard->a, pLabHTrial->b - pLabHStandard->b);
    return 1;
}

bool_t ColorMath_CIELuvToDEuv(const CIELUVCOORD* pLuvTrial, const CIELUVCOORD* pLuvStandard, double* pDEuv)
{
    if (!RecordIsFinite(pLuvTrial) || !RecordIsFinite(pLuvStandard) || !pDEuv)
        return 0;
    *pDEuv = ColorMathHelper_CalculateGenericDeltaE(
        pLuvTrial->L - pLuvStandard->L, pLuvTrial->u - pLuvStandard->u, pLuvTrial->v - pLuvStandard->v);
    return 1;
}

// Leaves out the root, which does not change the order of candidates when searching for the
// nearest colour: differences of 3, 4 and 0 give 25 instead of 5. Null arguments leave *dEsqrd
// untouched and are not reported, so set it beforehand.
void ColorMath_BestMatchDElabSquaredCalc(const CIELABCOORD* pLabTrial, const CIELABCOORD* pLabStandard,
                                         double* dEsqrd)
{
    if (!pLabTrial || !pLabStandard || !dEsqrd)
        return;
    const double dL = pLabTrial->L - pLabStandard->L;
    const double da = pLabTrial->a - pLabStandard->a;
    const double db = pLabTrial->b - pLabStandard->b;
    *dEsqrd = dL * dL + da * da + db * db;
}

// The size of the hue difference is what remains of the a, b distance after the chroma difference
// is taken out; the hue angles supply only the sign. The Lab and LCh records must therefore
// describe the same two colours.
double ColorMath_CalcDeltaH(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd,
                            const CIELCHCOORD* fLChSmp, const CIELCHCOORD* fLChStd)
{
    if (!fLabSmp || !fLabStd || !fLChSmp || !fLChStd)
        return COLORMATH_BAD_DIFFERENCE;
    double dh = fLChSmp->h - fLChStd->h;
    // Takes the short way round the hue circle: a sample at 350 against a standard at 10 gives
    // 340, which becomes -20. Only one turn is corrected, so the hues must lie within 0 to 360.
    if (dh > 180.0)
        dh -= 360.0;
    else if (dh < -180.0)
        dh += 360.0;
    const double da = fLabSmp->a - fLabStd->a;
    const double db = fLabSmp->b - fLabStd->b;
    const double dC = fLChSmp->C - fLChStd->C;
    // For nearly equal hues, rounding can push the remainder slightly below zero. Without fabs the
    // root would then be NaN.
    const double m = sqrtf((float)fabs(da * da + db * db - dC * dC));
    return dh < 0.0 ? -m : m;
}

void ColorMath_CalcDeltaLabLCH(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd,
                               const CIELCHCOORD* fLChSmp, const CIELCHCOORD* fLChStd, LPCIELABCOORD fLabRslt,
                               LPCIELCHCOORD fLChRslt)
{
    if (!fLabSmp || !fLabStd || !fLChSmp || !fLChStd || !fLabRslt || !fLChRslt)
        return;
    // Computed before any result is written, so a result record may be the same object as an input
    // record.
    const double dH = ColorMath_CalcDeltaH(fLabSmp, fLabStd, fLChSmp, fLChStd);
    fLabRslt->L = fLabSmp->L - fLabStd->L;
    fLabRslt->a = fLabSmp->a - fLabStd->a;
    fLabRslt->b = fLabSmp->b - fLabStd->b;
    fLChRslt->L = fLChSmp->L - fLChStd->L;
    fLChRslt->C = fLChSmp->C - fLChStd->C;
    // The h field carries the metric hue difference in Lab units here, not a difference of angles.
    fLChRslt->h = dH;
}

// ΔE*ab from polar coordinates, squared; 0 when it comes out at or below 0.
static float DELChSquared(const CIELCHCOORD* t, const CIELCHCOORD* s)
{
    // The law of cosines in the a, b plane. With equal L, chroma 10 on both sides and hues 90
    // degrees apart, e2 is 100 + 100 - 0 = 200. The cosine is periodic, so the hue difference
    // needs no wrapping.
    const float dL = (float)(t->L - s->L);
    const float c1 = (float)t->C, c2 = (float)s->C;
    const float e2 = dL * dL + c1 * c1 + c2 * c2 - 2.0f * c1 * c2 * cosf((float)((t->h - s->h) * kDegToRad));
    return e2 > 0.0f ? e2 : 0.0f;
}

bool_t ColorMath_LChToDELCh(const CIELCHCOORD* pLChTrial, const CIELCHCOORD* pLChStandard, double* pDELCh)
{
    if (!RecordIsFinite(pLChTrial) || !RecordIsFinite(pLChStandard) || !pDELCh)
        return 0;
    const float e2 = DELChSquared(pLChTrial, pLChStandard);
    *pDELCh = e2 > 0.0f ? sqrtf(e2) : 0.0;
    return 1;
}

// Signed ΔH: negative when the trial lies less than 180 degrees clockwise of the standard.
static double SignedDeltaH(const CIELCHCOORD* t, const CIELCHCOORD* s, double dE)
{
    const double dL = t->L - s->L, dC = t->C - s->C;
    // dE must be the total difference of this same pair, since the hue part is found by removing
    // lightness and chroma from it. A remainder below zero comes from rounding and counts as no
    // hue difference.
    const double r = dE * dE - dL * dL - dC * dC;
    double dH = r < 0.0 ? 0.0 : sqrtf((float)r);
    const double ht = t->h, hs = s->h;
    bool negative;
    // The half circle below the standard crosses 0 when hs is under 180, hence two tests. With hs
    // = 200, hues between 20 and 200 are negative; with hs = 10, 5 and 350 are negative and 100 is
    // positive. A hue exactly opposite counts as positive.
    if (hs >= 180.0)
        negative = hs - 180.0 < ht && ht < hs;
    else
        negative = ht < hs || ht > hs + 180.0;
    return negative ? -dH : dH;
}

// Obtains the total difference first, because SignedDeltaH derives the hue part from it. Both
// results are written only after that has succeeded.
bool_t ColorMath_LChToDHAndDE(const CIELCHCOORD* pLChTrial, const CIELCHCOORD* pLChStandard, double* pDH,
                              double* pDE)
{
    double dE;
    if (!RecordIsFinite(pLChTrial) || !RecordIsFinite(pLChStandard) || !pDH || !pDE ||
        !ColorMath_LChToDELCh(pLChTrial, pLChStandard, &dE))
        return 0;
    *pDE = dE;
    *pDH = SignedDeltaH(pLChTrial, pLChStandard, dE);
    return 1;
}

// CMC weights from the standard's L, C, h; writes the failure value and returns false on a zero weight.
static bool CmcWeights(double L, double C, double h, bool singlePow, double* SL, double* SC, double* SH,
                       double* fail)
{
    const double dl = 1.0 + 0.01765f * L;
    // Dark standards share the fixed weight 0.511, and from above 16 the weight grows with L. At L
    // = 50 it is 0.040975 * 50 / 1.8825, about 1.09.
    if (L > 16.0)
    {
        if (dl == 0.0)
        {
            *fail = -999.0;
            return false;
        }
        *SL = 0.040975f * L / dl;
    }
    else
        *SL = 0.511f;
    // The callers divide by these weights, so a zero ends the calculation here. The code in *fail
    // becomes the caller's result value, next to a return of 0.
    if (*SL == 0.0)
    {
        *fail = 999.0;
        return false;
    }
    *SC = 0.0638f * C / (1.0 + 0.0131f * C) + 0.638f;
    if (*SC == 0.0)
    {
        *fail = 999.0;
        return false;
    }
    // The LCh caller takes the fourth power in float and the Lab caller in double, so the two CMC
    // routes can differ in the last digits for the same colours.
    const double c4 = singlePow ? (double)powf((float)C, 4.0f) : C * C * C * C;
    // F runs from 0 for a grey towards 1 for strong chroma; at C = 10 it is sqrt(10000 / 11900),
    // about 0.92. It fades in the hue term T, so with F = 0 the hue weight is simply SC.
    const double F = sqrtf((float)(c4 / (c4 + 1900.0)));
    double T;
    // Both limits are exclusive, so hues of exactly 164 and 345 use the other formula. At h = 35
    // that one gives 0.36 + 0.4 * cos(70), about 0.50.
    if (h > 164.0 && h < 345.0)
        T = 0.56f + fabsf(0.2f * cosf((float)((h + 168.0) * kDegToRad)));
    else
        T = 0.36f + fabsf(0.4f * cosf((float)((h + 35.0) * kDegToRad)));
    *SH = *SC * (F * T + 1.0 - F);
    if (*SH == 0.0)
    {
        *fail = 999.0;
        return false;
    }
    return true;
}

// The weights come from the standard alone, so exchanging trial and standard generally changes the
// result.
bool_t ColorMath_LabToDEcmc(const CIELABCOORD* pLabTrial, const CIELABCOORD* pLabStandard, double l, double c,
                            double* pDEcmc)
{
    if (!RecordIsFinite(pLabTrial) || !RecordIsFinite(pLabStandard) || !pDEcmc)
        return 0;
    // Both factors are divisors. Unlike bad records, which leave the result untouched, this case
    // writes 999 as well as returning 0, so check the return value before using the number.
    if (l == 0.0 || c == 0.0)
    {
        *pDEcmc = 999.0;
        return 0;
    }
    CIELCHCOORD t, s;
    if (!ColorMath_CIELabToCIELCH(pLabTrial, &t) || !ColorMath_CIELabToCIELCH(pLabStandard, &s))
        return 0;
    double SL, SC, SH, fail;
    if (!CmcWeights(s.L, s.C, s.h, false, &SL, &SC, &SH, &fail))
    {
        *pDEcmc = fail;
        return 0;
    }
    const double dL = pLabTrial->L - pLabStandard->L;
    const double da = pLabTrial->a - pLabStandard->a;
    const double db = pLabTrial->b - pLabStandard->b;
    const double dC = t.C - s.C;
    const double dE = sqrtf((float)(dL * dL + da * da + db * db));
    const double dH = sqrtf((float)fabs(dE * dE - dL * dL - dC * dC));
    const double tl = dL / (l * SL), tc = dC / (c * SC), th = dH / SH;
    *pDEcmc = sqrtf((float)(tl * tl + tc * tc + th * th));
    return 1;
}

// Does the same as ColorMath_LabToDEcmc from polar input and also hands out the three weighted
// parts. pDeltaLCh is required, and stays unwritten on failure.
bool_t ColorMath_LChToDEcmc(const CIELCHCOORD* pLChTrial, const CIELCHCOORD* pLChStandard, double l, double c,
                            LPCIELCHCOORD pDeltaLCh, double* pDEcmc)
{
    if (!RecordIsFinite(pLChTrial) || !RecordIsFinite(pLChStandard) || !pDeltaLCh || !pDEcmc)
        return 0;
    if (l == 0.0 || c == 0.0)
    {
        *pDEcmc = 999.0;
        return 0;
    }
    double SL, SC, SH, fail;
    if (!CmcWeights(pLChStandard->L, pLChStandard->C, pLChStandard->h, true, &SL, &SC, &SH, &fail))
    {
        *pDEcmc = fail;
        return 0;
    }
    double dE, dH;
    // The return value can be ignored: both records passed the same finite check above and dE is a
    // local, so the call has no reason left to fail.
    ColorMath_LChToDELCh(pLChTrial, pLChStandard, &dE);
    dH = SignedDeltaH(pLChTrial, pLChStandard, dE);
    const double tl = (pLChTrial->L - pLChStandard->L) / (l * SL);
    const double tc = (pLChTrial->C - pLChStandard->C) / (c * SC);
    const double th = dH / SH;
    // These are the weighted parts, whose squares add up to the square of *pDEcmc. The hue part
    // keeps its sign.
    pDeltaLCh->L = tl;
    pDeltaLCh->C = tc;
    pDeltaLCh->h = th;
    *pDEcmc = ColorMathHelper_CalculateGenericDeltaE(tl, tc, th);
    return 1;
}

bool_t ColorMath_LabToDE94(const CIELABCOORD* pLabTrial, const CIELABCOORD* pLabStandard, double Kl,
                           double Kc, double* pDE94)
{
    if (!RecordIsFinite(pLabTrial) || !RecordIsFinite(pLabStandard) || !pDE94 || Kl == 0.0 || Kc == 0.0)
        return 0;
    const float as = (float)pLabStandard->a, bs = (float)pLabStandard->b;
    const float at = (float)pLabTrial->a, bt = (float)pLabTrial->b;
    const double Cs = sqrtf(as * as + bs * bs), Ct = sqrtf(at * at + bt * bt);
    const double dL = pLabTrial->L - pLabStandard->L;
    const double da = pLabTrial->a - pLabStandard->a, db = pLabTrial->b - pLabStandard->b;
    const double dC = Ct - Cs;
    const double dH = sqrtf((float)fabs(da * da + db * db - dC * dC));
    // The divisors grow with the chroma of the standard, so saturated colours get wider
    // tolerances. At Cs = 100 the chroma difference is divided by 5.5 * Kc and the hue difference
    // by 2.5.
    const double tl = dL / Kl, tc = dC / ((1.0 + 0.045 * Cs) * Kc), th = dH / (1.0 + 0.015 * Cs);
    *pDE94 = sqrtf((float)(tl * tl + tc * tc + th * th));
    return 1;
}

bool_t ColorMath_LChToDE94(const CIELCHCOORD* pLChTrial, const CIELCHCOORD* pLChStandard, double Kl,
                           double Kc, LPCIELCHCOORD pLChDelta, double* pDE94)
{
    if (!RecordIsFinite(pLChTrial) || !RecordIsFinite(pLChStandard) || !pLChDelta || !pDE94 || Kl == 0.0 ||
        Kc == 0.0)
        return 0;
    double dH, dE;
    if (!ColorMath_LChToDHAndDE(pLChTrial, pLChStandard, &dH, &dE))
    {
        *pDE94 = -999.0;
        return 0;
    }
    // As in the Lab form, only the standard's chroma sets the weights, so the order of the two
    // colours matters.
    const double Cs = pLChStandard->C;
    const double tl = (pLChTrial->L - pLChStandard->L) / Kl;
    const double tc = (pLChTrial->C - pLChStandard->C) / ((1.0 + 0.045 * Cs) * Kc);
    const double th = dH / (1.0 + 0.015 * Cs);
    pLChDelta->L = tl;
    pLChDelta->C = tc;
    pLChDelta->h = th;
    *pDE94 = ColorMathHelper_CalculateGenericDeltaE(tl, tc, th);
    return 1;
}

// Keeps the divisors above zero: 0 and negative coefficients become 0.001. A coefficient left at 0
// therefore does not switch a term off but multiplies it by 1000.
static inline double Coef(double k)
{
    return k < 0.001 ? 0.001 : k;
}

// Returns the difference directly, with COLORMATH_BAD_DIFFERENCE for null inputs. The records are
// not checked for finite values, so a NaN in them reaches the result.
double ColorMath_CalcCIE94(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd, const CIELCHCOORD* fLChSmp,
                           const CIELCHCOORD* fLChStd, const CIELCHCOORD* fLChCoef, LPCIELCHCOORD pDeltaLCh,
                           bool_t bNoStd)
{
    if (!fLabSmp || !fLabStd || !fLChSmp || !fLChStd || !fLChCoef)
        return COLORMATH_BAD_DIFFERENCE;
    const double kL = Coef(fLChCoef->L), kC = Coef(fLChCoef->C), kH = Coef(fLChCoef->h);
    // Without a standard the geometric mean of both chromas is used, which makes the result the
    // same in either order. Chromas of 20 and 45 give 30, hence SC = 2.35 and SH = 1.45.
    const double C = bNoStd ? sqrt(fLChSmp->C * fLChStd->C) : fLChStd->C;
    const double SC = 1.0 + 0.045 * C, SH = 1.0 + 0.015 * C;
    const double dL = fLabSmp->L - fLabStd->L;
    const double da = fLabSmp->a - fLabStd->a, db = fLabSmp->b - fLabStd->b;
    const double dC = fLChSmp->C - fLChStd->C;
    const double dH = sqrtf((float)fabs(da * da + db * db - dC * dC));
    const double tl = dL / kL, tc = dC / (SC * kC), th = dH / (SH * kH);
    // Optional here, unlike in ColorMath_LChToDE94. The hue part is a magnitude without sign,
    // since dH comes straight from the root.
    if (pDeltaLCh)
    {
        pDeltaLCh->L = tl;
        pDeltaLCh->C = tc;
        pDeltaLCh->h = th;
    }
    return sqrtf((float)(tl * tl + tc * tc + th * th));
}

double ColorMath_CalcCIE2000(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd,
                             const CIELCHCOORD* fLChSmp, const CIELCHCOORD* fLChStd,
                             const CIELCHCOORD* fLChCoef)
{
    if (!fLabSmp || !fLabStd || !fLChSmp || !fLChStd || !fLChCoef)
        return COLORMATH_BAD_DIFFERENCE;
    const float kL = (float)Coef(fLChCoef->L), kC = (float)Coef(fLChCoef->C), kH = (float)Coef(fLChCoef->h);
    const float d2r = 0.017453292f;
    // 25^7 is 6103515625; the constant is the float nearest to it.
    const float p25 = 6103515648.0f; // 25^7
    // The only use of the LCh records. Chroma and hue are worked out anew below from the stretched
    // a values, so records that do not match the Lab ones would disturb just this mean and the
    // factor G.
    const float Cbar = (float)((fLChSmp->C + fLChStd->C) / 2.0);
    const float cb7 = powf(Cbar, 7.0f);
    // Stretches the a axis near grey: G approaches 0.5 at zero chroma and 0 at high chroma. At
    // Cbar = 25 it is 0.5 * (1 - 0.7071), about 0.146.
    const float G = 0.5f * (1.0f - sqrtf(cb7 / (cb7 + p25)));
    const float a1 = (1.0f + G) * (float)fLabSmp->a, a2 = (1.0f + G) * (float)fLabStd->a;
    const float b1 = (float)fLabSmp->b, b2 = (float)fLabStd->b;
    const float C1 = sqrtf(a1 * a1 + b1 * b1), C2 = sqrtf(a2 * a2 + b2 * b2);
    float h1 = (a1 == 0.0f && b1 == 0.0f) ? 0.0f : atan2f(b1, a1) / d2r;
    float h2 = (a2 == 0.0f && b2 == 0.0f) ? 0.0f : atan2f(b2, a2) / d2r;
    // atan2f yields -180 to 180 degrees, while the hue averaging below expects 0 to 360.
    if (h1 < 0.0f)
        h1 += 360.0f;
    if (h2 < 0.0f)
        h2 += 360.0f;
    const float dL = (float)(fLabSmp->L - fLabStd->L);
    const float dC = C1 - C2;
    float dh = 0.0f;
    // A colour without chroma has no hue, so the hue difference stays 0 if either side is grey.
    if (C1 * C2 != 0.0f)
    {
        dh = h1 - h2;
        if (dh > 180.0f)
            dh -= 360.0f;
        else if (dh < -180.0f)
            dh += 360.0f;
    }
    // The chord between two hues at the geometric mean chroma. It keeps the sign of dh, which
    // matters for the product tc * th at the end.
    const float dH = 2.0f * sqrtf(C1 * C2) * sinf(dh * d2r / 2.0f);
    const float Lbar = (float)((fLabSmp->L + fLabStd->L) / 2.0);
    const float Cpbar = (C1 + C2) / 2.0f;
    // Holds if one colour is grey: its hue was set to 0, so the sum is the other colour's hue and
    // must not be halved.
    float hbar = h1 + h2;
    if (C1 * C2 != 0.0f)
    {
        // Averages along the shorter arc. Hues 350 and 20 sum to 370 and give 5; hues 350 and 4
        // sum to 354 and give 357. A plain mean would land on the opposite side of the circle.
        if (fabsf(h1 - h2) <= 180.0f)
            hbar = (h1 + h2) / 2.0f;
        else if (h1 + h2 < 360.0f)
            hbar = (h1 + h2 + 360.0f) / 2.0f;
        else
            hbar = (h1 + h2 - 360.0f) / 2.0f;
    }
    const float T = 1.0f - 0.17f * cosf((hbar - 30.0f) * d2r) + 0.24f * cosf(2.0f * hbar * d2r) +
                    0.32f * cosf((3.0f * hbar + 6.0f) * d2r) - 0.20f * cosf((4.0f * hbar - 63.0f) * d2r);
    const float e = (hbar - 275.0f) / 25.0f;
    // A bell curve around hue 275, the blue region: 30 degrees at the centre and about 11 when the
    // mean hue is 25 degrees away.
    const float dTheta = 30.0f * expf(-e * e);
    const float cp7 = powf(Cpbar, 7.0f);
    const float RC = 2.0f * sqrtf(cp7 / (cp7 + p25));
    const float l50 = (Lbar - 50.0f) * (Lbar - 50.0f);
    // Smallest at mid lightness: 1 at Lbar = 50 and about 1.75 at Lbar = 100.
    const float SL = 1.0f + 0.015f * l50 / sqrtf(20.0f + l50);
    const float SC = 1.0f + 0.045f * Cpbar;
    const float SH = 1.0f + 0.015f * Cpbar * T;
    // Couples chroma and hue differences for saturated blues. RC stays below or at 2 and the sine
    // at or below sin(60), so RT does not go beyond about -1.73.
    const float RT = -sinf(2.0f * dTheta * d2r) * RC;
    const float tl = dL / (kL * SL), tc = dC / (kC * SC), th = dH / (kH * SH);
    // The last term can be negative. Because RT stays above -2, it cannot outweigh the squares of
    // tc and th, so the sum under the root does not turn negative beyond rounding.
    return sqrtf(tl * tl + tc * tc + th * th + RT * tc * th);
}

// Computes two weighted distances, one in L, a, b and one in L, C, H, and blends them by chroma.
// The weights use geometric means of both colours, so the result does not depend on their order.
// Angle and the five g factors are divisors, so a zero in one of them is refused.
double ColorMath_CalcDIN6175(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd,
                             const CIELCHCOORD* fLChSmp, const CIELCHCOORD* fLChStd, double Angle, double gl,
                             double ga, double gb, double gc, double gh)
{
    if (!fLabSmp || !fLabStd || !fLChSmp || !fLChStd || Angle == 0.0 || gl == 0.0 || ga == 0.0 || gb == 0.0 ||
        gc == 0.0 || gh == 0.0)
        return COLORMATH_BAD_DIFFERENCE;
    const double Lbar = sqrtf((float)(fLabSmp->L * fLabStd->L));
    const double Cbar = sqrtf((float)(fLChSmp->C * fLChStd->C));
    const double lam = sqrtf((float)Lbar);
    const double gam = sqrtf((float)Cbar);
    const double Sl = 31.5 / Angle + 0.15 * lam;
    const double Sa = 0.7, Sb = 0.7;
    // Falls with lightness and can drop below the floor of 0.7. At Angle = 45, Lbar = 64 and Cbar
    // = 25 it is 2.4 - 2.8 + 0.933 = 0.533 and is raised to 0.7.
    double Sc = 0.48 * gam - 0.35 * lam + 42.0 / Angle;
    if (Sc < 0.7)
        Sc = 0.7;
    double Sh = 0.14 * gam - 0.2 * lam + 21.0 / Angle + 0.7;
    if (Sh < 0.7)
        Sh = 0.7;
    // A negative Angle can cancel the lightness part of Sl, and Sl is a divisor below.
    if (Sl == 0.0)
        return COLORMATH_BAD_DIFFERENCE;
    const double dL = fLabSmp->L - fLabStd->L;
    const double da = fLabSmp->a - fLabStd->a, db = fLabSmp->b - fLabStd->b;
    const double dC = fLChSmp->C - fLChStd->C;
    const double dH = ColorMath_CalcDeltaH(fLabSmp, fLabStd, fLChSmp, fLChStd);
    const double l = dL / (gl * Sl), a = da / (ga * Sa), b = db / (gb * Sb);
    const double c = dC / (gc * Sc), h = dH / (gh * Sh);
    const double dEab = sqrtf((float)(l * l + a * a + b * b));
    const double dEch = sqrtf((float)(l * l + c * c + h * h));
    // Places the changeover chroma used in the next line: close to 18 for light colours, 14 at
    // Lbar = 27 and close to 10 for very dark ones.
    const double Cphi = expf((float)(27.0 - Lbar));
    // phi is the share of the L, a, b distance: near 1 for greys, where hue means little, 0.5 at
    // the changeover chroma and near 0 for saturated colours. The smooth blend avoids a jump
    // between the two formulas.
    const double phi = 1.0 / (expf((float)(Cbar - (8.0 / (Cphi + 1.0) + 10.0))) + 1.0);
    return phi * dEab + (1.0 - phi) * dEch;
}

double ColorMath_CalcDIN6175c(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd,
                              const CIELCHCOORD* fLChSmp, const CIELCHCOORD* fLChStd, double Angle)
{
    return ColorMath_CalcDIN6175(fLabSmp, fLabStd, fLChSmp, fLChStd, Angle, 1.0, 1.0, 1.0, 1.0, 1.0);
}

// Uses the same formula with wider tolerances. As phi does not depend on the factors, the same
// pair gives a smaller value than in ColorMath_CalcDIN6175c; a pure lightness difference is
// halved.
double ColorMath_CalcDIN6175p(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd,
                              const CIELCHCOORD* fLChSmp, const CIELCHCOORD* fLChStd, double Angle)
{
    return ColorMath_CalcDIN6175(fLabSmp, fLabStd, fLChSmp, fLChStd, Angle, 2.0, 1.2, 1.2, 1.8, 1.2);
}
