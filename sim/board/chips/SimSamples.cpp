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

const Named TCS[] = {
#include "SimTcsData.inc"
};

template <typename F> SimOptics::Fine Shape(F f)
{
    SimOptics::Fine fine{};
    for (int k = 0; k < SimOptics::NUM_SAMPLES; ++k)
        fine[static_cast<size_t>(k)] = f(SimOptics::FIRST_NM + SimOptics::SAMPLE_STEP_NM * k);
    return fine;
}

double Unit(double nm)
{
    return (nm - SimOptics::FIRST_NM) / (SimOptics::LAST_NM - SimOptics::FIRST_NM);
}

const std::map<QString, SimOptics::Fine>& Table()
{
    static const std::map<QString, SimOptics::Fine> table = []
    {
        std::map<QString, SimOptics::Fine> t;
        for (const Named& n : TCS)
            t[QLatin1String(n.name)] = n.spectrum;
        t[QStringLiteral("flat5")] = SimOptics::Flat(0.05);
        t[QStringLiteral("flat50")] = SimOptics::Flat(0.50);
        t[QStringLiteral("flat95")] = SimOptics::Flat(0.95);
        t[QStringLiteral("cubic")] = Shape(
            [](double nm)
            {
                const double u = Unit(nm);
                return 0.2 + 0.9 * u - 1.8 * u * u + 1.4 * u * u * u;
            });
        t[QStringLiteral("ramp")] = Shape([](double nm) { return 0.1 + 0.8 * Unit(nm); });
        t[QStringLiteral("step580")] = Shape([](double nm) { return nm < 580 ? 0.1 : 0.8; });
        t[QStringLiteral("peak530")] = Shape(
            [](double nm)
            {
                const double d = (nm - 530) / 15;
                return 0.1 + 0.7 * std::exp(-d * d / 2);
            });
        t[QStringLiteral("black2")] = SimOptics::Flat(0.02);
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

bool Find(const QString& name, SimOptics::Fine* spectrum)
{
    const auto it = Table().find(name);
    if (it == Table().end())
        return false;
    *spectrum = it->second;
    return true;
}
} // namespace SimSamples
