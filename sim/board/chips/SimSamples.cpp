/*
 * Holds the simulated samples by name: their reflectance spectra, gloss values and descriptions.
 * The spectra come from an included data table and from formulas sampled at 5 nm, gathered into
 * one map on first use, which Find then searches. PatchNames, GlossOf and Catalogue keep their own
 * lists, tied to the map only by the spelling of the names, so adding or renaming a sample means
 * going through each of them.
 */
#include "SimSamples.h"

#include <cmath>
#include <map>

namespace SimSamples
{
namespace
{
struct Named
{
    const char* name;
    SimOptics::Fine spectrum;
};

// The included rows must each be a name and a full spectrum, in the member order of Named. Their
// order is also the order in which PatchNames lists them.
const Named TCS[] = {
#include "SimTcsData.inc"
};

// Calls f with the wavelength in nm at each of the 61 samples, 400 to 700. What f does between two
// samples is lost, as later steps interpolate linearly.
template <typename F> SimOptics::Fine Shape(F f)
{
    SimOptics::Fine fine{};
    for (int k = 0; k < SimOptics::NUM_SAMPLES; ++k)
        fine[static_cast<size_t>(k)] = f(SimOptics::FIRST_NM + SimOptics::SAMPLE_STEP_NM * k);
    return fine;
}

// Maps 400 to 700 nm onto 0 to 1, so 550 gives 0.5.
double Unit(double nm)
{
    return (nm - SimOptics::FIRST_NM) / (SimOptics::LAST_NM - SimOptics::FIRST_NM);
}

// Built once and not changed afterwards, so the reference stays valid while the program runs.
const std::map<QString, SimOptics::Fine>& Table()
{
    static const std::map<QString, SimOptics::Fine> table = []
    {
        std::map<QString, SimOptics::Fine> t;
        // Entries from the data go in first; a formula below with the same name would replace one.
        for (const Named& n : TCS)
            t[QLatin1String(n.name)] = n.spectrum;
        t[QStringLiteral("flat5")] = SimOptics::Flat(0.05);
        t[QStringLiteral("flat50")] = SimOptics::Flat(0.50);
        t[QStringLiteral("flat95")] = SimOptics::Flat(0.95);
        t[QStringLiteral("cubic")] = Shape(
            [](double nm)
            {
                // Rises all the way: 0.2 at u = 0, 0.375 at u = 0.5 and 0.2 + 0.9 - 1.8 + 1.4 =
                // 0.7 at u = 1.
                const double u = Unit(nm);
                return 0.2 + 0.9 * u - 1.8 * u * u + 1.4 * u * u * u;
            });
        t[QStringLiteral("ramp")] = Shape([](double nm) { return 0.1 + 0.8 * Unit(nm); });
        // The edge belongs to the upper side: 575 nm is 0.1 and 580 nm is 0.8. On the fine grid
        // the step becomes a 5 nm slope, 0.45 at 577.5 nm.
        t[QStringLiteral("step580")] = Shape([](double nm) { return nm < 580 ? 0.1 : 0.8; });
        t[QStringLiteral("peak530")] = Shape(
            [](double nm)
            {
                // Here 15 nm is the standard deviation, because of the division by 2 below: at 545
                // nm the value is 0.1 + 0.7 x 0.607, about 0.52. The Gaussians of the lamps and
                // sensor count their width differently.
                const double d = (nm - 530) / 15;
                return 0.1 + 0.7 * std::exp(-d * d / 2);
            });
        t[QStringLiteral("black2")] = SimOptics::Flat(0.02);
        // As with step580, the edge wavelength itself, 550 nm, takes the higher value.
        t[QStringLiteral("bluered")] = Shape([](double nm) { return nm < 550 ? 0.2 : 0.6; });
        t[QStringLiteral("plaque")] = SimOptics::Flat(PLAQUE);
        // A ceramic tile, a little lower in the blue.
        t[QStringLiteral("tile")] = Shape([](double nm) { return 0.80 + 0.06 * Unit(nm); });
        t[QStringLiteral("trap")] = SimOptics::Flat(0.0);
        return t;
    }();
    return table;
}
} // namespace

// Lists the data table's names first, then the formula samples in a fixed order. The plaque, tile
// and trap are in the map but left out here, so Find knows more names than this returns.
const QStringList& PatchNames()
{
    static const QStringList names = []
    {
        QStringList n;
        for (const Named& tcs : TCS)
            n << QLatin1String(tcs.name);
        n << QStringLiteral("flat5") << QStringLiteral("flat50") << QStringLiteral("flat95")
          << QStringLiteral("cubic") << QStringLiteral("ramp") << QStringLiteral("step580")
          << QStringLiteral("peak530") << QStringLiteral("black2") << QStringLiteral("bluered");
        return n;
    }();
    return names;
}

// The match is exact, including case. On a miss *spectrum is left as it was, so the caller must
// check the result before using it.
bool Find(const QString& name, SimOptics::Fine* spectrum)
{
    const auto it = Table().find(name);
    if (it == Table().end())
        return false;
    *spectrum = it->second;
    return true;
}
// A name without an entry gets 50 rather than an error, so a misspelt name passes unnoticed. The
// catalogue's two, three and speck have no entry and get that value too.
double GlossOf(const QString& name)
{
    static const std::map<QString, double> gloss = {
        {QStringLiteral("TCS01"), 12.0},   {QStringLiteral("TCS02"), 8.0},
        {QStringLiteral("TCS03"), 25.0},   {QStringLiteral("TCS04"), 18.0},
        {QStringLiteral("TCS05"), 35.0},   {QStringLiteral("TCS06"), 60.0},
        {QStringLiteral("TCS07"), 45.0},   {QStringLiteral("TCS08"), 30.0},
        {QStringLiteral("TCS09"), 85.0},   {QStringLiteral("TCS10"), 70.0},
        {QStringLiteral("TCS11"), 55.0},   {QStringLiteral("TCS12"), 90.0},
        {QStringLiteral("TCS13"), 5.0},    {QStringLiteral("TCS14"), 20.0},
        {QStringLiteral("TCS15"), 10.0},   {QStringLiteral("flat5"), 3.0},
        {QStringLiteral("flat50"), 50.0},  {QStringLiteral("flat95"), 95.0},
        {QStringLiteral("cubic"), 40.0},   {QStringLiteral("ramp"), 65.0},
        {QStringLiteral("step580"), 15.0}, {QStringLiteral("peak530"), 75.0},
        {QStringLiteral("black2"), 2.0},   {QStringLiteral("bluered"), 28.0},
        {QStringLiteral("plaque"), 80.0},  {QStringLiteral("tile"), 92.0},
        {QStringLiteral("holder"), 10.0},  {QStringLiteral("trap"), 0.0},
    };
    const auto it = gloss.find(name);
    return it == gloss.end() ? 50.0 : it->second;
}

// The figures in these texts are typed by hand and don't follow the formulas: changing a spectrum
// in Table, or the PLAQUE constant behind the 88 %, needs the text changed as well. The entries
// two, three and speck describe mixtures of other samples, and this code adds no spectrum of their
// own to the map. A listed name is therefore no promise that Find succeeds.
const std::vector<Entry>& Catalogue()
{
    static const std::vector<Entry> entries = {
        {QStringLiteral("TCS01"), QStringLiteral("CIE test colour 1: light greyish red")},
        {QStringLiteral("TCS02"), QStringLiteral("CIE test colour 2: dark greyish yellow")},
        {QStringLiteral("TCS03"), QStringLiteral("CIE test colour 3: strong yellow green")},
        {QStringLiteral("TCS04"), QStringLiteral("CIE test colour 4: moderate yellowish green")},
        {QStringLiteral("TCS05"), QStringLiteral("CIE test colour 5: light bluish green")},
        {QStringLiteral("TCS06"), QStringLiteral("CIE test colour 6: light blue")},
        {QStringLiteral("TCS07"), QStringLiteral("CIE test colour 7: light violet")},
        {QStringLiteral("TCS08"), QStringLiteral("CIE test colour 8: light reddish purple")},
        {QStringLiteral("TCS09"), QStringLiteral("CIE test colour 9: strong red")},
        {QStringLiteral("TCS10"), QStringLiteral("CIE test colour 10: strong yellow")},
        {QStringLiteral("TCS11"), QStringLiteral("CIE test colour 11: strong green")},
        {QStringLiteral("TCS12"), QStringLiteral("CIE test colour 12: strong blue")},
        {QStringLiteral("TCS13"), QStringLiteral("CIE test colour 13: light yellowish pink (skin)")},
        {QStringLiteral("TCS14"), QStringLiteral("CIE test colour 14: moderate olive green (leaf)")},
        {QStringLiteral("TCS15"), QStringLiteral("CIE test colour 15: a darker skin")},
        {QStringLiteral("flat5"), QStringLiteral("flat grey, 5 %")},
        {QStringLiteral("flat50"), QStringLiteral("flat grey, 50 %")},
        {QStringLiteral("flat95"), QStringLiteral("flat white, 95 %")},
        {QStringLiteral("cubic"), QStringLiteral("a smooth cubic curve, 20 % at 400 nm to 70 % at 700 nm")},
        {QStringLiteral("ramp"), QStringLiteral("a straight ramp, 10 % at 400 nm to 90 % at 700 nm")},
        {QStringLiteral("step580"), QStringLiteral("10 % below 580 nm, 80 % from it")},
        {QStringLiteral("peak530"), QStringLiteral("a 15 nm peak of 80 % at 530 nm on 10 %")},
        {QStringLiteral("black2"), QStringLiteral("flat black, 2 %")},
        {QStringLiteral("bluered"), QStringLiteral("20 % below 550 nm, 60 % from it")},
        {QStringLiteral("plaque"), QStringLiteral("the white calibration plaque, 88 %")},
        {QStringLiteral("tile"), QStringLiteral("a white ceramic tile, 80 % at 400 nm to 86 % at 700 nm")},
        {QStringLiteral("trap"), QStringLiteral("the black trap (nothing comes back; the default)")},
        {QStringLiteral("two"), QStringLiteral("two colours side by side: TCS09 60 %, TCS12 40 %")},
        {QStringLiteral("three"),
         QStringLiteral("three colours side by side: TCS09 50 %, TCS10 30 %, TCS12 20 %")},
        {QStringLiteral("speck"), QStringLiteral("TCS05 with a 2 % round speck of TCS09")},
    };
    return entries;
}
} // namespace SimSamples
