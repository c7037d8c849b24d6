// Densitometry: status, spectral and Spectral X densities and the print-control values.
#include "ColorMathDensity.h"

#include <cmath>
#include <cstring>

#include "ColorMathInternal.h"

// Rows that no public source gives are 0; every computation that needs one fails.
#include "densityweights_data.inc"

// Indexed by density status: a count, then the response numbers that status uses. The order must
// follow the status enum. Polytint jumps from 3 to 7, so a position in a row is not itself a
// response number. A count of 0 makes ColorMath_ReflToDensities fall back to the first four
// responses for the statuses that reach its general branch.
const RESPONSE_INFO RESPONSE_INFO_TABLE[eDENSITY_STATUS_NumOf] = {
    {4, {0, 1, 2, 3}},          // A
    {4, {0, 1, 2, 3}},          // E
    {4, {0, 1, 2, 3}},          // I
    {4, {0, 1, 2, 3}},          // T
    {0, {0}},                   // Spectral
    {0, {0}},                   // Spectral X
    {7, {0, 1, 2, 3, 4, 5, 6}}, // Hi-Fi
    {6, {0, 1, 2, 3, 7, 8}},    // Polytint
    {4, {0, 1, 2, 3}},          // Tx
    {4, {0, 1, 2, 3}},          // Ax
    {4, {0, 1, 2, 3}},          // Ex
    {4, {0, 1, 2, 3}},          // G
    {0, {0}},                   // M
    {0, {0}},                   // Axt
    {0, {0}},                   // Mx
};

// Coefficients for ColorMath_CalculateCCRDensities. eK_Factor and eF1_Factor choose the column,
// and indexes such as eCyan_Ex choose the row, so the order must match those enums. The K factor
// scales a ratio of two reflectances and the F1 factor is added to it.
const float CCR_Factors[7][2] = {
    {0.00534248305f, 0.973327637f}, {0.0617160797f, 0.83682251f},      {0.000917433994f, 0.998809814f},
    {0.00158119202f, 0.977722168f}, {0.00000762899981f, 0.984710693f}, {0.0251998901f, 0.986419678f},
    {0.000102995997f, 0.99987793f},
};

// Symmetric window over five bands, with the largest weight in the middle. The weights add up to
// 2.2, not 1, which matters wherever a sum is not divided by them. ColorMath_GetSpectralXConstants
// repeats the values, so change both together.
const float SpectralXWeights[NUM_SPECTRAL_X_WEIGHTS] = {0.1f, 0.5f, 1.0f, 0.5f, 0.1f};

static inline bool StatusInRange(int status)
{
    // The cast turns a negative status into a huge unsigned number, so one comparison covers both
    // ends of the range.
    return (unsigned)status < (unsigned)eDENSITY_STATUS_NumOf;
}

static inline bool ResponseInRange(int filter)
{
    // Same single comparison as in StatusInRange: -1 becomes 4294967295 and fails.
    return (unsigned)filter < (unsigned)NUM_DENSITY_RESPONSES;
}

// Tells whether the weight table has data for a status and response. A row of zeros counts as
// absent, which lets the callers refuse instead of computing a density from nothing.
static bool RowDefined(int status, int filter)
{
    // Must come before the loop, since both numbers are used as table indexes there.
    if (!StatusInRange(status) || !ResponseInRange(filter))
        return false;
    for (int i = 0; i < NUM_REFLS; ++i)
        if (den_weight[status][filter][i] != 0)
            return true;
    return false;
}

// Statuses whose density is one weighted sum over a table row. Spectral, Spectral X and the three
// CCR statuses fall to the default because ColorMath_ReflToDensity handles them in other ways.
static inline bool IsWeightedStatus(int status)
{
    switch (status)
    {
    case DENSITY_STATUS_A:
    case DENSITY_STATUS_E:
    case DENSITY_STATUS_I:
    case DENSITY_STATUS_T:
    case DENSITY_STATUS_HIFI:
    case DENSITY_STATUS_POLYTINT:
    case DENSITY_STATUS_Ax:
    case DENSITY_STATUS_M:
    case DENSITY_STATUS_Axt:
    case DENSITY_STATUS_Mx:
        return true;
    default:
        return false;
    }
}

// These statuses get their cyan, magenta and yellow densities from reflectance ratios instead of
// straight from a weighted sum.
static inline bool IsCCRStatus(int status)
{
    return status == DENSITY_STATUS_Tx || status == DENSITY_STATUS_Ex || status == DENSITY_STATUS_G;
}

