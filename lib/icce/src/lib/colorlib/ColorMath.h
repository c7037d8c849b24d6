// Colour-math library: reflectance to CIE XYZ by integer weighting tables, CIE colour
// spaces, colour differences and colour indices. Plain C style, no state but the two
// table pointers of WeightTables.h. Every bool_t function returns 1 on success and 0 on
// failure; a refused call leaves its outputs untouched.
#ifndef COLORMATH_H
#define COLORMATH_H

#include "ColorMathTypes.h"
#include "WeightTables.h"

// Reflectance to tristimulus values (spectrum: 31 doubles in percent, 400 to 700 nm).
bool_t ColorMath_ReflToXYZ(const double* refls, int illumobsnr, LPXYZCOORD pXYZ);
// Hands the three tristimulus values back through separate pointers, for callers that do not hold
// an XYZCOORD record.
bool_t ColorMath_ReflToXYZs(const double* refls, int illumobsnr, double* pX, double* pY, double* pZ);
bool_t ColorMath_ReflToRxRyRz(const double* refls, int illumobsnr, LPRXRYRZCOORD pRxRyRz);
// Needs no spectrum: the result depends on the illuminant and observer pair alone, not on a
// sample.
bool_t ColorMathHelper_GetNormValence(int illumobsnr, LPXYZCOORD pXYZ);
// Returns a count, so the rule of 1 for success and 0 for failure does not apply here.
int ColorMath_GetNumIlluminantObservers();

// Colour spaces.
bool_t ColorMath_XYZToCIELab(const XYZCOORD* pXYZ, int illumobsnr, LPCIELABCOORD pLab);
bool_t ColorMath_ReflToCIELAB(const double* refls, int illumobsnr, LPCIELABCOORD pLAB);
bool_t ColorMath_XYZToCIELCH(const XYZCOORD* pXYZ, int illumobsnr, LPCIELCHCOORD pLCh);
bool_t ColorMath_ReflToCIELCH(const double* refls, int illumobsnr, LPCIELCHCOORD pLCh);
// The polar result shares CIELCHCOORD with XYZTouvLCH, so the record does not tell which plane it
// came from. Convert it back with abLCHToXYZ, not uvLCHToXYZ.
bool_t ColorMath_XYZToabLCH(const XYZCOORD* pXYZ, int illumobsnr, LPCIELCHCOORD pLch);
bool_t ColorMath_XYZToCIELUV(const XYZCOORD* pXYZ, int illumobsnr, LPCIELUVCOORD pLuv);
bool_t ColorMath_ReflToCIELUV(const double* refls, int illumobsnr, LPCIELUVCOORD pLuv);
bool_t ColorMath_XYZTouvLCH(const XYZCOORD* pXYZ, int illumobsnr, LPCIELCHCOORD pLch);
// Chromaticities are shares of X + Y + Z, so no illuminant or observer is needed; equal X, Y and Z
// give one third each.
bool_t ColorMath_XYZToxyz(const XYZCOORD* pXYZ, double* px, double* py, double* pz);
bool_t ColorMath_XYZToCIEYxy(const XYZCOORD* pXYZ, int illumobsnr, LPCIEYXYCOORD pYxy);
bool_t ColorMath_ReflToCIEYxy(const double* refls, int illumobsnr, LPCIEYXYCOORD pYxy);
bool_t ColorMath_XYZToCIEYuv(const XYZCOORD* pXYZ, int illumobsnr, LPCIEYUVCOORD pYuv);
bool_t ColorMath_ReflToCIEYuv(const double* refls, int illumobsnr, LPCIEYUVCOORD pYuv);
// Hunter values travel in the same record type as CIELAB values, though the two scales differ. The
// compiler cannot catch a mix-up, so keep track of which scale a record holds.
bool_t ColorMath_XYZToHunterLab(const XYZCOORD* pXYZ, int illumobsnr, LPCIELABCOORD pLab);
bool_t ColorMath_ReflToHunterLAB(const double* refls, int illumobsnr, LPCIELABCOORD pLAB);
// Takes no illumobsnr, unlike RGBToXYZ, so nothing in the call says which white the XYZ values
// belong to.
bool_t ColorMath_XYZtoRGB(const XYZCOORD* xyz, COLORREF* pcr);
bool_t ColorMath_ReflToRGB(const double* pRefl, int illumobsnr, COLORREF* pcr);
// Polar form of the same colour, hence no illuminant argument: a of 3 and b of 4 give a chroma of
// 5, and lightness carries over.
bool_t ColorMath_CIELabToCIELCH(const CIELABCOORD* pLAB, LPCIELCHCOORD pLch);
bool_t ColorMath_LChToCIELab(const CIELCHCOORD* pLCh, LPCIELABCOORD pLab);
bool_t ColorMath_LabToXYZ(const CIELABCOORD* pLab, int illumobsnr, LPXYZCOORD pXYZ);
bool_t ColorMath_CIELabToXYZ(const CIELABCOORD* pLab, int illumobsnr, LPXYZCOORD pXYZ);
bool_t ColorMath_CIELCHToXYZ(const CIELCHCOORD* pLch, int illumobsnr, LPXYZCOORD pXYZ);
bool_t ColorMath_abLCHToXYZ(const CIELCHCOORD* pLch, int illumobsnr, LPXYZCOORD pXYZ);
bool_t ColorMath_CIELuvToXYZ(const CIELUVCOORD* pLuv, int illumobsnr, LPXYZCOORD pXYZ);
bool_t ColorMath_uvLCHToXYZ(const CIELCHCOORD* pLch, int illumobsnr, LPXYZCOORD pXYZ);
bool_t ColorMath_CIEYxyToXYZ(const CIEYXYCOORD* pYxy, int illumobsnr, LPXYZCOORD pXYZ);
bool_t ColorMath_CIEYuvToXYZ(const CIEYUVCOORD* pYuv, int illumobsnr, LPXYZCOORD pXYZ);
bool_t ColorMath_HunterLabToXYZ(const CIELABCOORD* pLab, int illumobsnr, LPXYZCOORD pXYZ);
bool_t ColorMath_RGBToXYZ(const COLORREF* pRGB, int illumobsnr, LPXYZCOORD pXYZ);

