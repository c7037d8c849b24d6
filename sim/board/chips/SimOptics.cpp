/*
 * Turns a sample's reflectance spectrum and the current knobs into what each filter would read,
 * and gives the lamps' light and the filters' throughput on the same wavelength grid. A 5 nm
 * spectrum goes through ToGrid, FilterValue weighs it by each passband, and TruthOf interpolates
 * those filter values into the curve. WhiteLight and BlueLight share one scale factor, and
 * Throughput builds on them. The tables are worked out once, on first use, and don't depend on the
 * knobs, which the caller owns and passes in.
 */
#include "SimOptics.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace SimOptics
{
namespace
{
// The width is where the curve has fallen to 1/e, not a standard deviation or a half-maximum
// width: width 40 gives about 0.37 at 40 nm from the centre.
double Gauss(double x, double centre, double width)
{
    const double d = (x - centre) / width;
    return std::exp(-d * d);
}
} // namespace

Fine Flat(double value)
{
    Fine fine;
    fine.fill(value);
    return fine;
}

// Band k lands on sample 2k, so the 31 bands fill the even samples 0 to 60. Bands 0.2 and 0.4 give
// 0.2, 0.3, 0.4.
Fine FromBands(const std::array<double, NUM_CURVE>& bands)
{
    Fine fine{};
    for (int k = 0; k < NUM_CURVE; ++k)
        fine[static_cast<size_t>(2 * k)] = bands[static_cast<size_t>(k)];
    for (int k = 0; k + 1 < NUM_CURVE; ++k)
        fine[static_cast<size_t>(2 * k + 1)] =
            (bands[static_cast<size_t>(k)] + bands[static_cast<size_t>(k + 1)]) / 2;
    return fine;
}

Grid ToGrid(const Fine& fine)
{
    Grid grid{};
    for (int i = 0; i < NUM_GRID; ++i)
    {
        // The position in units of 5 nm samples: grid point 7 is 401.75 nm, so at is 0.35 and the
        // value is 65 % of sample 0 plus 35 % of sample 1.
        const double at = (GridNm(i) - FIRST_NM) / SAMPLE_STEP_NM;
        // The last grid point gives at = 60; held to 59 with t = 1, it takes sample 60 in full and
        // doesn't read past the array.
        const int k = std::min(static_cast<int>(at), NUM_SAMPLES - 2);
        const double t = at - k;
        grid[static_cast<size_t>(i)] =
            fine[static_cast<size_t>(k)] * (1 - t) + fine[static_cast<size_t>(k + 1)] * t;
    }
    return grid;
}

bool ReadNumber(const QJsonObject& settings, const char* key, double min, double max, double* out,
                QString* error)
{
    // An absent key is undefined and counts as success, but an explicit JSON null isn't a number
    // and is refused below.
    const QJsonValue value = settings.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    if (!value.isDouble() || value.toDouble() < min || value.toDouble() > max)
    {
        *error =
            QStringLiteral("%1 must be a number from %2 to %3").arg(QLatin1String(key)).arg(min).arg(max);
        return false;
    }
    *out = value.toDouble();
    return true;
}

double GridWeight(int i)
{
    return i == 0 || i == NUM_GRID - 1 ? 0.5 : 1.0;
}

QString ApplyKnobs(const QJsonObject& settings, Knobs* knobs)
{
    static const char* const KEYS[] = {"cwl_offset_nm", "bandwidth_nm", "lamp_drift",
                                       "ambient_per_s", "crosstalk",    "double_exposure_frame",
                                       "move_after",    "move_mm",      "dark_filter_nm"};
    // A misspelt key is refused rather than ignored; op and id are let through unread.
    for (auto it = settings.begin(); it != settings.end(); ++it)
        if (std::none_of(std::begin(KEYS), std::end(KEYS),
                         [&it](const char* key) { return it.key() == QLatin1String(key); }) &&
            it.key() != QLatin1String("op") && it.key() != QLatin1String("id"))
            return QStringLiteral("unknown optics key %1").arg(it.key());
    // All changes go to a copy that is stored only after the last check, so a refusal halfway
    // leaves the caller's knobs whole.
    Knobs next = *knobs;
    QString error;
    // The whole-number knobs pass through doubles because ReadNumber yields doubles. They start
    // from the present values, so an absent key keeps its setting.
    double doubled = next.doubleExposureFrame;
    double moveAfter = next.moveAfterPositions;
    double dark = next.darkFilterNm;
    // The chain stops at the first refusal, so the error names the first bad key in this order.
    if (!ReadNumber(settings, "cwl_offset_nm", -20, 20, &next.cwlOffsetNm, &error) ||
        !ReadNumber(settings, "bandwidth_nm", 1, 60, &next.bandwidthNm, &error) ||
        !ReadNumber(settings, "lamp_drift", -1, 1, &next.lampDrift, &error) ||
        !ReadNumber(settings, "ambient_per_s", 0, 1e6, &next.ambientPerS, &error) ||
        !ReadNumber(settings, "crosstalk", 0, 1, &next.crosstalk, &error) ||
        !ReadNumber(settings, "double_exposure_frame", 0, 1e6, &doubled, &error) ||
        !ReadNumber(settings, "move_after", -1, 1000, &moveAfter, &error) ||
        !ReadNumber(settings, "dark_filter_nm", 0, 700, &dark, &error))
        return error;
    const QJsonValue move = settings.value(QStringLiteral("move_mm"));
    if (!move.isUndefined())
    {
        // A value that isn't an array becomes an empty one here and fails the size check.
        const QJsonArray mm = move.toArray();
        if (mm.size() != 2 || !mm.at(0).isDouble() || !mm.at(1).isDouble())
            return QStringLiteral("move_mm must be [x, y] in mm");
        next.moveMm = {{mm.at(0).toDouble(), mm.at(1).toDouble()}};
    }
    // Fractions are refused before the casts, which would silently cut 2.5 to 2.
    if (doubled != std::floor(doubled) || moveAfter != std::floor(moveAfter) || dark != std::floor(dark))
        return QStringLiteral("double_exposure_frame, move_after and dark_filter_nm are whole numbers");
    next.darkFilterNm = static_cast<int>(dark);
    next.doubleExposureFrame = static_cast<int>(doubled);
    next.moveAfterPositions = static_cast<int>(moveAfter);
    *knobs = next;
    // An empty string means success; otherwise the text is the reason for the refusal.
    return QString();
}

// The keys match those ApplyKnobs accepts, so a new knob needs adding in both.
QJsonObject KnobsJson(const Knobs& knobs)
{
    return QJsonObject{
        {"cwl_offset_nm", knobs.cwlOffsetNm},     {"bandwidth_nm", knobs.bandwidthNm},
        {"lamp_drift", knobs.lampDrift},          {"ambient_per_s", knobs.ambientPerS},
        {"crosstalk", knobs.crosstalk},           {"double_exposure_frame", knobs.doubleExposureFrame},
        {"move_after", knobs.moveAfterPositions}, {"move_mm", QJsonArray{knobs.moveMm[0], knobs.moveMm[1]}},
        {"dark_filter_nm", knobs.darkFilterNm}};
}

const std::array<int, NUM_FILTERS>& FilterWavelengths()
{
    static const std::array<int, NUM_FILTERS> wavelengths = []
    {
        std::array<int, NUM_FILTERS> nm{};
        // Indices 0 to 28 give 400 to 680 nm; index 29 jumps to 700.
        for (int i = 0; i < NUM_FILTERS; ++i)
            nm[static_cast<size_t>(i)] = i < 29 ? 400 + 10 * i : 700;
        return nm;
    }();
    return wavelengths;
}

double FilterCwl(int nominalNm, const Knobs& knobs)
{
    return nominalNm + knobs.cwlOffsetNm;
}

// The factor 4 ln 2 makes bandwidthNm the full width at half maximum: with 10 nm, a point 5 nm off
// the centre passes 0.5 and one 10 nm off passes 1/16.
double Passband(double nm, double cwl, double bandwidthNm)
{
    const double d = (nm - cwl) / bandwidthNm;
    return std::exp(-4.0 * std::log(2.0) * d * d);
}

const double LAMP_EFFICIENCY[3] = {1.0, 0.96, 1.04};

namespace
{
// Counts per second of one lamp at full white, open slot, through green1, off a perfect reflector.
constexpr double FULL_WHITE_GREEN_PER_S = 20000.0;

// The sum leaves out the 0.25 nm step, so values scaled by this must be summed over the same grid
// with GridWeight and not multiplied by the step. Changing the grid spacing keeps the total but
// changes each point's share.
double Normalisation()
{
    static const double norm = []
    {
        double sum = 0.0;
        for (int i = 0; i < NUM_GRID; ++i)
            sum += GridWeight(i) * WhiteSpectrum(GridNm(i)) * Sensitivity(0, GridNm(i));
        return FULL_WHITE_GREEN_PER_S / sum;
    }();
    return norm;
}
} // namespace

double WhiteLight(int channel, double nm)
{
    return Normalisation() * WhiteSpectrum(nm) * Sensitivity(channel, nm);
}

// Uses the white lamp's scale too, so the ratio of blue to white follows from the two spectra
// alone.
double BlueLight(int channel, double nm)
{
    return Normalisation() * BlueSpectrum(nm) * Sensitivity(channel, nm);
}

// Adds up the light each colour would gather through each filter at the factory settings and
// divides the target by the brightest. If that came to 5000, the factor would be 3. Knobs play no
// part, so shifting or widening a passband does change the counts.
double Throughput(int nominalNm)
{
    static const std::array<double, NUM_FILTERS> table = []
    {
        std::array<double, NUM_FILTERS> peak{};
        const double lamps = LAMP_EFFICIENCY[0] + LAMP_EFFICIENCY[1] + LAMP_EFFICIENCY[2];
        for (int f = 0; f < NUM_FILTERS; ++f)
        {
            const int nominal = FilterWavelengths()[static_cast<size_t>(f)];
            double brightest = 0.0;
            // Three channels are enough, since channel 3 has the same sensitivity as channel 0.
            for (int c = 0; c < 3; ++c)
            {
                double counts = 0.0;
                for (int i = 0; i < NUM_GRID; ++i)
                    counts += lamps *
                              (FACTORY_WHITE * WhiteLight(c, GridNm(i)) +
                               (nominal <= LAST_BLUE_NM ? BlueLight(c, GridNm(i)) : 0.0)) *
                              GridWeight(i) * Passband(GridNm(i), nominal, DEFAULT_BANDWIDTH_NM);
                brightest = std::max(brightest, counts);
            }
            peak[static_cast<size_t>(f)] = FILTER_COUNTS_PER_S / brightest;
        }
        return peak;
    }();
    const auto& nm = FilterWavelengths();
    // Only an exact nominal wavelength matches; others, such as 690, give 0.
    const auto it = std::find(nm.begin(), nm.end(), nominalNm);
    return it == nm.end() ? 0.0 : table[static_cast<size_t>(it - nm.begin())];
}

double FilterValue(const Grid& rho, int nominalNm, const Knobs& knobs)
{
    // The passband is cut at the ends of the sample's range.
    const double cwl = FilterCwl(nominalNm, knobs);
    // Dividing by the summed weights makes up for a cut passband: a flat 0.5 sample still reads
    // 0.5 through the 400 nm filter.
    double weighted = 0.0;
    double total = 0.0;
    for (int i = 0; i < NUM_GRID; ++i)
    {
        const double t = GridWeight(i) * Passband(GridNm(i), cwl, knobs.bandwidthNm);
        weighted += t * rho[static_cast<size_t>(i)];
        total += t;
    }
    // The total can underflow to zero: a 1 nm passband moved 20 nm off the end of the grid has no
    // weight left.
    return total > 0 ? weighted / total : 0.0;
}

double Lagrange(const double* x, const double* y, int n, double at)
{
    // Returning a node's own value keeps it free of rounding, and lets the interval search below
    // assume that at lies strictly between nodes.
    for (int i = 0; i < n; ++i)
        if (x[i] == at)
            return y[i];
    int first;
    int count;
    // Also takes points below the first node, which are extrapolated, as 400 nm is when the
    // centres are shifted up.
    if (at <= x[1])
    {
        first = 0;
        count = 3;
    }
    else if (at > x[n - 2])
    {
        first = n - 3;
        count = 3;
    }
    else
    {
        // Stops at the first node above at, so two nodes lie on each side. For nodes 400, 410,
        // 420, 430, 440 and at = 425, k is 3 and the nodes used are 410 to 440. The branch above
        // keeps k at n - 2 or less, so the fourth node exists.
        int k = 2;
        while (k < n - 1 && x[k] < at)
            ++k;
        first = k - 2;
        count = 4;
    }
    double sum = 0.0;
    for (int i = first; i < first + count; ++i)
    {
        double term = y[i];
        for (int j = first; j < first + count; ++j)
            if (j != i)
                term *= (at - x[j]) / (x[i] - x[j]);
        sum += term;
    }
    return sum;
}

// Only the centre offset and the bandwidth enter here; lamp drift, stray light and the other knobs
// don't change the truth.
Truth TruthOf(const Fine& spectrum, const Knobs& knobs)
{
    Truth truth;
    truth.spectrum = spectrum;
    const Grid grid = ToGrid(spectrum);
    for (int f = 0; f < NUM_FILTERS; ++f)
    {
        const int nominal = FilterWavelengths()[static_cast<size_t>(f)];
        truth.cwl[static_cast<size_t>(f)] = FilterCwl(nominal, knobs);
        truth.filters[static_cast<size_t>(f)] = 100.0 * FilterValue(grid, nominal, knobs);
    }
    for (int k = 0; k < NUM_CURVE; ++k)
    {
        // Without an offset each curve point but 690 nm falls on a node. 690 comes from 670, 680
        // and 700 nm: values 30, 33 and 39 give -10 + 33 + 13 = 36.
        const double value = Lagrange(truth.cwl.data(), truth.filters.data(), NUM_FILTERS, 400.0 + 10 * k);
        // The clip also catches negative values from interpolation; the filter values themselves
        // stay unclipped.
        truth.curve[static_cast<size_t>(k)] = value <= 0.001 ? 0.001 : value;
    }
    return truth;
}

QJsonObject TruthJson(const Truth& truth)
{
    // The spectrum is held as 0 to 1 and scaled here; filters and curve are percent already.
    QJsonArray spectrum;
    for (double r : truth.spectrum)
        spectrum.append(100.0 * r);
    QJsonArray filters;
    for (int f = 0; f < NUM_FILTERS; ++f)
        filters.append(QJsonObject{{"nm", FilterWavelengths()[static_cast<size_t>(f)]},
                                   {"cwl", truth.cwl[static_cast<size_t>(f)]},
                                   {"value", truth.filters[static_cast<size_t>(f)]}});
    QJsonArray curve;
    for (double v : truth.curve)
        curve.append(v);
    return QJsonObject{{"spectrum", spectrum}, {"filters", filters}, {"curve", curve}};
}

// A white LED: its blue pump and the phosphor's broad hump.
double WhiteSpectrum(double nm)
{
    return 0.8 * Gauss(nm, 450, 12) + 0.7 * Gauss(nm, 570, 90) + 0.05;
}

double BlueSpectrum(double nm)
{
    return Gauss(nm, 455, 15) + 0.3 * Gauss(nm, 410, 10);
}

double Sensitivity(int channel, double nm)
{
    switch (channel)
    {
    case 1:
        return Gauss(nm, 610, 45) + 0.02;
    case 2:
        return Gauss(nm, 460, 35) + 0.02;
    // Takes channels 0 and 3. The 0.02 floor in every branch lets each channel see a little light
    // at all wavelengths.
    default:
        return Gauss(nm, 535, 40) + 0.02;
    }
}
} // namespace SimOptics
