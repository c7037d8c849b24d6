// Densitometry of the colour-math library: status and spectral densities, the automatic
// choice of the measuring response, and the print-control values built on densities.
//
// The weighted statuses need the den_weight spectral products. Those of Status A, E, M and T
// and the ISO visual response are built in (generated from the ISO 5-3 products); the other
// rows are not public and stay 0, so every call that needs one fails (returns 0 or
// INVALID_RESPONSE): the colour responses of I, Tx, Ax, Ex, G, Hi-Fi and Polytint, every
// response of Axt and Mx, and the visual response of Spectral X.
#ifndef COLORMATHDENSITY_H
#define COLORMATHDENSITY_H

#include "ColorMath.h"

// The values serve as row numbers: den_weight and RESPONSE_INFO_TABLE are both sized by
// eDENSITY_STATUS_NumOf. Renumbering or inserting a status therefore means reordering both tables
// in step.
typedef enum
{
    DENSITY_STATUS_A = 0,
    DENSITY_STATUS_E = 1,
    DENSITY_STATUS_I = 2,
    DENSITY_STATUS_T = 3,
    DENSITY_SPECTRAL = 4,
    DENSITY_SPECTRAL_X = 5,
    DENSITY_STATUS_HIFI = 6,
    DENSITY_STATUS_POLYTINT = 7,
    DENSITY_STATUS_Tx = 8,
    DENSITY_STATUS_Ax = 9,
    DENSITY_STATUS_Ex = 10,
    DENSITY_STATUS_G = 11,
    DENSITY_STATUS_M = 12,
    DENSITY_STATUS_Axt = 13,
    DENSITY_STATUS_Mx = 14,
    // A count, not a status. It must stay one above the highest status, or the tables sized by it
    // lose or gain a row.
    eDENSITY_STATUS_NumOf = 15
} DENSITY_STATUS;

// Numbers the second dimension of den_weight and follows the member order of DENSITYSTRUCT, so
// Coord[MAGENTA_RESPONSE] is Coord[2], the member m. The two orders have to change together.
typedef enum
{
    VISUAL_RESPONSE = 0,
    CYAN_RESPONSE = 1,
    MAGENTA_RESPONSE = 2,
    YELLOW_RESPONSE = 3,
    HIFI_RED_RESPONSE = 4,
    HIFI_GREEN_RESPONSE = 5,
    HIFI_BLUE_RESPONSE = 6,
    POLY_WEIGHT1_RESPONSE = 7,
    POLY_WEIGHT2_RESPONSE = 8,
    // Equals NUM_DENSITY_RESPONSES, so it lies one past the last valid index. Test for it before
    // using a response as an index into Coord or den_weight.
    INVALID_RESPONSE = 9
} DENSITY_RESPONSE;

// Counts the real responses, 0 to 8, and leaves out INVALID_RESPONSE. It sizes DENSITYSTRUCT,
// RESPONSE_INFO and the middle dimension of den_weight, so a new response has to raise it.
#define NUM_DENSITY_RESPONSES 9
#define NUM_SPECTRAL_X_WEIGHTS 5
#define NUM_HIFI_WEIGHTS 7
#define NUM_POLY_WEIGHTS 7

typedef struct
{
    int nNumResponses;
    // Sized for the largest possible case, so a status with fewer responses leaves entries at the
    // end that carry no response. Bound loops by nNumResponses, not by the array length.
    int ResponseValues[NUM_DENSITY_RESPONSES];
} RESPONSE_INFO;

// Nine doubles reachable by name or by response number, both views sharing the same storage. Code
// that loops over responses uses Coord, code that wants one ink uses the name; a member added to
// one view must be added to the other.
typedef union
{
    struct
    {
        double v, c, m, y, r, g, b, h1, h2;
    };
    double Coord[NUM_DENSITY_RESPONSES];
} DENSITYSTRUCT, *LPDENSITYSTRUCT;