static inline double Clamp(double v, double lo, double hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Band of a wavelength filter (400 to 700 in 10 nm steps), or -1.
static inline int WavelengthBand(int filter)
{
    if (filter < 400 || filter > 700 || filter % 10 != 0)
        return -1;
    // For example, 550 gives (550 - 400) / 10 = 15, while 555 has already been refused as not a
    // multiple of 10.
    return (filter - 400) / 10;
}

// ---------------------------------------------------------------- names and counts

static char s_NameBuffer[15];

int ColorMath_GetNumStatuses()
{
    return eDENSITY_STATUS_NumOf;
}

int ColorMath_GetNumResponses()
{
    return NUM_DENSITY_RESPONSES;
}

// Gives 0 for an unknown status, but also for known ones with no listed responses, such as M. A
// result of 0 therefore does not mean that ColorMath_ReflToDensities must fail.
int ColorMath_GetNumStatusResponses(int Status)
{
    return StatusInRange(Status) ? RESPONSE_INFO_TABLE[Status].nNumResponses : 0;
}

// The useful result is the response number written through pDensityResponse; it stays untouched if
// an index is out of range. The returned pointer refers to a static buffer shared by the name
// functions, so the caller must not free it or use it from several threads at once.
const char* ColorMath_GetStatusResponseName(int Status, int n, int* pDensityResponse)
{
    s_NameBuffer[0] = '\0';
    // n is checked against the overall number of responses, not the count of this status. Use
    // ColorMath_GetNumStatusResponses to know which positions are listed.
    if (StatusInRange(Status) && ResponseInRange(n) && pDensityResponse)
        *pDensityResponse = RESPONSE_INFO_TABLE[Status].ResponseValues[n];
    return s_NameBuffer;
}

const char* ColorMath_GetStatusName(int n)
{
    (void)n;
    s_NameBuffer[0] = '\0';
    return s_NameBuffer;
}

const char* ColorMath_GetResponseName(int DensityResponse)
{
    (void)DensityResponse;
    s_NameBuffer[0] = '\0';
    return s_NameBuffer;
}

// Accepts a long name or a short code, matched exactly and with regard to case. Null and unknown
// names give -1, which StatusInRange then refuses.
int ColorMath_StatusNameToIndex(const char* szName)
{
    if (!szName)
        return -1;
    // The numbers are positions in RESPONSE_INFO_TABLE and must move with it. Statuses after
    // Polytint have no name here and give -1.
    static const struct
    {
        const char* name;
        int index;
    } kNames[] = {{"Status A", 0},   {"A", 0},        {"Status E", 1}, {"E", 1},        {"Status I", 2},
                  {"I", 2},          {"Status T", 3}, {"T", 3},        {"Spectral", 4}, {"S", 4},
                  {"Spectral X", 5}, {"X", 5},        {"Hi-Fi", 6},    {"HIFI", 6},     {"H", 6},
                  {"Polytint", 7},   {"C", 7},        {"HEX", 7}};
    for (const auto& n : kNames)
        if (strcmp(szName, n.name) == 0)
            return n.index;
    return -1;
}

// Works like ColorMath_StatusNameToIndex, but the short codes mean other things: C is cyan here
// and Polytint there, and E is Poly Green here and Status E there.
int ColorMath_ResponseNameToIndex(const char* szName)
{
    if (!szName)
        return -1;
    static const struct
    {
        const char* name;
        int index;
    } kNames[] = {{"Visual", 0}, {"V", 0}, {"Cyan", 1},        {"C", 1}, {"Magenta", 2},    {"M", 2},
                  {"Yellow", 3}, {"Y", 3}, {"Red", 4},         {"R", 4}, {"Green", 5},      {"G", 5},
                  {"Blue", 6},   {"B", 6}, {"Poly Orange", 7}, {"O", 7}, {"Poly Green", 8}, {"E", 8}};
    for (const auto& n : kNames)
        if (strcmp(szName, n.name) == 0)
            return n.index;
    return -1;
}

// ---------------------------------------------------------------- constants

bool_t ColorMath_GetAChromaticConstants(double* pLHi, double* pLLo, double* pCHi, double* pCLo)
{
    // All four pointers are required, unlike in ColorMath_GetSpectralXConstants. The values are
    // two points on a line of chroma over lightness, 3 at 84 and 11 at 14, and
    // ColorMath_IsChromatic uses that same line.
    if (!pLHi || !pLLo || !pCHi || !pCLo)
        return 0;
    *pLHi = 84;
    *pLLo = 14;
    *pCHi = 3;
    *pCLo = 11;
    return 1;
}

bool_t ColorMath_GetSpectralXConstants(double* pMinTolerance, double* pChromaticCTolerance,
                                       double* pBand0Factor, double* pBand1Factor, double* pBand2Factor)
{
    // Each pointer is optional, so a caller may ask for a single constant and pass null for the
    // rest.
    if (pMinTolerance)
        *pMinTolerance = 2.0;
    if (pChromaticCTolerance)
        *pChromaticCTolerance = 84.0;
    // The three band factors run from the centre of the window outwards and equal the 1.0, 0.5 and
    // 0.1 of SpectralXWeights.
    if (pBand0Factor)
        *pBand0Factor = 1.0;
    if (pBand1Factor)
        *pBand1Factor = 0.5;
    if (pBand2Factor)
        *pBand2Factor = 0.1;
    return 1;
}

// Seven weights of a row around its centre band, relative to the centre weight.
static bool RelativeWeights(int status, int response, int firstBand, double* out)
{
    // The centre is the fourth of seven bands, so a first band of 10 has its centre at band 13,
    // which is 530 nm.
    const int32_t centre = den_weight[status][response][firstBand + 3];
    // A zero centre weight would be a division by zero; it also marks a row without data.
    if (centre == 0)
        return false;
    // The cast to double prevents integer division, which would cut most ratios down to 0. The
    // middle value comes out as exactly 1.
    for (int k = 0; k < 7; ++k)
        out[k] = (double)den_weight[status][response][firstBand + k] / centre;
    return true;
}

// Needs room for three wavelengths and for seven weights in each of the three arrays.
bool_t ColorMath_GetHiFiConstants(int* pCenterWavelen, double* pRedWeights, double* pGreenWeights,
                                  double* pBlueWeights)
{
    if (!pCenterWavelen || !pRedWeights || !pGreenWeights || !pBlueWeights)
        return 0;
    // The weights go to local arrays first, so that a missing second or third row leaves the
    // caller's arrays unchanged.
    double r[7], g[7], b[7];
    // The first bands 10, 20 and 19 lie three below the centres at 530, 630 and 620 nm reported
    // below. Change a band and its wavelength together.
    if (!RelativeWeights(DENSITY_STATUS_HIFI, HIFI_RED_RESPONSE, 10, r) ||
        !RelativeWeights(DENSITY_STATUS_HIFI, HIFI_GREEN_RESPONSE, 20, g) ||
        !RelativeWeights(DENSITY_STATUS_HIFI, HIFI_BLUE_RESPONSE, 19, b))
        return 0;
    pCenterWavelen[0] = 530;
    pCenterWavelen[1] = 630;
    pCenterWavelen[2] = 620;
    memcpy(pRedWeights, r, sizeof(r));
    memcpy(pGreenWeights, g, sizeof(g));
    memcpy(pBlueWeights, b, sizeof(b));
    return 1;
}

// Two weight rows are returned but three wavelengths, so pCenterWavelen needs three entries.
bool_t ColorMath_GetPolytintConstants(int* pCenterWavelen, double* pWeight1, double* pWeight2)
{
    if (!pCenterWavelen || !pWeight1 || !pWeight2)
        return 0;
    double w1[7], w2[7];
    // First bands 1 and 20 put the centres at bands 4 and 23, that is 440 and 630 nm.
    if (!RelativeWeights(DENSITY_STATUS_POLYTINT, POLY_WEIGHT1_RESPONSE, 1, w1) ||
        !RelativeWeights(DENSITY_STATUS_POLYTINT, POLY_WEIGHT2_RESPONSE, 20, w2))
        return 0;
    pCenterWavelen[0] = 440;
    pCenterWavelen[1] = 630;
    pCenterWavelen[2] = 400;
    memcpy(pWeight1, w1, sizeof(w1));
    memcpy(pWeight2, w2, sizeof(w2));
    return 1;
}

// ---------------------------------------------------------------- helpers

double ColorMathHelper_CalculateSpectralDensity(double dRefl)
{
    // Avoids the logarithm of zero or of a negative value. The cap joins the formula without a
    // step, as 0.00001 percent is exactly density 7.
    if (dRefl < 0.00001)
        return 7.0;
    // Reflectance is in percent, so 10 gives density 1.0. Values above 100 give a negative
    // density.
    return -log10(dRefl / 100.0);
}

// The band-pass weights reach two bands either side; bands beyond the spectrum are left
// out rather than read past its ends.
double ColorMathHelper_CalculateWeightedRefl(const double* dRefls, int nCenterWavelenIndex)
{
    if (!dRefls)
        return 0.0;
    double sum = 0.0;
    for (int k = 0; k < NUM_SPECTRAL_X_WEIGHTS; ++k)
    {
        // Offsets run from -2 to +2. For a centre of 1 the first offset lands on -1 and is skipped
        // by the test below.
        const int i = nCenterWavelenIndex - 2 + k;
        if (i >= 0 && i < NUM_REFLS)
            sum += SpectralXWeights[k] * dRefls[i];
    }
    // The sum is not divided by the weights: a flat 50 percent spectrum gives 110 well inside the
    // spectrum and less near its ends, where bands drop out.
    return sum;
}

// Density of a weighted window around one band. Unlike ColorMathHelper_CalculateWeightedRefl it
// divides by the weights that were really used, so a window cut off at the end of the spectrum is
// not darkened by the missing bands.
double ColorMathHelper_CalculateSpecialDensity(const double* dRefls, int nCenterWavelenIndex,
                                               const float* pWeights, int nNumWeights)
{
    if (!dRefls || !pWeights || nNumWeights < 1)
        return 0.0;
    double sum = 0.0, wsum = 0.0;
    for (int k = 0; k < nNumWeights; ++k)
    {
        // Integer division centres an odd window: 5 weights reach 2 bands to each side, 7 weights
        // reach 3.
        const int i = nCenterWavelenIndex - nNumWeights / 2 + k;
        if (i < 0 || i >= NUM_REFLS)
            continue;
        sum += pWeights[k] * dRefls[i];
        // Counted only for bands inside the spectrum, so that numerator and divisor cover the same
        // bands.
        wsum += pWeights[k];
    }
    if (sum <= 0.0 || wsum <= 0.0)
        return 0.0;
    // Flat 10 percent with the five standard weights gives 22 / (100 * 2.2) = 0.1, hence density
    // 1.0.
    return -log10(sum / (100.0 * wsum));
}

// Fixes the window to the five Spectral X weights; the search for density maxima below compares
// bands by this value.
double ColorMathHelper_CalculateSpecDensity(const double* dRefls, int nCenterWavelenIndex)
{
    return ColorMathHelper_CalculateSpecialDensity(dRefls, nCenterWavelenIndex, SpectralXWeights,
                                                   NUM_SPECTRAL_X_WEIGHTS);
}

// Finds the largest density and the response it belongs to. The visual value takes part only when
// fUseVisual is set. If nothing is above 0, the result is 0.0 with the visual response.
bool_t ColorMathHelper_FindDensityMax(const DENSITYSTRUCT* pDensities, double* pMaxDen, int* pRespMax,
                                      bool_t fUseVisual)
{
    if (!pDensities || !pMaxDen || !pRespMax)
        return 0;
    double best = 0.0;
    int resp = VISUAL_RESPONSE;
    if (fUseVisual && pDensities->v > 0.0)
        best = pDensities->v;
    // The strict comparison gives a tie to the lower response number, and to the visual value if
    // that one set the start.
    for (int r = CYAN_RESPONSE; r < NUM_DENSITY_RESPONSES; ++r)
        if (pDensities->Coord[r] > best)
        {
            best = pDensities->Coord[r];
            resp = r;
        }
    *pMaxDen = best;
    *pRespMax = resp;
    return 1;
}

// Counterpart of ColorMathHelper_FindDensityMax, with one difference: a density of exactly 0 is
// passed over, because ColorMath_ReflToDensities leaves 0 in the responses a status does not have.
bool_t ColorMathHelper_FindDensityMin(const DENSITYSTRUCT* pDensities, double* pMinDen, int* pRespMin,
                                      bool_t fUseVisual)
{
    if (!pDensities || !pMinDen || !pRespMin)
        return 0;
    // Starting value above the densities expected here. It is returned with the visual response if
    // every candidate is 0.
    double best = 100.0;
    int resp = VISUAL_RESPONSE;
    if (fUseVisual && pDensities->v != 0.0 && pDensities->v < 100.0)
        best = pDensities->v;
    for (int r = CYAN_RESPONSE; r < NUM_DENSITY_RESPONSES; ++r)
        if (pDensities->Coord[r] != 0.0 && pDensities->Coord[r] < best)
        {
            best = pDensities->Coord[r];
            resp = r;
        }
    *pMinDen = best;
    *pRespMin = resp;
    return 1;
}

// Deepens a sample spectrum relative to its paper, band by band, so that weak colours stand out
// when the dominant response is chosen. The result is a reflectance spectrum again, in percent.
bool_t ColorMathHelper_AdjustForPaperRefls(const double* pRefls, const double* pPaperRefls, double* r)
{
    if (!SpectrumIsFinite(pRefls) || !SpectrumIsFinite(pPaperRefls) || !r)
        return 0;
    // Collected in a local array so that r may be the same array as one of the inputs.
    double out[NUM_REFLS];
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        // Zero reflectance has no finite density, so 5.0 stands in for it.
        const double dp = pPaperRefls[i] == 0.0 ? 5.0 : log10(100.0 / pPaperRefls[i]);
        const double di = pRefls[i] == 0.0 ? 5.0 : log10(100.0 / pRefls[i]);
        // The density over paper counts twice if it is at most 0.5. On 100 percent paper, a sample
        // of 50 has 0.301 over paper; the total becomes 0.301 + 0.602 and the result is 12.5. A
        // sample of 10 has 1.0, is not doubled, and gives 1.
        double delta = di - dp;
        if (delta <= 0.5)
            delta *= 2.0;
        out[i] = 100.0f / powf(10.0f, (float)(di + delta));
    }
    memcpy(r, out, sizeof(out));
    return 1;
}