// Works in float, so a result carries about seven significant digits even when the caller computes
// in double.
float ColorMathHelper_cuberoot(float number);
// The result is an int32_t, so the rounded value must lie within about plus or minus 2147 million.
int32_t ColorMathHelper_Round(double f);
double ColorMathHelper_Round6(double f);
// Changes the caller's value in place; keep a copy if the original is still needed.
void ColorMathHelper_MungeValue(double* d);
// Valid indexes run from 0 to 999, so a computed index must be limited to that range before the
// lookup.
extern const uint8_t FGAMMA[1000];
// One entry for each illuminant and observer pair; check illumobsnr against eILLUM_OBS_NumOf
// before using it as an index.
extern const float s_HunterKa[eILLUM_OBS_NumOf];
extern const float s_HunterKb[eILLUM_OBS_NumOf];

// Colour differences (trial minus standard).
bool_t ColorMath_LabToDElab(const CIELABCOORD* pLabTrial, const CIELABCOORD* pLabStandard, double* pDElab);
// CMC derives its tolerances from the standard colour, so swapping trial and standard can change
// the result.
bool_t ColorMath_LabToDEcmc(const CIELABCOORD* pLabTrial, const CIELABCOORD* pLabStandard, double l, double c,
                            double* pDEcmc);
// The CIE94 weights also depend on a reference colour, so the order of the two records matters.
bool_t ColorMath_LabToDE94(const CIELABCOORD* pLabTrial, const CIELABCOORD* pLabStandard, double Kl,
                           double Kc, double* pDE94);
bool_t ColorMath_LChToDELCh(const CIELCHCOORD* pLChTrial, const CIELCHCOORD* pLChStandard, double* pDELCh);
bool_t ColorMath_LChToDHAndDE(const CIELCHCOORD* pLChTrial, const CIELCHCOORD* pLChStandard, double* pDH,
                              double* pDE);
// Besides the total difference, this form gives the separate lightness, chroma and hue parts
// through pDeltaLCh.
bool_t ColorMath_LChToDEcmc(const CIELCHCOORD* pLChTrial, const CIELCHCOORD* pLChStandard, double l, double c,
                            LPCIELCHCOORD pDeltaLCh, double* pDEcmc);
bool_t ColorMath_LChToDE94(const CIELCHCOORD* pLChTrial, const CIELCHCOORD* pLChStandard, double Kl,
                           double Kc, LPCIELCHCOORD pLChDelta, double* pDE94);