// Unlike DENSITYSTRUCT there is no leading visual value, so indices are shifted by one: C is
// Coord[0] here, while c is Coord[1] there. Copy by name, or subtract 1 from the response number.
typedef union
{
    struct
    {
        double C, M, Y;
    };
    double Coord[3];
} CIECMYCOORD, *LPCIECMYCOORD;

// One entry of the list that ColorMathHelper_FindMaxDensityPoints fills: a value together with its
// position in the spectrum. The position is an array index, not a wavelength.
typedef struct
{
    double Value;
    int nReflIndex;
} MAXDENINFO, *LPMAXDENINFO;

typedef struct
{
    int MidPoint;
    double Area;
    int MaxPoint;
} AREASTRUCT;

// Index of each polariser filter in POLFILTERINFO::Coord. Blue takes two slots, which is why there
// are four filters and not three.
enum
{
    PF_RED = 0,
    PF_GREEN = 1,
    PF_BLUE1 = 2,
    PF_BLUE2 = 3
};

// Holds only pointers to constant curves and owns none of them. Copying the union copies the
// pointers, so the arrays must outlive each copy. Coord[PF_BLUE1] and pBlueFilter1 are the same
// pointer.
typedef union
{
    struct
    {
        const double* pRedFilter;
        const double* pGreenFilter;
        const double* pBlueFilter1;
        const double* pBlueFilter2;
    };
    const double* Coord[4];
} POLFILTERINFO, *LPPOLFILTERINFO;

// Grouped by target in blocks of four: 0 to 3 lead to magenta, 4 to 7 to cyan, 8 to 11 to yellow.
// Dividing by 4 thus gives the target group, for example eBlueToCyan: 7 / 4 = 1. eDIRECTION_NumOf
// is the count and no direction.
typedef enum
{
    eCyanToMagenta = 0,
    eYellowToMagenta = 1,
    eRedToMagenta = 2,
    eBlueToMagenta = 3,
    eMagentaToCyan = 4,
    eYellowToCyan = 5,
    eGreenToCyan = 6,
    eBlueToCyan = 7,
    eMagentaToYellow = 8,
    eCyanToYellow = 9,
    eGreenToYellow = 10,
    eRedToYellow = 11,
    eDIRECTION_NumOf = 12
} eDIRECTION;

// Row numbers of CCR_Factors. The seven values 0 to 6 match its first dimension, so a further
// factor needs a further row.
typedef enum
{
    eCyan_t_g = 0,
    eCyan_Ex = 1,
    eMagenta_t_g = 2,
    eMagenta_Ex = 3,
    eYellow_g = 4,
    eYellow_t = 5,
    eYellow_Ex = 6
} eCCR_Factors;

// Column numbers of CCR_Factors: CCR_Factors[eYellow_g][eF1_Factor] is element [4][1].
typedef enum
{
    eK_Factor = 0,
    eF1_Factor = 1
} eCCR_SubFactors;

// Indexed by status, response and spectral point, in that order. The weights are 32-bit integers,
// so convert to floating point before multiplying or summing if the total could leave the integer
// range.
extern const int32_t den_weight[eDENSITY_STATUS_NumOf][NUM_DENSITY_RESPONSES][NUM_REFLS];
extern const RESPONSE_INFO RESPONSE_INFO_TABLE[eDENSITY_STATUS_NumOf];
extern const float CCR_Factors[7][2];
extern const float SpectralXWeights[NUM_SPECTRAL_X_WEIGHTS];

// Names and counts.
int ColorMath_GetNumStatuses();
int ColorMath_GetNumResponses();
// Status is a plain int here and in the calls below, so the compiler does not hold it to
// DENSITY_STATUS. The table rows exist for 0 to 14 only.
int ColorMath_GetNumStatusResponses(int Status);
// Here n is a position among the responses of this status, not a DENSITY_RESPONSE. The matching
// response number comes back through pDensityResponse and is the one to pass on as a filter.
const char* ColorMath_GetStatusResponseName(int Status, int n, int* pDensityResponse);
const char* ColorMath_GetStatusName(int n);
const char* ColorMath_GetResponseName(int DensityResponse);
int ColorMath_StatusNameToIndex(const char* szName);
int ColorMath_ResponseNameToIndex(const char* szName);