// Lists the bands where the spectrum is darkest, one for each separate dark run. The list ends
// with a zero entry that pNum does not count, so pMaxInfo needs one entry more than the number
// found; NUM_REFLS entries are enough.
bool_t ColorMathHelper_FindMaxDensityPoints(const double* dRefls, LPMAXDENINFO pMaxInfo, int* pNum)
{
    if (!SpectrumIsFinite(dRefls) || !pMaxInfo || !pNum)
        return 0;
    // The five-band window needs two bands on each side, so the search covers bands 2 to 28.
    int start = 2;
    // A spectrum that rises from its first band starts its search after the rising run.
    if (dRefls[0] < dRefls[1] && dRefls[1] < dRefls[2])
        while (start < 9 && dRefls[start + 1] >= dRefls[start] * 0.99)
            ++start;
    // First pass: find the single densest band, which sets the limit for the second pass.
    int m = start;
    for (int i = start; i <= 28; ++i)
        if (ColorMathHelper_CalculateSpecDensity(dRefls, i) > ColorMathHelper_CalculateSpecDensity(dRefls, m))
            m = i;
    // A band counts as dark if its weighted reflectance is within 2.0 of that at the densest band.
    // Both are undivided window sums, so 2.0 is on their scale of 2.2 times percent.
    const double limit = ColorMathHelper_CalculateWeightedRefl(dRefls, m) + 2.0;
    int n = 0;
    bool inRun = false;
    for (int i = start; i <= 28; ++i)
    {
        const bool candidate = ColorMathHelper_CalculateWeightedRefl(dRefls, i) <= limit;
        if (!candidate)
        {
            // A brighter band closes the run, so the next dark band opens a new entry.
            inRun = false;
            continue;
        }
        const double d = ColorMathHelper_CalculateSpecDensity(dRefls, i);
        // The first band of a run creates its entry; later bands of the run replace it only if
        // they are denser.
        if (!inRun)
        {
            pMaxInfo[n].Value = d;
            pMaxInfo[n].nReflIndex = i;
            ++n;
            inRun = true;
        }
        else if (d > pMaxInfo[n - 1].Value)
        {
            pMaxInfo[n - 1].Value = d;
            pMaxInfo[n - 1].nReflIndex = i;
        }
    }
    if (n == 0)
    {
        pMaxInfo[0].Value = ColorMathHelper_CalculateSpecDensity(dRefls, m);
        pMaxInfo[0].nReflIndex = m;
        n = 1;
    }
    // End mark for readers that walk the list without the count.
    pMaxInfo[n].Value = 0.0;
    pMaxInfo[n].nReflIndex = 0;
    *pNum = n;
    return 1;
}

// Picks one of several density maxima and returns its position in pMaxInfo, not a band number. The
// maxima split the spectrum into areas; the brightest area decides, and the maximum bordering it
// wins.
int ColorMathHelper_ChooseBPWavelen(const double* dRefls, const MAXDENINFO* pMaxInfo, int NumMaxs)
{
    if (!SpectrumIsFinite(dRefls) || !pMaxInfo || NumMaxs <= 1)
        return 0;
    // Keeps a count that is too large within the longest list the spectrum allows.
    if (NumMaxs > NUM_REFLS - 1)
        NumMaxs = NUM_REFLS - 1;
    int bestArea = 0, bestHigh = 2;
    // Below any sum of non-negative reflectances, so that even a wholly black area can be chosen.
    double bestSum = -1.0;
    // N maxima leave N + 1 areas: one before the first, one between each neighbouring pair and one
    // after the last.
    for (int a = 0; a <= NumMaxs; ++a)
    {
        // An area starts just after the preceding maximum and stops just before the next. The
        // outer limits are bands 2 and 29.
        const int from = a == 0 ? 2 : pMaxInfo[a - 1].nReflIndex + 1;
        const int to = a == NumMaxs ? 29 : pMaxInfo[a].nReflIndex - 1;
        double sum = 0.0;
        int high = from;
        for (int i = from; i <= to && i < NUM_REFLS; ++i)
        {
            sum += dRefls[i];
            if (dRefls[i] > dRefls[high])
                high = i;
        }
        // Keeps the brightest area and, within it, the brightest band. Equal sums leave the
        // earlier area in place.
        if (sum > bestSum)
        {
            bestSum = sum;
            bestArea = a;
            bestHigh = high;
        }
    }
    // An area at either end borders a single maximum, so the choice is clear: the first one here,
    // the last one below.
    if (bestArea == 0)
        return 0;
    if (bestArea == NumMaxs)
        return NumMaxs - 1;
    // An inner area borders two maxima, and the one nearer its brightest band is taken. With
    // maxima at bands 8 and 20 and the brightest band at 12, the distances are 4 and 8, so the
    // earlier one wins. A tie goes to the later.
    const int before = pMaxInfo[bestArea - 1].nReflIndex, after = pMaxInfo[bestArea].nReflIndex;
    return abs(bestHigh - before) < abs(after - bestHigh) ? bestArea - 1 : bestArea;
}

// ---------------------------------------------------------------- densities

bool_t ColorMath_ReflToReflDensity(const double* pRefl, int status, int filter, double* pDensity)
{
    // Gives a weighted reflectance in percent, despite the name: callers divide by 100 before
    // taking a logarithm. With a weight row adding up to 100000, a flat 50 percent spectrum gives
    // 50. The floor of 0.001 keeps those later logarithms and ratios finite.
    if (!SpectrumIsFinite(pRefl) || !pDensity || !RowDefined(status, filter))
        return 0;
    double sum = 0.0;
    for (int i = 0; i < NUM_REFLS; ++i)
        sum += den_weight[status][filter][i] * pRefl[i] * 0.00001f;
    *pDensity = sum < 0.001 ? 0.001 : sum;
    return 1;
}

// Density of a spectrum through one table row. The factor is a hundredth of that in
// ColorMath_ReflToReflDensity, so the sum is a fraction of 1 and can go straight into the
// logarithm.
static bool WeightedDensity(const double* r, int status, int filter, double* d)
{
    if (!RowDefined(status, filter))
        return false;
    double f = 0.0;
    for (int i = 0; i < NUM_REFLS; ++i)
        f += den_weight[status][filter][i] * r[i] * 0.0000001;
    // Caps the density at 5 and keeps the logarithm defined for a black sample.
    if (f < 0.00001)
        f = 0.00001;
    *d = -log10f((float)f);
    return true;
}

bool_t ColorMath_CalculateSpectralXDensity(const double* dRefls, const double* PaperRefls, int filter,
                                           double* pDensity, int* pWavelenIndex)
{
    // The paper is optional, but if it is given it must be a valid spectrum.
    if ((PaperRefls && !SpectrumIsFinite(PaperRefls)) || !SpectrumIsFinite(dRefls) || !pDensity)
        return 0;
    // Filter 0 asks for the visual density, borrowed from the Status T row. No band is involved,
    // so pWavelenIndex is not written on this path.
    if (filter == 0)
    {
        double d, p = 0.0;
        if (!WeightedDensity(dRefls, DENSITY_STATUS_T, VISUAL_RESPONSE, &d) ||
            (PaperRefls && !WeightedDensity(PaperRefls, DENSITY_STATUS_T, VISUAL_RESPONSE, &p)))
            return 0;
        *pDensity = d - p;
        return 1;
    }
    // Values 2 to 30 are taken directly as a band number. Anything else except 0 starts a search,
    // which is why ColorMath_DetermineDensityResponse passes 1.
    int band = filter;
    if (filter < 2 || filter > 30)
    {
        MAXDENINFO maxima[NUM_REFLS];
        int n = 0;
        ColorMathHelper_FindMaxDensityPoints(dRefls, maxima, &n);
        // The search looks at the sample alone; the paper is subtracted afterwards at the same
        // band.
        band = maxima[ColorMathHelper_ChooseBPWavelen(dRefls, maxima, n)].nReflIndex;
    }
    double d = ColorMathHelper_CalculateSpecDensity(dRefls, band);
    if (PaperRefls)
        d -= ColorMathHelper_CalculateSpecDensity(PaperRefls, band);
    *pDensity = d;
    if (pWavelenIndex)
        *pWavelenIndex = band;
    return 1;
}

// Density of a spectrum for one status and filter. The filter has two meanings: a small response
// number, or a wavelength from 400 to 700 for the Spectral status. The status decides which of
// them is usable.
bool_t ColorMath_ReflToDensity(const double* r, const double* PaperRefls, int status, int filter,
                               double* pDensity)
{
    if ((PaperRefls && !SpectrumIsFinite(PaperRefls)) || !SpectrumIsFinite(r) || !pDensity ||
        !StatusInRange(status))
        return 0;
    const int band = WavelengthBand(filter);
    // Refuses a number that is neither a response nor a wavelength on the 10 nm grid.
    if (!ResponseInRange(filter) && band < 0)
        return 0;
    // The CCR statuses share the visual row; their colour densities come from
    // ColorMath_CalculateCCRDensities only.
    if (IsWeightedStatus(status) || (IsCCRStatus(status) && filter == VISUAL_RESPONSE))
    {
        double d, p = 0.0;
        // A wavelength passes the check above but is not a valid column of the weight table, so
        // the response range is tested again here.
        if (!ResponseInRange(filter) || !WeightedDensity(r, status, filter, &d) ||
            (PaperRefls && !WeightedDensity(PaperRefls, status, filter, &p)))
            return 0;
        *pDensity = d - p;
        return 1;
    }
    if (status == DENSITY_SPECTRAL_X)
    {
        double d;
        // Wavelengths such as 550 got past the general check and are refused here. The remaining
        // numbers are handed on as 0 for visual, 1 for a search, or a band from 2 upwards.
        if (filter > 30 || !ColorMath_CalculateSpectralXDensity(r, PaperRefls, filter, &d, nullptr))
            return 0;
        *pDensity = Clamp(d, 0.0, 5.0);
        return 1;
    }
    // Reads one band directly, so the filter must be a wavelength. The paper is checked above but
    // does not enter this density.
    if (status == DENSITY_SPECTRAL)
    {
        if (band < 0)
            return 0;
        *pDensity = Clamp(ColorMathHelper_CalculateSpectralDensity(r[band]), 0.0, 5.0);
        return 1;
    }
    // Reached, for example, by a CCR status with a colour filter.
    return 0;
}

