/*
 * Makes scenes from JSON and turns them into the per-pixel material maps a frame is drawn from.
 * Make looks the type up in a process-wide table, has CheckMembers refuse unknown settings, runs
 * the type's factory and only then stores the distance and settings in the new scene. Later MapFor
 * calls BuildMap, which samples Reflectance over the pixel grid, and keeps the latest results. One
 * mutex guards the tables of types, and each scene has its own for its maps.
 */
#include "SimScene.h"

#include "SimHeadScene.h"

#include <QJsonArray>

#include <algorithm>

#include <map>
#include <mutex>
#include <vector>

namespace
{
// One spectrum for the whole plane; because Uniform is true, BuildMap samples it once and makes a
// single material.
class UniformScene : public SimScene
{
public:
    explicit UniformScene(const Spectrum& spectrum) : m_Spectrum(spectrum) {}
    Spectrum Reflectance(double, double) const override { return m_Spectrum; }
    bool Uniform() const override { return true; }

private:
    Spectrum m_Spectrum;
};

// Rectangles over a background. Uniform stays false, so BuildMap asks for the reflectance of each
// pixel and a map's cost grows with the number of patches.
class PatchScene : public SimScene
{
public:
    struct Patch
    {
        double x, y, w, h; // mm, left and top corner
        Spectrum spectrum;
    };
    PatchScene(const Spectrum& background, std::vector<Patch> patches)
        : m_Background(background), m_Patches(std::move(patches))
    {
    }
    // The left and top edges belong to a patch, the right and bottom ones do not: with x 0 and w 5
    // it covers 0 up to just below 5, and a neighbour starting at 5 takes over without gap or
    // overlap. A width or height of zero or less covers nothing.
    Spectrum Reflectance(double x, double y) const override
    {
        // The last patch listed lies on top.
        for (auto it = m_Patches.rbegin(); it != m_Patches.rend(); ++it)
            if (x >= it->x && x < it->x + it->w && y >= it->y && y < it->y + it->h)
                return it->spectrum;
        return m_Background;
    }

private:
    Spectrum m_Background;
    std::vector<Patch> m_Patches;
};

SimScene::Spectrum Flat(double value)
{
    SimScene::Spectrum spectrum;
    spectrum.fill(value);
    return spectrum;
}

// The white plaque: slightly lower in the blue, as a ceramic tile is.
SimScene::Spectrum PlaqueSpectrum()
{
    SimScene::Spectrum spectrum;
    // A straight line over the bands: 0.86 at 400 nm (k = 0), 0.89 at 550 nm (k = 15) and 0.92 at
    // 700 nm (k = 30).
    for (int k = 0; k < SimScene::NUM_BANDS; ++k)
        spectrum[static_cast<size_t>(k)] = 0.86 + 0.06 * k / (SimScene::NUM_BANDS - 1);
    return spectrum;
}

constexpr int MAX_PATCHES = 256;

// Guards Factories() and RegisteredMembers(). It is not recursive, so code holding it must not
// call CheckMembers, Make or Register.
std::mutex s_FactoriesMutex;

// The members each built-in type takes besides "type" and "distance_mm".
const std::map<QString, QStringList>& BuiltInMembers()
{
    // An empty list means the type takes only "type" and "distance_mm", unlike a registered type
    // without a list, which takes anything.
    static const std::map<QString, QStringList> members = {
        {QStringLiteral("plaque"), {}},
        {QStringLiteral("none"), {}},
        {QStringLiteral("blank"), {}},
        {QStringLiteral("uniform"), {QStringLiteral("reflectance")}},
        {QStringLiteral("patches"), {QStringLiteral("background"), QStringLiteral("patches")}},
        {QStringLiteral("head"), SimHeadScene::Members()},
    };
    return members;
}

// Types registered later with their members; a type without a list takes any.
std::map<QString, QStringList>& RegisteredMembers()
{
    static std::map<QString, QStringList> members;
    return members;
}

std::map<QString, SimScene::Factory>& Factories()
{
    // Built at the first call, so a Register from another file's static initialiser still finds
    // the built-in types in place.
    static std::map<QString, SimScene::Factory> factories = {
        {QStringLiteral("plaque"),
         [](const QJsonObject&, QString*) { return std::make_shared<UniformScene>(PlaqueSpectrum()); }},
        {QStringLiteral("none"),
         [](const QJsonObject&, QString*) { return std::make_shared<UniformScene>(Flat(0.0)); }},
        // A cap over the window: nothing lit anywhere.
        {QStringLiteral("blank"),
         [](const QJsonObject&, QString*) { return std::make_shared<UniformScene>(Flat(0.0)); }},
        {QStringLiteral("head"), &SimHeadScene::Make},
        {QStringLiteral("uniform"),
         [](const QJsonObject& settings, QString* error) -> std::shared_ptr<SimScene>
         {
             SimScene::Spectrum spectrum;
             // The reflectance is required: an absent member reads as undefined, which
             // ParseSpectrum refuses.
             if (!SimScene::ParseSpectrum(settings.value(QStringLiteral("reflectance")), &spectrum, error))
                 return nullptr;
             return std::make_shared<UniformScene>(spectrum);
         }},
        {QStringLiteral("patches"),
         [](const QJsonObject& settings, QString* error) -> std::shared_ptr<SimScene>
         {
             SimScene::Spectrum background = Flat(0.0);
             if (settings.contains(QStringLiteral("background")) &&
                 !SimScene::ParseSpectrum(settings.value(QStringLiteral("background")), &background, error))
                 return nullptr;
             std::vector<PatchScene::Patch> patches;
             // An absent list is allowed and leaves the bare background; a list of 256 patches
             // passes, 257 are refused.
             const QJsonValue list = settings.value(QStringLiteral("patches"));
             // Each pixel of a map looks through the patches: their number bounds its making.
             if (!list.isUndefined() && (!list.isArray() || list.toArray().size() > MAX_PATCHES))
             {
                 *error = QStringLiteral("patches must be a list of at most %1 patches").arg(MAX_PATCHES);
                 return nullptr;
             }
             for (const QJsonValue& value : list.toArray())
             {
                 // An entry that is not an object becomes an empty one here and is refused below
                 // for its missing x_mm.
                 const QJsonObject patch = value.toObject();
                 const char* const keys[] = {"x_mm", "y_mm", "w_mm", "h_mm"};
                 // A misspelt member is refused by name instead of being silently ignored.
                 for (auto it = patch.begin(); it != patch.end(); ++it)
                     if (it.key() != QLatin1String("reflectance") &&
                         std::none_of(std::begin(keys), std::end(keys),
                                      [&it](const char* key) { return it.key() == QLatin1String(key); }))
                     {
                         *error =
                             QStringLiteral("a patch takes no \"%1\" (its members: x_mm, y_mm, w_mm, h_mm, "
                                            "reflectance)")
                                 .arg(it.key());
                         return nullptr;
                     }
                 for (const char* key : keys)
                     if (!patch.value(QLatin1String(key)).isDouble())
                     {
                         *error = QStringLiteral("a patch's %1 must be a number").arg(QLatin1String(key));
                         return nullptr;
                     }
                 PatchScene::Patch p{patch.value(QStringLiteral("x_mm")).toDouble(),
                                     patch.value(QStringLiteral("y_mm")).toDouble(),
                                     patch.value(QStringLiteral("w_mm")).toDouble(),
                                     patch.value(QStringLiteral("h_mm")).toDouble(),
                                     {}};
                 if (!SimScene::ParseSpectrum(patch.value(QStringLiteral("reflectance")), &p.spectrum, error))
                     return nullptr;
                 patches.push_back(p);
             }
             return std::make_shared<PatchScene>(background, std::move(patches));
         }},
    };
    return factories;
}
} // namespace