// Constants.
bool_t ColorMath_GetAChromaticConstants(double* pLHi, double* pLLo, double* pCHi, double* pCLo);
bool_t ColorMath_GetSpectralXConstants(double* pMinTolerance, double* pChromaticCTolerance,
                                       double* pBand0Factor, double* pBand1Factor, double* pBand2Factor);
bool_t ColorMath_GetHiFiConstants(int* pCenterWavelen, double* pRedWeights, double* pGreenWeights,
                                  double* pBlueWeights);
bool_t ColorMath_GetPolytintConstants(int* pCenterWavelen, double* pWeight1, double* pWeight2);

// Densities. PaperRefls may be null; when given, the paper's density is subtracted.
bool_t ColorMath_ReflToReflDensity(const double* pRefl, int status, int filter, double* pDensity);
bool_t ColorMath_ReflToDensity(const double* r, const double* PaperRefls, int status, int filter,
                               double* pDensity);
// Takes no filter, because one call fills a whole DENSITYSTRUCT for the status.
bool_t ColorMath_ReflToDensities(const double* pRefl, const double* PaperRefls, int status,
                                 LPDENSITYSTRUCT pDensities);
bool_t ColorMath_CalculateCCRDensities(const double* pRefl, const double* PaperRefls, int status,
                                       LPDENSITYSTRUCT pDensities);
// Takes no status, as the method is fixed. Besides the density it hands back the index of the
// wavelength concerned, which is a position in the spectrum and not nanometres.
bool_t ColorMath_CalculateSpectralXDensity(const double* dRefls, const double* PaperRefls, int filter,
                                           double* pDensity, int* pWavelenIndex);
// Returns the response itself instead of a success flag, so 0 means VISUAL_RESPONSE here and not
// failure. Compare the result with INVALID_RESPONSE, never with zero.
int ColorMath_DetermineDensityResponse(const double* pRefls, int status, const double* pPaperRefls);
bool_t ColorMath_GetNormalizedDensityWeights(int nStatus, int nResponse, double* pWeights, int* pStartWaveLen,
                                             int* pPeakWavelen, int* pEndWavelen);
// Goes from density back to reflectance. Density is the negative base-10 logarithm of reflectance,
// so 1.0 stands for a tenth of the light and 2.0 for a hundredth.
bool_t ColorMath_DensitytoIntegratedRefl(double dDen, int status, int filter, double* pRefl);
bool_t ColorMath_IsChromatic(const double* refls, int illumobsnr);
// Both limits are positions in the spectrum array, not wavelengths.
double ColorMath_FindArea(const double* dRefls, int nStartIndex, int nEndIndex);

// Print control from densities.
bool_t ColorMath_DensityToTrap(double dDenOverprint, double dDenSolidOver, double dDenSolidUnder,
                               double* pTrap);
// The trap calls share one argument order: overprint, then the upper ink, then the ink beneath it.
// All are doubles, so a swapped pair compiles without a warning and gives a wrong trap.
bool_t ColorMath_DensityToPreucilTrap(double dDenOverprint, double dDenSolidOver, double dDenSolidUnder,
                                      double* pTrap);
bool_t ColorMath_DensityToBrunnerTrap(double dDenOverprint, double dDenSolidOver, double dDenSolidUnder,
                                      double* pTrap);
bool_t ColorMath_DensityToRitzTrap(double dDenOverprint, double dDenSolidOver, double dDenSolidUnder,
                                   double* pTrap);
// Needs one value more than the other trap formulas, fDMax, placed between the three densities and
// the result.
bool_t ColorMath_DensityToNewsTrap(double dDenOverprint, double dDenSolidOver, double dDenSolidUnder,
                                   double fDMax, double* pTrap);
bool_t ColorMath_DensityToDotArea(double dDenSolid, double dDenTint, double dCompensationFactor,
                                  double* pdDotArea);