// Computes visual, cyan, magenta and yellow densities for Tx, Ex and G. Each weighted reflectance
// is corrected by a factor built from ratios of the three before the logarithm is taken.
bool_t ColorMath_CalculateCCRDensities(const double* pRefl, const double* PaperRefls, int status,
                                       LPDENSITYSTRUCT pDensities)
{
    if ((PaperRefls && !SpectrumIsFinite(PaperRefls)) || !SpectrumIsFinite(pRefl) || !pDensities ||
        !IsCCRStatus(status))
        return 0;
    // Runs once for the sample and once for the paper, so both get the same correction before they
    // are subtracted.
    auto densities = [status](const double* refl, DENSITYSTRUCT* out)
    {
        double rc, rm, ry;
        if (!ColorMath_ReflToReflDensity(refl, status, CYAN_RESPONSE, &rc) ||
            !ColorMath_ReflToReflDensity(refl, status, MAGENTA_RESPONSE, &rm) ||
            !ColorMath_ReflToReflDensity(refl, status, YELLOW_RESPONSE, &ry))
            return false;
        // From percent to fractions. The floor in ColorMath_ReflToReflDensity keeps each one at
        // 0.00001 or more, so the divisions below have no zero divisor.
        rc /= 100.0;
        rm /= 100.0;
        ry /= 100.0;
        const float(*F)[2] = CCR_Factors;
        double fc, fm, fy;
        if (status == DENSITY_STATUS_Ex)
        {
            fc = F[eCyan_Ex][eK_Factor] * cbrtf((float)(rm / rc)) + 0.1 * cbrtf((float)(rc / rm)) +
                 F[eCyan_Ex][eF1_Factor];
            fm = 0.05 * ry / (rc + rm) + F[eMagenta_Ex][eF1_Factor] + F[eMagenta_Ex][eK_Factor] * rc / rm;
            fy = F[eYellow_Ex][eF1_Factor] + F[eYellow_Ex][eK_Factor] * rm / ry;
        }
        else
        {
            // Tx and G share their cyan and magenta coefficients and differ in the yellow row
            // alone.
            const int yf = status == DENSITY_STATUS_G ? eYellow_g : eYellow_t;
            fc = F[eCyan_t_g][eF1_Factor] - 0.003 * rc / rm + F[eCyan_t_g][eK_Factor] * rm / rc;
            fm = F[eMagenta_t_g][eF1_Factor] + F[eMagenta_t_g][eK_Factor] * rc / rm;
            fy = 0.05 * rm / (rc + ry) + F[yf][eF1_Factor] + F[yf][eK_Factor] * rm / ry;
        }
        // The smallest of the three reflectances decides how strongly the correction applies.
        double s = rc < rm ? rc : rm;
        if (ry < s)
            s = ry;
        // The limit is the reflectance at density 0.1. If even the darkest channel is lighter than
        // that, the factors are simply 1.
        if (s < 0.7943282)
        {
            // Reduces to (s / 0.7943282) to the eighth power: 1 at the limit and near 0 for dark
            // samples. At half the limit it is 1/256, about 0.004.
            const double p = powf((float)(1.0 - (0.7943282 - s) / 0.7943282), 8.0f);
            // Blends each factor towards 1 by the share p, so the correction fades out at the
            // limit without a jump to the other branch.
            fc = p + fc - p * fc;
            fm = p + fm - p * fm;
            fy = p + fy - p * fy;
        }
        else
            fc = fm = fy = 1.0;
        // Clears the responses that these statuses do not have, so that the record holds no stray
        // values.
        memset(out, 0, sizeof(*out));
        // The visual density is a blend of the uncorrected cyan and magenta reflectances, one
        // quarter to three quarters.
        out->v = -log10f((float)(0.25 * rc + 0.75 * rm));
        out->c = -log10f((float)(fc * rc));
        out->m = -log10f((float)(fm * rm));
        out->y = -log10f((float)(fy * ry));
        return true;
    };
    // p is filled in and read only when there is a paper.
    DENSITYSTRUCT d, p;
    if (!densities(pRefl, &d) || (PaperRefls && !densities(PaperRefls, &p)))
        return 0;
    // Covers visual, cyan, magenta and yellow; the later responses stay 0.
    if (PaperRefls)
        for (int k = 0; k <= YELLOW_RESPONSE; ++k)
            d.Coord[k] -= p.Coord[k];
    *pDensities = d;
    return 1;
}

// Fills a whole density record for a status. The meaning of the slots depends on the status:
// Spectral and Spectral X put one density in every slot, while the others fill just the responses
// listed for them and leave 0 elsewhere.
bool_t ColorMath_ReflToDensities(const double* pRefl, const double* PaperRefls, int status,
                                 LPDENSITYSTRUCT pDensities)
{
    if ((PaperRefls && !SpectrumIsFinite(PaperRefls)) || !SpectrumIsFinite(pRefl) || !pDensities ||
        !StatusInRange(status))
        return 0;
    if (IsCCRStatus(status))
        return ColorMath_CalculateCCRDensities(pRefl, PaperRefls, status, pDensities);
    // Built locally and copied at the end, so a failure halfway through leaves the caller's record
    // as it was.
    DENSITYSTRUCT d;
    memset(&d, 0, sizeof(d));
    if (status == DENSITY_SPECTRAL)
    {
        // For the Spectral status this returns a wavelength in nanometres, which is what the
        // filter argument of ColorMath_ReflToDensity expects.
        const int wl = ColorMath_DetermineDensityResponse(pRefl, status, PaperRefls);
        double den;
        if (!ColorMath_ReflToDensity(pRefl, PaperRefls, status, wl, &den))
            return 0;
        for (int k = 0; k < NUM_DENSITY_RESPONSES; ++k)
            d.Coord[k] = den;
        // Must follow the loop: the cyan slot is overwritten with the wavelength, such as 620,
        // while the other slots keep the density.
        d.c = wl;
    }
    else if (status == DENSITY_SPECTRAL_X)
    {
        double den;
        // Filter 0 selects the visual density, so no band is searched for.
        if (!ColorMath_CalculateSpectralXDensity(pRefl, PaperRefls, 0, &den, nullptr))
            return 0;
        for (int k = 0; k < NUM_DENSITY_RESPONSES; ++k)
            d.Coord[k] = den;
    }
    else
    {
        const RESPONSE_INFO& info = RESPONSE_INFO_TABLE[status];
        // Statuses without a list, such as M, use responses 0 to 3: visual, cyan, magenta and
        // yellow.
        const int n = info.nNumResponses > 0 ? info.nNumResponses : 4;
        for (int k = 0; k < n; ++k)
        {
            const int resp = info.nNumResponses > 0 ? info.ResponseValues[k] : k;
            // The response number, not the loop position, selects the slot. One missing weight row
            // makes the whole call fail.
            if (!ColorMath_ReflToDensity(pRefl, PaperRefls, status, resp, &d.Coord[resp]))
                return 0;
        }
    }
    *pDensities = d;
    return 1;
}

// Grayness is the lowest density as a percentage of the highest; hue error is where the middle one
// lies between them. For 1.2, 0.4 and 0.2 the grayness is 16.7 and the hue error is 100 * (0.4 -
// 0.2) / (1.2 - 0.2) = 20.
bool_t ColorMath_DensityToHueGray(double DenCyan, double DenMagenta, double DenYellow, double* pGrayness,
                                  double* pHueError)
{
    if (!pGrayness || !pHueError)
        return 0;
    // Packed into a record so that the maximum and minimum helpers can be reused. Visual is left
    // out by the 0 in their last argument.
    DENSITYSTRUCT d;
    memset(&d, 0, sizeof(d));
    d.c = DenCyan;
    d.m = DenMagenta;
    d.y = DenYellow;
    double mx, mn;
    int r;
    ColorMathHelper_FindDensityMax(&d, &mx, &r, 0);
    ColorMathHelper_FindDensityMin(&d, &mn, &r, 0);
    // No density above 0 was found, and the divisions below would have a zero divisor.
    if (mx == 0.0)
    {
        // No ink at all: neutral.
        *pGrayness = 100.0;
        *pHueError = 100.0;
        return 1;
    }
    // Taking the highest and the lowest from the sum leaves the middle value without any sorting.
    const double mid = DenCyan + DenMagenta + DenYellow - mx - mn;
    *pGrayness = 100.0 * mn / mx;
    *pHueError = mx == mn ? 100.0 : 100.0 * (mid - mn) / (mx - mn);
    return 1;
}

bool_t ColorMath_ReflToHueGray(const double* pRefl, const double* PaperRefls, int status, double* pGrayness,
                               double* pHueError)
{
    if ((PaperRefls && !SpectrumIsFinite(PaperRefls)) || !SpectrumIsFinite(pRefl) || !pGrayness ||
        !pHueError || !StatusInRange(status) || status == DENSITY_SPECTRAL_X)
        return 0;
    // Hue error and grayness need just cyan, magenta and yellow, so the two statuses with extra
    // inks are measured as Status E.
    if (status == DENSITY_STATUS_HIFI || status == DENSITY_STATUS_POLYTINT)
        status = DENSITY_STATUS_E;
    DENSITYSTRUCT d;
    if (!ColorMath_ReflToDensities(pRefl, PaperRefls, status, &d))
        return 0;
    return ColorMath_DensityToHueGray(d.c, d.m, d.y, pGrayness, pHueError);
}

// Tells coloured samples from near-neutral ones. A failure also returns 0, so a caller that must
// tell the two apart has to check the spectrum first.
bool_t ColorMath_IsChromatic(const double* refls, int illumobsnr)
{
    CIELCHCOORD lch;
    if (!SpectrumIsFinite(refls) || !ColorMath_ReflToCIELCH(refls, illumobsnr, &lch))
        return 0;
    // The chroma needed falls as the sample gets lighter: about 6.9 at lightness 50 but 3 at 84.
    // It is the line through the two points of ColorMath_GetAChromaticConstants.
    return lch.C > 12.6 - 0.11428571 * lch.L;
}

