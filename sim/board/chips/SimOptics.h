#pragma once

// The light path of the simulated head in wavelength: sample spectra at 5 nm,
// the lamps' spectra and the sensor's channels on a 0.25 nm grid, the wheel's
// filters as Gaussian passbands about their centre wavelengths, and the
// knobs that disturb the optics. A filter's value for a reflectance is its
// passband-weighted mean; the truth of a sample is that value per filter and
// the 31-band curve made from them as the firmware makes it.

#include <QJsonObject>
#include <QString>

#include <array>
#include <vector>

namespace SimOptics
{
constexpr int FIRST_NM = 400;
constexpr int LAST_NM = 700;
constexpr int SAMPLE_STEP_NM = 5;
constexpr int NUM_SAMPLES = (LAST_NM - FIRST_NM) / SAMPLE_STEP_NM + 1; // 61
constexpr double GRID_STEP_NM = 0.25;
constexpr int NUM_GRID = 4 * (LAST_NM - FIRST_NM) + 1;
constexpr int NUM_CURVE = 31;   // 400 to 700 nm by 10
constexpr int NUM_FILTERS = 30; // 690 nm has no filter
constexpr double DEFAULT_BANDWIDTH_NM = 10.0;
// The counts per second at unit gain that each filter's brightest colour gathers off
// a perfect white at the factory's lamp settings (white 35 % from all three lamps,
// blue 100 % up to 500 nm): every filter's throughput is made to give that.
constexpr double FILTER_COUNTS_PER_S = 15000.0;
constexpr double FACTORY_WHITE = 0.35;
constexpr int LAST_BLUE_NM = 500;

// Reflectance 0 to 1 at 400, 405, ... 700 nm.
using Fine = std::array<double, NUM_SAMPLES>;
// On the integration grid, 400 to 700 nm by GRID_STEP_NM.
using Grid = std::array<double, NUM_GRID>;

Fine Flat(double value);
// 31 values at 10 nm, each 5 nm between the mean of its neighbours.
Fine FromBands(const std::array<double, NUM_CURVE>& bands);
// Linear between the 5 nm samples.
Grid ToGrid(const Fine& fine);
// The trapezoid rule's weight of each grid point: 1, half at the ends.
double GridWeight(int i);
inline double GridNm(int i)
{
    return FIRST_NM + GRID_STEP_NM * i;
}

// What disturbs the light path. Set with "optics.set".
struct Knobs
{
    double cwlOffsetNm = 0.0;                  // every filter's centre moves by this
    double bandwidthNm = DEFAULT_BANDWIDTH_NM; // full width at half maximum
    double lampDrift = 0.0;                    // lamp output x (1 + drift)
    double ambientPerS = 120.0;                // stray light through the open slot
    double crosstalk = 0.0;                    // window light reaching the side-sensor strips
    int doubleExposureFrame = 0;               // the n-th frame from now gets twice its exposure
    int moveAfterPositions = -1;               // the sample moves once that many positions were lit
    std::array<double, 2> moveMm{{3.0, 0.0}};  // and by this much
    int darkFilterNm = 0;                      // this filter passes nothing
};
// A setting's number, from min to max; absent leaves *out as it is.
bool ReadNumber(const QJsonObject& settings, const char* key, double min, double max, double* out,
                QString* error);

// The keys of "optics.set" over `knobs`; a refusal changes nothing.
QString ApplyKnobs(const QJsonObject& settings, Knobs* knobs);
QJsonObject KnobsJson(const Knobs& knobs);

// The 30 filters' nominal wavelengths in ascending order (400 to 700 nm, 690 absent).
const std::array<int, NUM_FILTERS>& FilterWavelengths();
double FilterCwl(int nominalNm, const Knobs& knobs);
// The shape of a filter's transmission at nm: 1 at its centre.
double Passband(double nm, double cwl, double bandwidthNm);
// A filter's peak transmission (its nominal wavelength; the passband at the nominal
// centre and width sets it).
double Throughput(int nominalNm);
// Each lamp's efficiency, and the channels' light per unit lamp output and nm
// (counts per second at unit gain).
extern const double LAMP_EFFICIENCY[3];
double WhiteLight(int channel, double nm);
double BlueLight(int channel, double nm);
// The passband-weighted mean of rho through the filter (0 to 1), by the trapezoid rule.
double FilterValue(const Grid& rho, int nominalNm, const Knobs& knobs);

// The firmware's curve interpolation: a parabola through the first or last
// three points in the end intervals, else a cubic through two points on each
// side; exact at a node. At least four ascending points.
double Lagrange(const double* x, const double* y, int n, double at);

struct Truth
{
    Fine spectrum{};                           // 0 to 1
    std::array<double, NUM_FILTERS> cwl{};     // nm, the filters' true centres
    std::array<double, NUM_FILTERS> filters{}; // percent, as rendered
    std::array<double, NUM_CURVE> curve{};     // percent at 400 to 700 nm, clipped at 0.001
};
Truth TruthOf(const Fine& spectrum, const Knobs& knobs);
QJsonObject TruthJson(const Truth& truth);

// The lamps and the sensor on the grid.
double WhiteSpectrum(double nm);
double BlueSpectrum(double nm);
// Channel 0 green1, 1 red, 2 blue, 3 green2.
double Sensitivity(int channel, double nm);
} // namespace SimOptics