// Counterpart of ColorMath_DensityToDotArea: solid and dot area go in, the tint density comes out.
// A round trip through both needs the same dCompensationFactor on each side.
bool_t ColorMath_DensityFromDotArea(double dDenSolid, double dDotArea, double dCompensationFactor,
                                    double* pTintDensity);
bool_t ColorMath_DensityToPrintContrast(double dDenSolid, double dDenTint, double* pPrintContrast);
bool_t ColorMath_DensityToHueGray(double DenCyan, double DenMagenta, double DenYellow, double* pGrayness,
                                  double* pHueError);
bool_t ColorMath_DensityToHueGrayDirection(double DenCyan, double DenMagenta, double DenYellow,
                                           double* pGrayness, double* pHueError, eDIRECTION* eRetDir);
// Six doubles follow one another, first the ink and then the paper, each in the order cyan,
// magenta, yellow. A misplaced argument is not caught by the compiler.
bool_t ColorMath_DensityMinusPaperToHueGrayDirection(double DenCyan, double DenMagenta, double DenYellow,
                                                     double PaperCyan, double PaperMagenta,
                                                     double PaperYellow, double* pGrayness, double* pHueError,
                                                     eDIRECTION* eRetDir);
bool_t ColorMath_GetDirectionDensity(const CIECMYCOORD* pCMY, eDIRECTION* eRetDir);
bool_t ColorMath_CMYToCast(const CIECMYCOORD* pCMY, double* pCast);
bool_t ColorMath_FindNFactor(const double* pDenPaper, const double* pDenSolid, const double* pDenTint,
                             double* pNFactor);

// Print control from spectra.
bool_t ColorMath_ReflToTrap(const double* pReflTop, const double* pReflBottom, const double* pReflOverprint,
                            const double* ReflPaper, int status, int filter, double* pTrap);
bool_t ColorMath_ReflToDotArea(const double* pReflSolid, const double* pReflTint, const double* ReflPaper,
                               int status, int filter, double dCompensationFactor, double* pdDotArea);
// Dot gain is the measured dot area less the nominal one: a 50 percent screen that measures 68
// percent has gained 18. The nominal value is an int, so only whole percentages can be given.
bool_t ColorMath_ReflToDotGain(const double* pReflSolid, const double* pReflTint, const double* ReflPaper,
                               int status, int filter, double dCompensationFactor, int iScreenPerchentage,
                               double* pdDotGain);
bool_t ColorMath_ReflToPrintContrast(const double* pReflSolid, const double* pReflTint,
                                     const double* ReflPaper, int status, int filter, double* pPrintContrast);
// Has no filter argument, since hue error and grayness compare the cyan, magenta and yellow
// densities of one colour with each other.
bool_t ColorMath_ReflToHueGray(const double* pRefl, const double* PaperRefls, int status, double* pGrayness,
                               double* pHueError);
bool_t ColorMath_ReflToCastBrightness(const double* pRefl, const double* PaperRefls, int status,
                                      double* pCast, double* pBrightness, eDIRECTION* eRetDir);
bool_t ColorMath_CombineInkColors(const double* pInk1Refls, const double* pInk2Refls, double* pCombinedRefls);
bool_t ColorMath_ReflToPolIntercept(const double* pNonPolRefls, double dRedFilterValue,
                                    double dGreenFilterValue, double dBlueFilterValue, double* pIntercept);

// Polarised forms: each spectrum comes with the four values its polariser filters measured.
bool_t ColorMath_PolReflAdjust(const double* pRefl, const double* pPolFilters, double* pPolRefl,
                               const POLFILTERINFO* pInfo);
// The paper is described by two pointers here, its spectrum and its own four filter values, and
// both must come from the same measurement.
bool_t ColorMath_PolReflToDensity(const double* pRefl, const double* pPolFilters, const double* pPaperRefls,
                                  const double* pPaperPolFilters, const POLFILTERINFO* pInfo, int status,
                                  int filter, double* pDensity);