// Both records must hold Hunter values, although their type is the one used for CIELAB.
bool_t ColorMath_HunterLabToDE(const CIELABCOORD* pLabHTrial, const CIELABCOORD* pLabHStandard, double* pDE);
bool_t ColorMath_CIELuvToDEuv(const CIELUVCOORD* pLuvTrial, const CIELUVCOORD* pLuvStandard, double* pDEuv);
// Has no return value, so a caller gets no status. The result is a squared difference: compare it
// with a squared tolerance, 4 for a tolerance of 2.
void ColorMath_BestMatchDElabSquaredCalc(const CIELABCOORD* pLabTrial, const CIELABCOORD* pLabStandard,
                                         double* dEsqrd);
// The Calc functions return COLORMATH_BAD_DIFFERENCE for a null record.
#define COLORMATH_BAD_DIFFERENCE (-999.0)
// Returns a double, not a bool_t, so test for COLORMATH_BAD_DIFFERENCE before using the number.
// The Lab and LCh records of a colour are passed separately, and the caller must keep them in
// step.
double ColorMath_CalcDeltaH(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd,
                            const CIELCHCOORD* fLChSmp, const CIELCHCOORD* fLChStd);
// Writes two records, one of Lab differences and one of LCh differences, and reports no status.
void ColorMath_CalcDeltaLabLCH(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd,
                               const CIELCHCOORD* fLChSmp, const CIELCHCOORD* fLChStd, LPCIELABCOORD fLabRslt,
                               LPCIELCHCOORD fLChRslt);
double ColorMath_CalcCIE94(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd, const CIELCHCOORD* fLChSmp,
                           const CIELCHCOORD* fLChStd, const CIELCHCOORD* fLChCoef, LPCIELCHCOORD pDeltaLCh,
                           bool_t bNoStd);
double ColorMath_CalcCIE2000(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd,
                             const CIELCHCOORD* fLChSmp, const CIELCHCOORD* fLChStd,
                             const CIELCHCOORD* fLChCoef);
// The caller supplies the angle and all five factors here; the two variants below take the angle
// alone.
double ColorMath_CalcDIN6175(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd,
                             const CIELCHCOORD* fLChSmp, const CIELCHCOORD* fLChStd, double Angle, double gl,
                             double ga, double gb, double gc, double gh);
double ColorMath_CalcDIN6175c(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd,
                              const CIELCHCOORD* fLChSmp, const CIELCHCOORD* fLChStd, double Angle);
double ColorMath_CalcDIN6175p(const CIELABCOORD* fLabSmp, const CIELABCOORD* fLabStd,
                              const CIELCHCOORD* fLChSmp, const CIELCHCOORD* fLChStd, double Angle);
double ColorMathHelper_CalculateGenericDeltaE(double fA, double fB, double fC);

// Whiteness, tint, yellowness and other indices.
bool_t ColorMath_ReflToWhiteE313_98(const double* pRefl, int illumobsnr, double* pWhite);
bool_t ColorMath_ReflToWhiteE313_05(const double* pRefl, int illumobsnr, double* pWhite);
bool_t ColorMath_XYZtoWhiteE313_98(const XYZCOORD* pXYZ, int illumobsnr, double* pWhite);
bool_t ColorMath_CIEYxyToWhiteE313_98(const CIEYXYCOORD* pYxy, int illumobsnr, double* pWhite);
bool_t ColorMath_CIEYxyToWhiteE313_05(const CIEYXYCOORD* pYxy, int illumobsnr, double* pWhite);
bool_t ColorMath_ReflToWhiteE313_73KVR(const double* pRefl, int illumobsnr, double* pWhite);
bool_t ColorMath_ReflToWhiteE313_Kellwick(const double* pRefl, int illumobsnr, double* pWhite);
bool_t ColorMath_ReflToWhiteBerger(const double* pRefl, int illumobsnr, double* pWhite);
bool_t ColorMath_ReflToWhiteBergerKVR(const double* pRefl, int illumobsnr, double* pWhite);
bool_t ColorMath_ReflToWhiteTaubeKVR(const double* pRefl, int illumobsnr, double* pWhite);
// No illuminant or observer is passed, because ISO brightness rests on one fixed spectral
// weighting.
bool_t ColorMath_ReflToWhiteISO_R457(const double* pRefl, double* pWhite);
bool_t ColorMath_ReflToWhiteHunterKVR(const double* pRefl, int illumobsnr, double* pWhite);
bool_t ColorMath_ReflToWhiteStensby(const double* pRefl, int illumobsnr, double* pWhite);
bool_t ColorMath_ReflToWhiteStensbyKVR(const double* pRefl, int illumobsnr, double* pWhite);
// Fills a GANZ record instead of a single number, unlike the other whiteness functions here.
bool_t ColorMath_ReflToWhiteGanzGriessner(const double* pRefl, int illumobsnr, LPGANZ pGanz);
bool_t ColorMath_ReflToCIETintYellow(const double* pRefl, int illumobsnr, double* pTint);
bool_t ColorMath_ReflToYellowE313_73KVR(const double* pRefl, int illumobsnr, double* pYellow);
bool_t ColorMath_ReflToYellowE313_Kellwick(const double* pRefl, int illumobsnr, double* pYellow);
bool_t ColorMath_ReflToYellowD1925(const double* pRefl, int illumobsnr, double* pYellow);
bool_t ColorMath_ReflToYellowD1925KVR(const double* pRefl, int illumobsnr, double* pYellow);
bool_t ColorMath_ReflToYellowE313_98(const double* pRefl, int illumobsnr, double* pYellow);
bool_t ColorMath_XYZtoYellowE313_98(const XYZCOORD* pXYZ, int illumobsnr, double* pYellow);