// Finds the response that dominates a sample. What the number means depends on the status: a
// wavelength in nanometres for Spectral, a band number or the visual response for Spectral X, and
// a response number for the rest.
int ColorMath_DetermineDensityResponse(const double* pRefls, int status, const double* pPaperRefls)
{
    if ((pPaperRefls && !SpectrumIsFinite(pPaperRefls)) || !SpectrumIsFinite(pRefls) ||
        !StatusInRange(status))
        return 0;
    // Without a paper this is a plain copy; with one it is the deepened spectrum. The neutral test
    // further down uses the original spectrum instead.
    double adjusted[NUM_REFLS];
    memcpy(adjusted, pRefls, sizeof(adjusted));
    if (pPaperRefls)
        ColorMathHelper_AdjustForPaperRefls(pRefls, pPaperRefls, adjusted);
    // Answered from the spectrum directly. ColorMath_ReflToDensities calls this function for the
    // Spectral status, so calling back into it here would recurse without end.
    if (status == DENSITY_SPECTRAL)
    {
        int best = 2;
        double bestD = 0.0;
        // Looks at every second band, 420 to 700 nm in steps of 20. Equal densities keep the
        // shorter wavelength.
        for (int i = 2; i <= 30; i += 2)
        {
            const double d = ColorMathHelper_CalculateSpectralDensity(adjusted[i]);
            if (d > bestD)
            {
                bestD = d;
                best = i;
            }
        }
        return 400 + 10 * best;
    }
    if (status == DENSITY_SPECTRAL_X)
    {
        // Its own greyness is not defined (no status densities): the chroma alone decides.
        if (!ColorMath_IsChromatic(pRefls, D65_10))
            return VISUAL_RESPONSE;
        double d;
        int band = 0;
        // Filter 1 is neither visual nor a valid band, so it starts the search for the best band.
        // No paper is passed because the adjusted spectrum already includes its effect.
        if (!ColorMath_CalculateSpectralXDensity(adjusted, nullptr, 1, &d, &band))
            return INVALID_RESPONSE;
        return band;
    }
    double grey, hueError;
    if (!ColorMath_ReflToHueGray(pRefls, pPaperRefls, status, &grey, &hueError))
        return INVALID_RESPONSE;
    // Either sign of a neutral sample is enough: high grayness or low chroma.
    if (grey > 80.0 || !ColorMath_IsChromatic(pRefls, D65_10))
        return VISUAL_RESPONSE;
    DENSITYSTRUCT d;
    // The adjusted spectrum is used without paper, since subtracting the paper again would count
    // it twice.
    if (!ColorMath_ReflToDensities(adjusted, nullptr, status, &d))
        return INVALID_RESPONSE;
    double mx;
    int resp;
    // Visual takes part here and wins a tie, because a colour response must be strictly larger.
    ColorMathHelper_FindDensityMax(&d, &mx, &resp, 1);
    // Cyan and the Hi-Fi blue are too close to tell apart by maximum density, so the hue error
    // decides: above 39.5 it is blue.
    if (status == DENSITY_STATUS_HIFI && (resp == CYAN_RESPONSE || resp == HIFI_BLUE_RESPONSE))
    {
        double g, he;
        if (!ColorMath_ReflToHueGray(pRefls, pPaperRefls, DENSITY_STATUS_HIFI, &g, &he))
            return INVALID_RESPONSE;
        return he > 39.5 ? HIFI_BLUE_RESPONSE : CYAN_RESPONSE;
    }
    // Yellow and the two extra Polytint inks get a second look; the other responses are accepted
    // as found.
    if (status == DENSITY_STATUS_POLYTINT &&
        (resp == YELLOW_RESPONSE || resp == POLY_WEIGHT1_RESPONSE || resp == POLY_WEIGHT2_RESPONSE))
    {
        if (resp == YELLOW_RESPONSE || resp == POLY_WEIGHT1_RESPONSE)
        {
            double g, he;
            // A small hue error means a plain yellow. This check is skipped if the second extra
            // ink had the highest density.
            if (ColorMath_ReflToHueGray(pRefls, pPaperRefls, DENSITY_STATUS_POLYTINT, &g, &he) && he <= 30.0)
                return YELLOW_RESPONSE;
        }
        CIELCHCOORD lch;
        if (!ColorMath_ReflToCIELCH(pRefls, D65_10, &lch))
            return INVALID_RESPONSE;
        // The hue angle separates the extra inks: between 90 and 270 degrees is the second, the
        // rest of the circle the first.
        return (lch.h > 90.0 && lch.h < 270.0) ? POLY_WEIGHT2_RESPONSE : POLY_WEIGHT1_RESPONSE;
    }
    return resp;
}