bool_t ColorMath_PolReflToDensities(const double* pRefl, const double* pPolFilters, const double* pPaperRefls,
                                    const double* pPaperPolFilters, const POLFILTERINFO* pInfo, int status,
                                    LPDENSITYSTRUCT pDensities);
bool_t ColorMath_PolReflToHueGray(const double* pRefl, const double* pPolFilters, const double* pPaperRefls,
                                  const double* pPaperPolFilters, const POLFILTERINFO* pInfo, int status,
                                  double* pGrayness, double* pHueError);
bool_t ColorMath_PolReflToDotArea(const double* pReflSolid, const double* pSolidPolFilters,
                                  const double* pReflTint, const double* pTintPolFilters,
                                  const double* pPaperRefls, const double* pPaperPolFilters,
                                  const POLFILTERINFO* pInfo, int status, int filter,
                                  double dCompensationFactor, double* pdDotArea);
bool_t ColorMath_PolReflToDotGain(const double* pReflSolid, const double* pSolidPolFilters,
                                  const double* pReflTint, const double* pTintPolFilters,
                                  const double* pPaperRefls, const double* pPaperPolFilters,
                                  const POLFILTERINFO* pInfo, int status, int filter,
                                  double dCompensationFactor, int iScreenPerchentage, double* pdDotGain);
bool_t ColorMath_PolReflToPrintContrast(const double* pReflSolid, const double* pSolidPolFilters,
                                        const double* pReflTint, const double* pTintPolFilters,
                                        const double* pPaperRefls, const double* pPaperPolFilters,
                                        const POLFILTERINFO* pInfo, int status, int filter,
                                        double* pPrintContrast);
bool_t ColorMath_PolReflToTrap(const double* pReflTop, const double* pTopPolFilters,
                               const double* pReflBottom, const double* pBottomPolFilters,
                               const double* pReflOverprint, const double* pOverprintPolFilters,
                               const double* pPaperRefls, const double* pPaperPolFilters,
                               const POLFILTERINFO* pInfo, int status, int filter, double* pTrap);
// As with ColorMath_DetermineDensityResponse, the return value is a response number and 0 is a
// valid answer.
int ColorMath_PolDetermineDensityResponse(const double* pRefls, const double* pPolFilters, int status,
                                          const double* pPaperRefls, const double* pPaperPolFilters,
                                          const POLFILTERINFO* pInfo);

// Helpers.
double ColorMathHelper_CalculateSpectralDensity(double dRefl);
double ColorMathHelper_CalculateWeightedRefl(const double* dRefls, int nCenterWavelenIndex);
// nNumWeights is the length of pWeights. For SpectralXWeights, whose element type fits, that is
// NUM_SPECTRAL_X_WEIGHTS, which is 5.
double ColorMathHelper_CalculateSpecialDensity(const double* dRefls, int nCenterWavelenIndex,
                                               const float* pWeights, int nNumWeights);
double ColorMathHelper_CalculateSpecDensity(const double* dRefls, int nCenterWavelenIndex);
bool_t ColorMathHelper_FindDensityMax(const DENSITYSTRUCT* pDensities, double* pMaxDen, int* pRespMax,
                                      bool_t fUseVisual);
bool_t ColorMathHelper_FindDensityMin(const DENSITYSTRUCT* pDensities, double* pMinDen, int* pRespMin,
                                      bool_t fUseVisual);
// The inputs are const and the result goes to r, a buffer the caller provides.
bool_t ColorMathHelper_AdjustForPaperRefls(const double* pRefls, const double* pPaperRefls, double* r);
// pMaxInfo must hold NUM_REFLS entries (the maxima and the terminating entry).
bool_t ColorMathHelper_FindMaxDensityPoints(const double* dRefls, LPMAXDENINFO pMaxInfo, int* pNum);
// Works on the list and count produced by ColorMathHelper_FindMaxDensityPoints, so that call has
// to come first and with the same spectrum.
int ColorMathHelper_ChooseBPWavelen(const double* dRefls, const MAXDENINFO* pMaxInfo, int NumMaxs);

#endif