// The COB spectrum comes before the COW spectrum, the reverse of ReflToFullColorAtHide. All are
// plain double pointers, so the compiler does not notice a swap.
bool_t ColorMath_ReflToOpacity(const double* pafCOBRefls, const double* pafCOWRefls, int illumobsnr,
                               double* pfOpacity);
// Here the COW spectrum precedes the COB spectrum. The result is a spectrum, so pafCAHRefls needs
// room for 31 doubles.
bool_t ColorMath_ReflToFullColorAtHide(const double* pafWhiteRefls, const double* pafCOWRefls,
                                       const double* pafCOBRefls, double fk1, double fk2,
                                       double* pafCAHRefls);
// The standard comes first in the strength functions that start with ReflTo, whereas
// ColorAtEquivStrength and StrengthAtMinDE start with the sample.
bool_t ColorMath_ReflToStrengthApt(const double* pfStdRefls, const double* pfSampleRefls,
                                   double* pfApparentStr);
bool_t ColorMath_ReflToStrengthChr(const double* pfStdRefls, const double* pfSampleRefls, double* pfChromStr,
                                   int* piWaveLength);
bool_t ColorMath_ReflToStrengthTri(const double* pfStdRefls, const double* pfSampleRefls, double* pfTristStr);
bool_t ColorMathHelper_ColorAtEquivStrength(const double* pfStrength, const double* pafSampleRefl,
                                            double* pafAdjustedRefl);
// Sample first, standard second. Two results come back: an adjusted spectrum and the strength that
// belongs to it.
bool_t ColorMath_StrengthAtMinDE(const double* pafSampleRefl, const double* pafStdRefl,
                                 double* pafAdjustedRefl, double* pfNewStrength);
// The same pair of spectra is judged under two illuminant and observer pairs, so both numbers must
// be valid.
bool_t ColorMath_ReflToMetamerism(const double* pStdRefls, const double* pSampRefls, int IllObs1, int IllObs2,
                                  double* pMetamerism);
bool_t ColorMath_ReflToDIN6172(const double* pStdRefls, const double* pSampRefls, int IllObs1, int IllObs2,
                               double* pMetamerism);
// The sample comes before the standard here, unlike in the metamerism functions above.
bool_t ColorMath_ReflToGrayScale(const double* pSmpRefls, const double* pStdRefls, char* Stain, char* Color);
bool_t ColorMath_ReflToGloss60(const double* pReflInc, const double* pReflExc, int illumobsnr,
                               const double* pCoeffs, double* pGloss);
// ReflToCastBrightness in ColorMathDensity.cpp calls this for the sample and the paper and
// subtracts one from the other.
bool_t ColorMath_ReflToBrightness(const double* Refl, double* pBrightness);
// The standard comes first, the opposite of the colour difference functions, which start with the
// trial.
bool_t ColorMath_ReflToABErrorWeights(const double* reflsStd, const double* reflsTrial, int illumobsnr,
                                      double* pAErrWeights, double* pBErrWeights);
extern const float asISOR457_Filter[NUM_REFLS];

#endif