// Returns a weight row scaled so that its peak is 100, together with the wavelengths of the peak
// and of the first and last non-zero weights. All the outputs are required.
bool_t ColorMath_GetNormalizedDensityWeights(int nStatus, int nResponse, double* pWeights, int* pStartWaveLen,
                                             int* pPeakWavelen, int* pEndWavelen)
{
    if (!pWeights || !pStartWaveLen || !pPeakWavelen || !pEndWavelen || !RowDefined(nStatus, nResponse))
        return 0;
    const int32_t* row = den_weight[nStatus][nResponse];
    int peak = 0, first = -1, last = -1;
    // RowDefined has confirmed a non-zero weight, so first and last are set by the end of this
    // loop. Equal peaks keep the shorter wavelength.
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        if (row[i] > row[peak])
            peak = i;
        if (row[i] != 0)
        {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    // A row without a positive weight has no peak to scale by.
    if (row[peak] <= 0)
        return 0;
    // With a peak of 200, a weight of 50 becomes 25.
    for (int i = 0; i < NUM_REFLS; ++i)
        pWeights[i] = 100.0 * row[i] / row[peak];
    *pPeakWavelen = 400 + 10 * peak;
    *pStartWaveLen = 400 + 10 * first;
    *pEndWavelen = 400 + 10 * last;
    return 1;
}

bool_t ColorMath_DensitytoIntegratedRefl(double dDen, int status, int filter, double* pRefl)
{
    // Requires a colour response from 1 to 8 and a density above 0; the visual response is
    // refused.
    if (!pRefl || filter < 1 || filter > 8 || status == DENSITY_SPECTRAL_X || dDen <= 0.0 ||
        !RowDefined(status, filter))
        return 0;
    int32_t top = 0;
    for (int i = 0; i < NUM_REFLS; ++i)
        if (den_weight[status][filter][i] > top)
            top = den_weight[status][filter][i];
    // The result inverts the scale of WeightedDensity with the peak weight alone: a peak of 100000
    // and density 1.0 give 10000000 / (100000 * 10) = 10.
    if (top <= 0)
        return 0;
    *pRefl = 10000000.0f / ((float)top * powf(10.0f, (float)dDen));
    return 1;
}

double ColorMath_FindArea(const double* dRefls, int nStartIndex, int nEndIndex)
{
    if (!dRefls)
        return 0.0;
    // Indexes outside the spectrum are pulled back to its ends. Both ends are included, and a
    // start beyond the end gives 0.
    if (nStartIndex < 0)
        nStartIndex = 0;
    if (nEndIndex > NUM_REFLS - 1)
        nEndIndex = NUM_REFLS - 1;
    double sum = 0.0;
    for (int i = nStartIndex; i <= nEndIndex; ++i)
        sum += dRefls[i];
    // A plain sum of percent values, not multiplied by the 10 nm band width.
    return sum;
}

// ---------------------------------------------------------------- print control from densities

bool_t ColorMath_DensityToPreucilTrap(double dDenOverprint, double dDenSolidOver, double dDenSolidUnder,
                                      double* pTrap)
{
    // Density gained on top of the first ink, relative to the second ink's solid. Overprint 1.6,
    // under 1.0 and over 1.2 give 100 * 0.6 / 1.2 = 50.
    if (!pTrap || dDenSolidOver == 0.0)
        return 0;
    *pTrap = 100.0 * (dDenOverprint - dDenSolidUnder) / dDenSolidOver;
    return 1;
}

// The general trap is the Preucil formula; ColorMath_ReflToTrap comes through here.
bool_t ColorMath_DensityToTrap(double dDenOverprint, double dDenSolidOver, double dDenSolidUnder,
                               double* pTrap)
{
    return ColorMath_DensityToPreucilTrap(dDenOverprint, dDenSolidOver, dDenSolidUnder, pTrap);
}

// Goes through float, so the formulas below carry about seven digits.
static inline double Pow10F(double e)
{
    return powf(10.0f, (float)e);
}

// Compares light absorbed by the overprint with that absorbed if both densities simply added up,
// in which case the result is 100.
bool_t ColorMath_DensityToBrunnerTrap(double dDenOverprint, double dDenSolidOver, double dDenSolidUnder,
                                      double* pTrap)
{
    const double div = 1.0 - Pow10F(-(dDenSolidOver + dDenSolidUnder));
    // The divisor is 0 when the two solids add up to no density.
    if (!pTrap || div == 0.0)
        return 0;
    *pTrap = 100.0 * (1.0 - Pow10F(-dDenOverprint)) / div;
    return 1;
}

// Like the Brunner form, but the lower ink is subtracted from the overprint first, and the divisor
// uses the upper solid alone.
bool_t ColorMath_DensityToRitzTrap(double dDenOverprint, double dDenSolidOver, double dDenSolidUnder,
                                   double* pTrap)
{
    const double div = 1.0 - Pow10F(-dDenSolidOver);
    if (!pTrap || div == 0.0)
        return 0;
    *pTrap = 100.0 * (1.0 - Pow10F(-(dDenOverprint - dDenSolidUnder))) / div;
    return 1;
}

bool_t ColorMath_DensityToNewsTrap(double dDenOverprint, double dDenSolidOver, double dDenSolidUnder,
                                   double fDMax, double* pTrap)
{
    // Neither the overprint nor the upper solid may equal fDMax, because both differences are
    // divisors.
    if (!pTrap || fDMax - dDenOverprint == 0.0 || fDMax - dDenSolidOver == 0.0)
        return 0;
    // The argument equals fDMax / (fDMax - dDenSolidOver): for 3.0 and 1.5 it is 2. It becomes 1,
    // with a logarithm of 0, when the solid has no density.
    const double div = logf((float)(dDenSolidOver / (fDMax - dDenSolidOver) + 1.0));
    if (div == 0.0)
        return 0;
    *pTrap = 100.0 * logf((float)((dDenOverprint - dDenSolidUnder) / (fDMax - dDenOverprint) + 1.0)) / div;
    return 1;
}

// Dot area of a tint in percent, from densities that should already be relative to paper. The
// compensation factor divides both exponents. With factor 1, solid 1.0 and tint 0.3 the result is
// 100 * 0.499 / 0.9, about 55.4.
bool_t ColorMath_DensityToDotArea(double dDenSolid, double dDenTint, double dCompensationFactor,
                                  double* pdDotArea)
{
    if (!pdDotArea)
        return 0;
    const double n = dCompensationFactor;
    if (n == 0.0)
    {
        *pdDotArea = 100.0;
        return 0;
    }
    const double div = 1.0 - Pow10F(-dDenSolid / n);
    // A solid without density cannot be told from bare paper; the area is then set to 100 and the
    // call succeeds.
    if (div == 0.0)
    {
        *pdDotArea = 100.0;
        return 1;
    }
    *pdDotArea = 100.0 * (1.0 - Pow10F(-dDenTint / n)) / div;
    return 1;
}

// Inverse of ColorMath_DensityToDotArea for the same factor. Solid 1.0, area 50 and factor 1 give
// -log10(0.5 + 0.05), about 0.26.
bool_t ColorMath_DensityFromDotArea(double dDenSolid, double dDotArea, double dCompensationFactor,
                                    double* pTintDensity)
{
    const double n = dCompensationFactor;
    if (!pTintDensity || n == 0.0)
        return 0;
    const double a = dDotArea / 100.0;
    *pTintDensity = -n * log10f((float)(1.0 - a + a * Pow10F(-dDenSolid / n)));
    return 1;
}

// Share of the solid's density that the tint stays below: solid 1.5 and tint 0.9 give 40.
bool_t ColorMath_DensityToPrintContrast(double dDenSolid, double dDenTint, double* pPrintContrast)
{
    if (!pPrintContrast || dDenSolid == 0.0)
        return 0;
    *pPrintContrast = 100.0 * (dDenSolid - dDenTint) / dDenSolid;
    return 1;
}

// Names the strongest ink and the one the hue leans towards, which is the second strongest.
static eDIRECTION Direction(double c, double m, double y)
{
    if (c > m && c > y)
        return m < y ? eCyanToYellow : eCyanToMagenta;
    // Cyan is at least as strong as magenta but not the single strongest. Three equal densities
    // end here too.
    if (c >= m)
        return eYellowToCyan;
    // From here on cyan is below magenta, so only magenta and yellow can be strongest.
    if (m > y)
        return c < y ? eMagentaToYellow : eMagentaToCyan;
    return eYellowToMagenta;
}

bool_t ColorMath_DensityToHueGrayDirection(double DenCyan, double DenMagenta, double DenYellow,
                                           double* pGrayness, double* pHueError, eDIRECTION* eRetDir)
{
    // The direction is worked out after grayness and hue error succeed, so a failure leaves all
    // three outputs as they were. Null checks on the first two happen in the called function.
    if (!eRetDir || !ColorMath_DensityToHueGray(DenCyan, DenMagenta, DenYellow, pGrayness, pHueError))
        return 0;
    *eRetDir = Direction(DenCyan, DenMagenta, DenYellow);
    return 1;
}

// Takes the paper off each ink first, so grayness and hue error describe the ink alone.
bool_t ColorMath_DensityMinusPaperToHueGrayDirection(double DenCyan, double DenMagenta, double DenYellow,
                                                     double PaperCyan, double PaperMagenta,
                                                     double PaperYellow, double* pGrayness, double* pHueError,
                                                     eDIRECTION* eRetDir)
{
    return ColorMath_DensityToHueGrayDirection(DenCyan - PaperCyan, DenMagenta - PaperMagenta,
                                               DenYellow - PaperYellow, pGrayness, pHueError, eRetDir);
}

// Refines the direction for densities of a greyish colour: the starting ink is replaced by the
// two-ink colour next to the target.
bool_t ColorMath_GetDirectionDensity(const CIECMYCOORD* pCMY, eDIRECTION* eRetDir)
{
    if (!RecordIsFinite(pCMY) || !eRetDir)
        return 0;
    double grey, hueError;
    eDIRECTION dir;
    if (!ColorMath_DensityToHueGrayDirection(pCMY->C, pCMY->M, pCMY->Y, &grey, &hueError, &dir))
        return 0;
    // Above 50 the lowest density is more than half the highest. A move from cyan to magenta is
    // then reported as blue to magenta.
    if (grey > 50.0)
    {
        switch (dir)
        {
        case eCyanToMagenta:
            dir = eBlueToMagenta;
            break;
        case eYellowToMagenta:
            dir = eRedToMagenta;
            break;
        case eMagentaToCyan:
            dir = eBlueToCyan;
            break;
        case eYellowToCyan:
            dir = eGreenToCyan;
            break;
        case eMagentaToYellow:
            dir = eRedToYellow;
            break;
        case eCyanToYellow:
            dir = eGreenToYellow;
            break;
        default:
            return 0;
        }
    }
    *eRetDir = dir;
    return 1;
}

bool_t ColorMath_CMYToCast(const CIECMYCOORD* pCMY, double* pCast)
{
    if (!RecordIsFinite(pCMY) || !pCast)
        return 0;
    // Uses fmax and fmin, not the density helpers, so a value of 0 counts as the minimum here.
    const double mx = fmax(pCMY->C, fmax(pCMY->M, pCMY->Y));
    const double mn = fmin(pCMY->C, fmin(pCMY->M, pCMY->Y));
    *pCast = mx - mn;
    return 1;
}

// Searches for the compensation factor at which the tint comes out as 50 percent dot area. If none
// is found, pNFactor keeps its old value.
bool_t ColorMath_FindNFactor(const double* pDenPaper, const double* pDenSolid, const double* pDenTint,
                             double* pNFactor)
{
    if (!ValuesAreFinite(pDenPaper, 1) || !ValuesAreFinite(pDenSolid, 1) || !ValuesAreFinite(pDenTint, 1) ||
        !pNFactor)
        return 0;
    // Densities over paper, as the dot area formula needs.
    const double solid = *pDenSolid - *pDenPaper, tint = *pDenTint - *pDenPaper;
    // Fifteen halvings shrink this interval of 9.4 to about 0.0003. The first factor tried is 5.2.
    double lo = 0.5, hi = 9.9;
    for (int trial = 0; trial < 15; ++trial)
    {
        const double n = (lo + hi) / 2.0;
        double area;
        if (!ColorMath_DensityToDotArea(solid, tint, n, &area))
            return 0;
        if (area >= 49.95 && area <= 50.04)
        {
            *pNFactor = n;
            return 1;
        }
        // Dot area falls as the factor grows, so too small an area means that the factor must come
        // down.
        if (area < 50.0)
            hi = n;
        else
            lo = n;
    }
    // No factor between 0.5 and 9.9 brought the area into the accepted range of 49.95 to 50.04.
    return 0;
}

// ---------------------------------------------------------------- print control from spectra

bool_t ColorMath_ReflToTrap(const double* pReflTop, const double* pReflBottom, const double* pReflOverprint,
                            const double* ReflPaper, int status, int filter, double* pTrap)
{
    double over, under, op;
    // All three densities use the same status and filter, and each is taken relative to the same
    // paper if one is given.
    if (!SpectrumIsFinite(pReflTop) || !SpectrumIsFinite(pReflBottom) || !SpectrumIsFinite(pReflOverprint) ||
        (ReflPaper && !SpectrumIsFinite(ReflPaper)) || !pTrap ||
        !ColorMath_ReflToDensity(pReflTop, ReflPaper, status, filter, &over) ||
        !ColorMath_ReflToDensity(pReflBottom, ReflPaper, status, filter, &under) ||
        !ColorMath_ReflToDensity(pReflOverprint, ReflPaper, status, filter, &op))
        return 0;
    // The argument order changes here: the density functions want the overprint first, while this
    // function receives it third.
    return ColorMath_DensityToTrap(op, over, under, pTrap);
}

bool_t ColorMath_ReflToDotArea(const double* pReflSolid, const double* pReflTint, const double* ReflPaper,
                               int status, int filter, double dCompensationFactor, double* pdDotArea)
{
    double ds, dt;
    if (!SpectrumIsFinite(pReflSolid) || !SpectrumIsFinite(pReflTint) ||
        (ReflPaper && !SpectrumIsFinite(ReflPaper)) || !pdDotArea ||
        !ColorMath_ReflToDensity(pReflSolid, ReflPaper, status, filter, &ds) ||
        !ColorMath_ReflToDensity(pReflTint, ReflPaper, status, filter, &dt))
        return 0;
    // Solid and tint are passed on in the order the formula expects; swapping them would give
    // areas above 100 for ordinary tints.
    return ColorMath_DensityToDotArea(ds, dt, dCompensationFactor, pdDotArea);
}

bool_t ColorMath_ReflToDotGain(const double* pReflSolid, const double* pReflTint, const double* ReflPaper,
                               int status, int filter, double dCompensationFactor, int iScreenPerchentage,
                               double* pdDotGain)
{
    double area;
    if (!SpectrumIsFinite(pReflSolid) || !SpectrumIsFinite(pReflTint) ||
        (ReflPaper && !SpectrumIsFinite(ReflPaper)) || !pdDotGain ||
        !ColorMath_ReflToDotArea(pReflSolid, pReflTint, ReflPaper, status, filter, dCompensationFactor,
                                 &area))
        return 0;
    // An area of 68 for a 50 percent screen is a gain of 18. A tint that prints smaller than its
    // screen is reported as 0.
    const double gain = area - iScreenPerchentage;
    *pdDotGain = gain < 0.0 ? 0.0 : gain;
    return 1;
}

bool_t ColorMath_ReflToPrintContrast(const double* pReflSolid, const double* pReflTint,
                                     const double* ReflPaper, int status, int filter, double* pPrintContrast)
{
    double ds, dt;
    if (!SpectrumIsFinite(pReflSolid) || !SpectrumIsFinite(pReflTint) ||
        (ReflPaper && !SpectrumIsFinite(ReflPaper)) || !pPrintContrast ||
        !ColorMath_ReflToDensity(pReflSolid, ReflPaper, status, filter, &ds) ||
        !ColorMath_ReflToDensity(pReflTint, ReflPaper, status, filter, &dt))
        return 0;
    // The filter is given by the caller, so solid and tint are sure to be compared in the same
    // channel.
    return ColorMath_DensityToPrintContrast(ds, dt, pPrintContrast);
}

// Reports cast, brightness and hue direction of a sample, either absolute or against a paper. Cast
// comes from weighted reflectances, whereas the direction comes from densities.
bool_t ColorMath_ReflToCastBrightness(const double* pRefl, const double* PaperRefls, int status,
                                      double* pCast, double* pBrightness, eDIRECTION* eRetDir)
{
    // The same array as sample and paper is refused. This compares addresses, so two equal copies
    // are still accepted.
    if ((PaperRefls && !SpectrumIsFinite(PaperRefls)) || !SpectrumIsFinite(pRefl) || !pCast || !pBrightness ||
        !eRetDir || pRefl == PaperRefls || !StatusInRange(status))
        return 0;
    // Measures one spectrum: three weighted reflectances in percent, their spread as the cast, and
    // the brightness. Used alike for sample and paper.
    auto measure = [status](const double* r, double* cmy, double* brightness, double* cast)
    {
        if (!ColorMath_ReflToReflDensity(r, status, CYAN_RESPONSE, &cmy[0]) ||
            !ColorMath_ReflToReflDensity(r, status, MAGENTA_RESPONSE, &cmy[1]) ||
            !ColorMath_ReflToReflDensity(r, status, YELLOW_RESPONSE, &cmy[2]) ||
            !ColorMath_ReflToBrightness(r, brightness))
            return false;
        const CIECMYCOORD c = {{cmy[0], cmy[1], cmy[2]}};
        return ColorMath_CMYToCast(&c, cast) != 0;
    };
    double s[3], sb, sc;
    if (!measure(pRefl, s, &sb, &sc))
        return 0;
    double grey, hueError;
    eDIRECTION dir;
    // Without a paper the sample's own values are the result.
    double brightness = sb, cast = sc;
    bool ok;
    if (!PaperRefls)
        ok = ColorMath_DensityToHueGrayDirection(-log10(s[0] / 100.0), -log10(s[1] / 100.0),
                                                 -log10(s[2] / 100.0), &grey, &hueError, &dir);
    else
    {
        double p[3], pb, pc;
        if (!measure(PaperRefls, p, &pb, &pc))
            return 0;
        // The two differences run in opposite directions: brightness is the loss against the
        // paper, cast is what the sample adds to it.
        brightness = pb - sb;
        cast = sc - pc;
        // The inputs are percent reflectances, so each is divided by 100 and turned into a density
        // first. Their floor of 0.001 keeps the logarithms finite.
        ok = ColorMath_DensityMinusPaperToHueGrayDirection(
            -log10(s[0] / 100.0), -log10(s[1] / 100.0), -log10(s[2] / 100.0), -log10(p[0] / 100.0),
            -log10(p[1] / 100.0), -log10(p[2] / 100.0), &grey, &hueError, &dir);
    }
    *pBrightness = brightness;
    if (!ok)
        return 0;
    *pCast = cast;
    *eRetDir = dir;
    return 1;
}

// Estimates the spectrum of two inks printed together: in each band the darker ink dominates and
// the lighter one adds a limited share.
bool_t ColorMath_CombineInkColors(const double* pInk1Refls, const double* pInk2Refls, double* pCombinedRefls)
{
    if (!SpectrumIsFinite(pInk1Refls) || !SpectrumIsFinite(pInk2Refls) || !pCombinedRefls)
        return 0;
    double larger[NUM_REFLS], smaller[NUM_REFLS], topSmaller = 0.0;
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        // Zero reflectance gets a density of 999. Such a band comes out as 0 again, because ten to
        // that power overflows to infinity.
        const double d1 = pInk1Refls[i] == 0.0 ? 999.0 : log10(100.0 / pInk1Refls[i]);
        const double d2 = pInk2Refls[i] == 0.0 ? 999.0 : log10(100.0 / pInk2Refls[i]);
        larger[i] = fmax(d1, d2);
        smaller[i] = fmin(d1, d2);
        if (smaller[i] > topSmaller)
            topSmaller = smaller[i];
    }
    // Scales the lighter ink so that it adds at most 0.5 in density. The test avoids dividing by
    // zero when the inks share no density.
    const double F = topSmaller == 0.0 ? 0.0 : 0.5 / topSmaller;
    for (int i = 0; i < NUM_REFLS; ++i)
    {
        // The share counts only where both inks exceed density 0.6. With F at 0.5, densities 1.5
        // and 0.8 combine to 1.5 + 0.4 = 1.9.
        const double d = smaller[i] > 0.6 ? larger[i] + F * smaller[i] : larger[i];
        // Written after both inputs have been read in full, so the output may be one of the input
        // arrays.
        pCombinedRefls[i] = 100.0 / pow(10.0, d);
    }
    return 1;
}