// A single number fills all 31 bands, so 0.5 is a flat grey. The spectrum is written before its
// range is checked, so a caller must not use it after a false return. The error pointer must not
// be null.
bool SimScene::ParseSpectrum(const QJsonValue& value, Spectrum* spectrum, QString* error)
{
    if (value.isDouble())
    {
        spectrum->fill(value.toDouble());
    }
    else if (value.isArray() && value.toArray().size() == NUM_BANDS)
    {
        const QJsonArray bands = value.toArray();
        for (int k = 0; k < NUM_BANDS; ++k)
        {
            if (!bands.at(k).isDouble())
                break;
            (*spectrum)[static_cast<size_t>(k)] = bands.at(k).toDouble();
        }
    }
    else
    {
        *error = QStringLiteral("reflectance must be a number or 31 numbers");
        return false;
    }
    // The test is negated so that NaN, which fails every comparison, is refused as well; 0 and 1
    // themselves pass.
    for (double r : *spectrum)
        if (!(r >= 0.0 && r <= 1.0))
        {
            *error = QStringLiteral("reflectance must lie between 0 and 1");
            return false;
        }
    return true;
}

// A built-in list takes precedence over a registered one. A type with neither passes, even an
// unknown one: Make has refused those before it calls this.
bool SimScene::CheckMembers(const QString& type, const QJsonObject& settings, QString* error)
{
    QStringList members;
    {
        std::lock_guard<std::mutex> lock(s_FactoriesMutex);
        const auto builtIn = BuiltInMembers().find(type);
        const auto registered = RegisteredMembers().find(type);
        if (builtIn != BuiltInMembers().end())
            members = builtIn->second;
        else if (registered != RegisteredMembers().end())
            members = registered->second;
        else
            return true;
    }
    for (auto it = settings.begin(); it != settings.end(); ++it)
    {
        if (it.key() == QLatin1String("type") || it.key() == QLatin1String("distance_mm") ||
            members.contains(it.key()))
            continue;
        // Only the local copy is extended, for the message: a uniform scene reports "distance_mm,
        // reflectance".
        members.prepend(QStringLiteral("distance_mm"));
        *error = QStringLiteral("a %1 scene takes no \"%2\" (its members: %3)")
                     .arg(type, it.key(), members.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

std::shared_ptr<SimScene> SimScene::Make(const QJsonObject& settings, QString* error)
{
    // A missing type, or one that is not a string, means the plaque.
    const QString type = settings.value(QStringLiteral("type")).toString(QStringLiteral("plaque"));
    // The factory is copied out under the lock and run after its release, so it may itself call
    // Make or Register without a deadlock.
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(s_FactoriesMutex);
        const auto it = Factories().find(type);
        if (it != Factories().end())
            factory = it->second;
    }
    if (!factory)
    {
        QStringList types;
        {
            std::lock_guard<std::mutex> lock(s_FactoriesMutex);
            for (const auto& known : Factories())
                types.append(known.first);
        }
        *error = QStringLiteral("unknown scene type \"%1\" (types: %2)")
                     .arg(type, types.join(QStringLiteral(", ")));
        return nullptr;
    }
    if (!CheckMembers(type, settings, error))
        return nullptr;
    const QJsonValue distance = settings.value(QStringLiteral("distance_mm"));
    if (!distance.isUndefined() && !distance.isDouble())
    {
        *error = QStringLiteral("distance_mm must be a number");
        return nullptr;
    }
    // A factory that returns null has to set the error itself, as Make adds none.
    std::shared_ptr<SimScene> scene = factory(settings, error);
    if (!scene)
        return nullptr;
    // Set after the factory has run, so a distance the factory stored itself is overwritten;
    // without the setting it is 0.
    scene->m_DistanceMm = distance.toDouble(0.0);
    scene->m_Settings = settings;
    // The resolved type is written back, so TruthRegions has a name even when the settings left it
    // out.
    scene->m_Settings[QStringLiteral("type")] = type;
    return scene;
}

std::shared_ptr<SimScene> SimScene::Default()
{
    QString error;
    return Make(QJsonObject{{QStringLiteral("type"), QStringLiteral("plaque")}}, &error);
}

// The lock is held while the map is built, so a second thread wanting the same map waits and then
// finds it. A BuildMap override must therefore not call MapFor on its own scene. The shared
// pointer keeps a map alive for its user after it has been dropped here.
std::shared_ptr<const SimSceneMap> SimScene::MapFor(const SimPixelGrid& grid,
                                                    const SimSceneState& state) const
{
    std::lock_guard<std::mutex> lock(m_MapMutex);
    // The state's doubles are compared exactly, so the smallest change of shift or crosstalk calls
    // for another map.
    auto it = std::find_if(m_Maps.begin(), m_Maps.end(),
                           [&](const KeptMap& kept) { return kept.grid == grid && kept.state == state; });
    if (it == m_Maps.end())
    {
        auto map = std::make_shared<SimSceneMap>();
        BuildMap(grid, state, map.get());
        // The last entry is the one unused for longest; dropping it first keeps the list at
        // KEPT_MAPS or fewer.
        if (m_Maps.size() == KEPT_MAPS)
            m_Maps.pop_back();
        m_Maps.insert(m_Maps.begin(), KeptMap{grid, state, map});
        return map;
    }
    // Moves the hit to the front and keeps the order of the rest: with A, B, C kept, a hit on C
    // gives C, A, B.
    std::rotate(m_Maps.begin(), it, it + 1);
    return m_Maps.front().map;
}

void SimScene::BuildMap(const SimPixelGrid& grid, const SimSceneState&, SimSceneMap* map) const
{
    const size_t count = static_cast<size_t>(grid.width) * grid.height;
    map->first.assign(count, 0);
    // With the first material at full weight and the second equal to it, no pixel is a mix in this
    // default map.
    map->weight.assign(count, 1.0f);
    if (Uniform())
    {
        map->materials.push_back(SimOptics::FromBands(Reflectance(0.0, 0.0)));
        map->second = map->first;
        return;
    }
    // Pixels with exactly equal spectra share one material, numbered in the order first met, so a
    // background with two different patches needs at most three.
    std::map<Spectrum, uint16_t> known;
    const double ppm = PixelsPerMm();
    for (uint32_t y = 0; y < grid.height; ++y)
        for (uint32_t x = 0; x < grid.width; ++x)
        {
            // Image pixel to array position, then to millimetres from the array's centre: with
            // left 0, factor 2 and an array 1000 wide, x = 296 is column 592, and (592 - 500) / 92
            // = 1 mm.
            const double column = grid.left + static_cast<double>(x) * grid.factor;
            const double row = grid.top + static_cast<double>(y) * grid.factor;
            const Spectrum rho =
                Reflectance((column - grid.arrayWidth / 2.0) / ppm, (row - grid.arrayHeight / 2.0) / ppm);
            auto it = known.find(rho);
            if (it == known.end())
            {
                it = known.emplace(rho, static_cast<uint16_t>(map->materials.size())).first;
                map->materials.push_back(SimOptics::FromBands(rho));
            }
            map->first[static_cast<size_t>(y) * grid.width + x] = it->second;
        }
    map->second = map->first;
}

std::vector<SimTruthRegion> SimScene::TruthRegions() const
{
    // One region that fills the whole aperture, named after the scene's type.
    return {SimTruthRegion{m_Settings.value(QStringLiteral("type")).toString(), 1.0,
                           SimOptics::FromBands(Reflectance(0.0, 0.0))}};
}

// A type already known gets the new factory. For a built-in name CheckMembers still goes by the
// built-in list.
void SimScene::Register(const QString& type, Factory factory, const QStringList& members)
{
    std::lock_guard<std::mutex> lock(s_FactoriesMutex);
    Factories()[type] = std::move(factory);
    if (!members.isEmpty())
        RegisteredMembers()[type] = members;
}