bool_t ColorMath_ReflToPolIntercept(const double* pNonPolRefls, double dRedFilterValue,
                                    double dGreenFilterValue, double dBlueFilterValue, double* pIntercept)
{
    // The three colour rows of Status E are needed together, so they are checked before any sum is
    // formed.
    if (!SpectrumIsFinite(pNonPolRefls) || !pIntercept || !RowDefined(DENSITY_STATUS_E, CYAN_RESPONSE) ||
        !RowDefined(DENSITY_STATUS_E, MAGENTA_RESPONSE) || !RowDefined(DENSITY_STATUS_E, YELLOW_RESPONSE))
        return 0;
    double S[3] = {0, 0, 0};
    // Relies on cyan, magenta and yellow having consecutive response numbers.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < NUM_REFLS; ++i)
            S[k] += den_weight[DENSITY_STATUS_E][CYAN_RESPONSE + k][i] * pNonPolRefls[i];
    // The filter value is treated as a density. A sum of 2000000 and a filter value of 1.0 give
    // (20000 - 10000) / 10 = 1000.
    const double dc = (S[0] / 100.0 - 100000.0 * pow(10.0, -dRedFilterValue)) / 10.0;
    const double dm = (S[1] / 100.0 - 100000.0 * pow(10.0, -dGreenFilterValue)) / 10.0;
    const double dy = (S[2] / 100.0 - 100000.0 * pow(10.0, -dBlueFilterValue)) / 10.0;
    // The dominant ink of the sample decides which of the three intercepts is reported.
    switch (ColorMath_DetermineDensityResponse(pNonPolRefls, DENSITY_STATUS_E, nullptr))
    {
    case CYAN_RESPONSE:
        *pIntercept = dc;
        break;
    case MAGENTA_RESPONSE:
        *pIntercept = dm;
        break;
    case YELLOW_RESPONSE:
        *pIntercept = dy;
        break;
    // A neutral sample has no leading ink, so the three values are averaged.
    case VISUAL_RESPONSE:
        *pIntercept = (dc + dm + dy) / 3.0;
        break;
    default:
        break;
    }
    return 1;
}

// ---------------------------------------------------------------- polarised forms

bool_t ColorMath_PolReflAdjust(const double* pRefl, const double* pPolFilters, double* pPolRefl,
                               const POLFILTERINFO* pInfo)
{
    // Scales a whole spectrum by one factor, taken from measured filter readings and the readings
    // computed from the spectrum itself. The four entries of pPolFilters must be in the order of
    // the rows in pInfo.
    if (!SpectrumIsFinite(pRefl) || !ValuesAreFinite(pPolFilters, 4) || !pPolRefl || !pInfo)
        return 0;
    for (int k = 0; k < 4; ++k)
        if (!SpectrumIsFinite(pInfo->Coord[k]))
            return 0;
    // The dominant ink is found first because it decides which filter readings matter.
    const int resp = ColorMath_DetermineDensityResponse(pRefl, DENSITY_STATUS_E, nullptr);
    if (resp != VISUAL_RESPONSE && resp != CYAN_RESPONSE && resp != MAGENTA_RESPONSE &&
        resp != YELLOW_RESPONSE)
        return 0;
    double ratio[4], sums[4];
    for (int k = 0; k < 4; ++k)
    {
        sums[k] = 0.0;
        for (int i = 0; i < NUM_REFLS; ++i)
            sums[k] += pInfo->Coord[k][i] * pRefl[i];
        // Measured reading over computed reading. A computed value of 0 gives a neutral ratio of
        // 1.
        ratio[k] = sums[k] == 0.0 ? 1.0 : pPolFilters[k] / sums[k];
    }
    double factor;
    switch (resp)
    {
    // Each ink is judged through the filter colour it absorbs: red for cyan, green for magenta,
    // blue for yellow.
    case CYAN_RESPONSE:
        factor = ratio[PF_RED];
        break;
    case MAGENTA_RESPONSE:
        if (sums[PF_GREEN] == 0.0)
        {
            // memmove, not memcpy, because the output may overlap the input.
            memmove(pPolRefl, pRefl, NUM_REFLS * sizeof(double));
            return 1;
        }
        factor = ratio[PF_GREEN];
        break;
    case YELLOW_RESPONSE:
        // There are two blue filters, so yellow uses the mean of their ratios.
        factor = (ratio[PF_BLUE1] + ratio[PF_BLUE2]) / 2.0;
        break;
    default:
        factor = (ratio[0] + ratio[1] + ratio[2] + ratio[3]) / 4.0;
        break;
    }
    // The adjustment may darken a spectrum but not brighten it: a factor of 0.9 turns 50 into 45,
    // while 1.2 is treated as 1 and leaves 50.
    if (factor == 0.0 || factor > 1.0)
        factor = 1.0;
    for (int i = 0; i < NUM_REFLS; ++i)
        pPolRefl[i] = factor * pRefl[i];
    return 1;
}

// Adjusts a spectrum, and the paper when one is given.
static bool AdjustPair(const double* refl, const double* pol, const double* paper, const double* paperPol,
                       const POLFILTERINFO* info, double* outRefl, double* outPaper, const double** paperUsed)
{
    // The sample comes first; if it fails, the paper is not looked at.
    if (!ColorMath_PolReflAdjust(refl, pol, outRefl, info))
        return false;
    *paperUsed = nullptr;
    // paperUsed stays null without a paper, which the spectral functions read as no paper.
    // Otherwise it points into the caller's outPaper array, which must live as long as the pointer
    // is used.
    if (paper)
    {
        if (!ColorMath_PolReflAdjust(paper, paperPol, outPaper, info))
            return false;
        *paperUsed = outPaper;
    }
    return true;
}

// Adjusts sample and paper, then proceeds as ColorMath_ReflToDensity. The other polarised forms
// below follow the same pattern: check, adjust into local arrays, call the plain function.
bool_t ColorMath_PolReflToDensity(const double* pRefl, const double* pPolFilters, const double* pPaperRefls,
                                  const double* pPaperPolFilters, const POLFILTERINFO* pInfo, int status,
                                  int filter, double* pDensity)
{
    double r[NUM_REFLS], p[NUM_REFLS];
    const double* paper;
    // A null pInfo is caught inside ColorMath_PolReflAdjust, so it has no test of its own here.
    if (!SpectrumIsFinite(pRefl) || !ValuesAreFinite(pPolFilters, 4) ||
        (pPaperRefls && !SpectrumIsFinite(pPaperRefls)) ||
        (pPaperPolFilters && !ValuesAreFinite(pPaperPolFilters, 4)) || !pDensity ||
        !AdjustPair(pRefl, pPolFilters, pPaperRefls, pPaperPolFilters, pInfo, r, p, &paper))
        return 0;
    return ColorMath_ReflToDensity(r, paper, status, filter, pDensity);
}

// Sample and paper are each scaled by their own factor, since each has its own dominant ink and
// readings.
bool_t ColorMath_PolReflToDensities(const double* pRefl, const double* pPolFilters, const double* pPaperRefls,
                                    const double* pPaperPolFilters, const POLFILTERINFO* pInfo, int status,
                                    LPDENSITYSTRUCT pDensities)
{
    double r[NUM_REFLS], p[NUM_REFLS];
    const double* paper;
    if (!SpectrumIsFinite(pRefl) || !ValuesAreFinite(pPolFilters, 4) ||
        (pPaperRefls && !SpectrumIsFinite(pPaperRefls)) ||
        (pPaperPolFilters && !ValuesAreFinite(pPaperPolFilters, 4)) || !pDensities ||
        !AdjustPair(pRefl, pPolFilters, pPaperRefls, pPaperPolFilters, pInfo, r, p, &paper))
        return 0;
    return ColorMath_ReflToDensities(r, paper, status, pDensities);
}

bool_t ColorMath_PolReflToHueGray(const double* pRefl, const double* pPolFilters, const double* pPaperRefls,
                                  const double* pPaperPolFilters, const POLFILTERINFO* pInfo, int status,
                                  double* pGrayness, double* pHueError)
{
    double r[NUM_REFLS], p[NUM_REFLS];
    const double* paper;
    if (!SpectrumIsFinite(pRefl) || !ValuesAreFinite(pPolFilters, 4) ||
        (pPaperRefls && !SpectrumIsFinite(pPaperRefls)) ||
        (pPaperPolFilters && !ValuesAreFinite(pPaperPolFilters, 4)) || !pGrayness || !pHueError ||
        !AdjustPair(pRefl, pPolFilters, pPaperRefls, pPaperPolFilters, pInfo, r, p, &paper))
        return 0;
    // The checks on status happen in the plain function, which also refuses Spectral X.
    return ColorMath_ReflToHueGray(r, paper, status, pGrayness, pHueError);
}

bool_t ColorMath_PolReflToDotArea(const double* pReflSolid, const double* pSolidPolFilters,
                                  const double* pReflTint, const double* pTintPolFilters,
                                  const double* pPaperRefls, const double* pPaperPolFilters,
                                  const POLFILTERINFO* pInfo, int status, int filter,
                                  double dCompensationFactor, double* pdDotArea)
{
    double s[NUM_REFLS], t[NUM_REFLS], p[NUM_REFLS];
    const double* paper;
    // AdjustPair handles the solid and the paper; the tint is adjusted separately so that the
    // paper is processed just once.
    if (!SpectrumIsFinite(pReflSolid) || !ValuesAreFinite(pSolidPolFilters, 4) ||
        !SpectrumIsFinite(pReflTint) || !ValuesAreFinite(pTintPolFilters, 4) ||
        (pPaperRefls && !SpectrumIsFinite(pPaperRefls)) ||
        (pPaperPolFilters && !ValuesAreFinite(pPaperPolFilters, 4)) || !pdDotArea ||
        !AdjustPair(pReflSolid, pSolidPolFilters, pPaperRefls, pPaperPolFilters, pInfo, s, p, &paper) ||
        !ColorMath_PolReflAdjust(pReflTint, pTintPolFilters, t, pInfo))
        return 0;
    return ColorMath_ReflToDotArea(s, t, paper, status, filter, dCompensationFactor, pdDotArea);
}

bool_t ColorMath_PolReflToDotGain(const double* pReflSolid, const double* pSolidPolFilters,
                                  const double* pReflTint, const double* pTintPolFilters,
                                  const double* pPaperRefls, const double* pPaperPolFilters,
                                  const POLFILTERINFO* pInfo, int status, int filter,
                                  double dCompensationFactor, int iScreenPerchentage, double* pdDotGain)
{
    double s[NUM_REFLS], t[NUM_REFLS], p[NUM_REFLS];
    const double* paper;
    if (!SpectrumIsFinite(pReflSolid) || !ValuesAreFinite(pSolidPolFilters, 4) ||
        !SpectrumIsFinite(pReflTint) || !ValuesAreFinite(pTintPolFilters, 4) ||
        (pPaperRefls && !SpectrumIsFinite(pPaperRefls)) ||
        (pPaperPolFilters && !ValuesAreFinite(pPaperPolFilters, 4)) || !pdDotGain ||
        !AdjustPair(pReflSolid, pSolidPolFilters, pPaperRefls, pPaperPolFilters, pInfo, s, p, &paper) ||
        !ColorMath_PolReflAdjust(pReflTint, pTintPolFilters, t, pInfo))
        return 0;
    // The screen percentage is not affected by the adjustment and is passed through as given.
    return ColorMath_ReflToDotGain(s, t, paper, status, filter, dCompensationFactor, iScreenPerchentage,
                                   pdDotGain);
}

bool_t ColorMath_PolReflToPrintContrast(const double* pReflSolid, const double* pSolidPolFilters,
                                        const double* pReflTint, const double* pTintPolFilters,
                                        const double* pPaperRefls, const double* pPaperPolFilters,
                                        const POLFILTERINFO* pInfo, int status, int filter,
                                        double* pPrintContrast)
{
    double s[NUM_REFLS], t[NUM_REFLS], p[NUM_REFLS];
    const double* paper;
    if (!SpectrumIsFinite(pReflSolid) || !ValuesAreFinite(pSolidPolFilters, 4) ||
        !SpectrumIsFinite(pReflTint) || !ValuesAreFinite(pTintPolFilters, 4) ||
        (pPaperRefls && !SpectrumIsFinite(pPaperRefls)) ||
        (pPaperPolFilters && !ValuesAreFinite(pPaperPolFilters, 4)) || !pPrintContrast ||
        !AdjustPair(pReflSolid, pSolidPolFilters, pPaperRefls, pPaperPolFilters, pInfo, s, p, &paper) ||
        !ColorMath_PolReflAdjust(pReflTint, pTintPolFilters, t, pInfo))
        return 0;
    // paper is null or points to p, which is still alive during this call.
    return ColorMath_ReflToPrintContrast(s, t, paper, status, filter, pPrintContrast);
}

bool_t ColorMath_PolReflToTrap(const double* pReflTop, const double* pTopPolFilters,
                               const double* pReflBottom, const double* pBottomPolFilters,
                               const double* pReflOverprint, const double* pOverprintPolFilters,
                               const double* pPaperRefls, const double* pPaperPolFilters,
                               const POLFILTERINFO* pInfo, int status, int filter, double* pTrap)
{
    // One local array for each spectrum, because the three prints and the paper must all be
    // available at the same time.
    double top[NUM_REFLS], bottom[NUM_REFLS], op[NUM_REFLS], p[NUM_REFLS];
    const double* paper;
    // The paper is adjusted together with the top ink; the bottom ink and the overprint then
    // follow without it.
    if (!SpectrumIsFinite(pReflTop) || !ValuesAreFinite(pTopPolFilters, 4) ||
        !SpectrumIsFinite(pReflBottom) || !ValuesAreFinite(pBottomPolFilters, 4) ||
        !SpectrumIsFinite(pReflOverprint) || !ValuesAreFinite(pOverprintPolFilters, 4) ||
        (pPaperRefls && !SpectrumIsFinite(pPaperRefls)) ||
        (pPaperPolFilters && !ValuesAreFinite(pPaperPolFilters, 4)) || !pTrap ||
        !AdjustPair(pReflTop, pTopPolFilters, pPaperRefls, pPaperPolFilters, pInfo, top, p, &paper) ||
        !ColorMath_PolReflAdjust(pReflBottom, pBottomPolFilters, bottom, pInfo) ||
        !ColorMath_PolReflAdjust(pReflOverprint, pOverprintPolFilters, op, pInfo))
        return 0;
    return ColorMath_ReflToTrap(top, bottom, op, paper, status, filter, pTrap);
}

// Returns a response instead of a status, so bad input or a failed adjustment is reported as
// INVALID_RESPONSE.
int ColorMath_PolDetermineDensityResponse(const double* pRefls, const double* pPolFilters, int status,
                                          const double* pPaperRefls, const double* pPaperPolFilters,
                                          const POLFILTERINFO* pInfo)
{
    double r[NUM_REFLS], p[NUM_REFLS];
    const double* paper;
    if (!SpectrumIsFinite(pRefls) || !ValuesAreFinite(pPolFilters, 4) ||
        (pPaperRefls && !SpectrumIsFinite(pPaperRefls)) ||
        (pPaperPolFilters && !ValuesAreFinite(pPaperPolFilters, 4)) || !StatusInRange(status) ||
        !AdjustPair(pRefls, pPolFilters, pPaperRefls, pPaperPolFilters, pInfo, r, p, &paper))
        return INVALID_RESPONSE;
    // The status moves ahead of the paper in this call. For Spectral and Spectral X the result is
    // a wavelength or a band, as in the plain function.
    return ColorMath_DetermineDensityResponse(r, status, paper);
}
