/*
 * Describes what lies in front of the head as flat areas in millimetres and turns it into a
 * material map for the renderer. Make reads and checks the settings, then places the sample's
 * regions; from then on the scene is only read. CodeAt names what a point shows as twice its kind,
 * plus 1 inside the window, and MaterialOf turns that code into a reflectance spectrum. BuildMap
 * runs both over the pixel grid and adds focus bar and crosstalk, while Reflectance and Gloss
 * answer for a single point.
 */
#include "SimHeadScene.h"

#include "SimSamples.h"

#include <QJsonArray>

#include <cmath>

constexpr double SimHeadScene::CAL_HOLE_MM[2];
constexpr double SimHeadScene::MEAS_HOLE_MM[2];

namespace
{
// The slider carries the hole from the calibration to the measuring position.
const double TRAVEL_MM[2] = {SimHeadScene::MEAS_HOLE_MM[0] - SimHeadScene::CAL_HOLE_MM[0],
                             SimHeadScene::MEAS_HOLE_MM[1] - SimHeadScene::CAL_HOLE_MM[1]};
// In slider coordinates the plaque lies right of this edge, the sample opening left of it.
constexpr double PLAQUE_EDGE_MM = -10.8;
// The sample opening, in slider coordinates: the window's width at the
// measuring position less the frame at each side.
constexpr double OPENING_LEFT_MM = -SimHeadScene::WINDOW_HALF_WIDTH_MM -
                                   (SimHeadScene::MEAS_HOLE_MM[0] - SimHeadScene::CAL_HOLE_MM[0]) +
                                   SimHeadScene::OPENING_FRAME_MM;
constexpr double OPENING_RIGHT_MM = SimHeadScene::WINDOW_HALF_WIDTH_MM -
                                    (SimHeadScene::MEAS_HOLE_MM[0] - SimHeadScene::CAL_HOLE_MM[0]) -
                                    SimHeadScene::OPENING_FRAME_MM;
constexpr double HOLDER = 0.5;
constexpr double STRIPE_BRIGHT = 0.9;
constexpr double STRIPE_DARK = 0.05;
constexpr double STRIPE_MM = 1.0;
const double PI = 3.14159265358979323846;

// Share of a disc of radius r lying left of x.
double DiscShareLeftOf(double x, double r)
{
    if (x <= -r)
        return 0.0;
    if (x >= r)
        return 1.0;
    // Half the disc plus the signed area between the centre line and x. At x = r / 2 this is 0.5 +
    // (0.433 + 0.524) / pi, about 0.80.
    return 0.5 + (x * std::sqrt(r * r - x * x) + r * r * std::asin(x / r)) / (PI * r * r);
}

// The order of the regions matters: left to right in a split, and the ground first, then the
// speck, in a speck.
struct Named
{
    const char* name;
    SimHeadScene::eLayout layout;
    std::vector<std::pair<const char*, double>> regions;
};

// These skip the checks ParseSample makes on an object, so the shares here must add up to 1 and
// the names must be known to SimSamples.
const Named MULTI[] = {
    {"two", SimHeadScene::eLayout::Split, {{"TCS09", 0.6}, {"TCS12", 0.4}}},
    {"three", SimHeadScene::eLayout::Split, {{"TCS09", 0.5}, {"TCS10", 0.3}, {"TCS12", 0.2}}},
    {"speck", SimHeadScene::eLayout::Speck, {{"TCS05", 0.98}, {"TCS09", 0.02}}},
};

bool ParseOne(const QJsonValue& value, SimTruthRegion* region, QString* error)
{
    if (value.isString())
    {
        region->name = value.toString();
        if (SimSamples::Find(region->name, &region->spectrum))
            return true;
        *error = QStringLiteral("unknown sample \"%1\"").arg(region->name);
        return false;
    }
    region->name = QStringLiteral("custom");
    if (value.isArray() && value.toArray().size() == SimOptics::NUM_SAMPLES)
    {
        const QJsonArray values = value.toArray();
        // An entry that is not a number becomes -1 and is refused by the range check below.
        for (int k = 0; k < SimOptics::NUM_SAMPLES; ++k)
            region->spectrum[static_cast<size_t>(k)] = values.at(k).toDouble(-1.0);
    }
    else
    {
        SimScene::Spectrum bands;
        if (!SimScene::ParseSpectrum(value, &bands, error))
        {
            *error = QStringLiteral("a sample is a name, a number, or 31 or 61 numbers");
            return false;
        }
        region->spectrum = SimOptics::FromBands(bands);
    }
    // The negated test also refuses NaN, which fails both comparisons.
    for (double r : region->spectrum)
        if (!(r >= 0.0 && r <= 1.0))
        {
            *error = QStringLiteral("reflectance must lie between 0 and 1");
            return false;
        }
    return true;
}

bool ParseSample(const QJsonValue& value, std::vector<SimTruthRegion>* regions, SimHeadScene::eLayout* layout,
                 QString* error)
{
    regions->clear();
    *layout = SimHeadScene::eLayout::Split;
    for (const Named& named : MULTI)
        if (value.toString() == QLatin1String(named.name))
        {
            *layout = named.layout;
            for (const auto& r : named.regions)
            {
                SimTruthRegion region;
                ParseOne(QLatin1String(r.first), &region, error);
                region.share = r.second;
                regions->push_back(region);
            }
            return true;
        }
    if (!value.isObject())
    {
        SimTruthRegion region;
        if (!ParseOne(value, &region, error))
            return false;
        regions->push_back(region);
        return true;
    }
    const QJsonObject object = value.toObject();
    // A missing layout, or one that is not a string, counts as split.
    const QString layoutName = object.value(QStringLiteral("layout")).toString(QStringLiteral("split"));
    if (layoutName != QLatin1String("split") && layoutName != QLatin1String("speck"))
    {
        *error = QStringLiteral("layout must be split or speck");
        return false;
    }
    *layout =
        layoutName == QLatin1String("speck") ? SimHeadScene::eLayout::Speck : SimHeadScene::eLayout::Split;
    const QJsonArray list = object.value(QStringLiteral("regions")).toArray();
    double total = 0.0;
    for (const QJsonValue& entry : list)
    {
        SimTruthRegion region;
        if (!ParseOne(entry.toObject().value(QStringLiteral("sample")), &region, error))
            return false;
        region.share = entry.toObject().value(QStringLiteral("share")).toDouble(-1.0);
        if (!(region.share > 0.0 && region.share <= 1.0))
        {
            *error = QStringLiteral("a region's share must be above 0 and at most 1");
            return false;
        }
        total += region.share;
        regions->push_back(region);
    }
    const bool speck = *layout == SimHeadScene::eLayout::Speck;
    // The tolerance is for rounding: 0.7 + 0.2 + 0.1 falls just short of 1 in binary. A speck
    // needs two regions because the placing and the lookup use indices 0 and 1. The cap of 8 also
    // bounds the sample codes, which index arrays of NUM_CODES in BuildMap.
    if (list.isEmpty() || list.size() > 8 || (speck && list.size() != 2) || std::abs(total - 1.0) > 1e-6)
    {
        *error = QStringLiteral("regions: 1 to 8 (a speck 2) whose shares add up to 1");
        return false;
    }
    return true;
}

} // namespace

using SimOptics::ReadNumber;

// The keys that Make reads. Make does not refuse others itself, so a new setting belongs in both
// places.
QStringList SimHeadScene::Members()
{
    return {QStringLiteral("slider"),   QStringLiteral("sample"),    QStringLiteral("plaque_holder"),
            QStringLiteral("plate_mm"), QStringLiteral("focus_bar"), QStringLiteral("blur_mm"),
            QStringLiteral("scale"),    QStringLiteral("centre_mm"), QStringLiteral("cal_gain"),
            QStringLiteral("meas_gain")};
}

std::shared_ptr<SimScene> SimHeadScene::Make(const QJsonObject& settings, QString* error)
{
    auto scene = std::make_shared<SimHeadScene>();
    const QJsonValue slider = settings.value(QStringLiteral("slider"));
    // MEAS is 1. CAL writes nothing, so m_Slider keeps the value it starts with. A number between
    // 0 and 1 places the slider part of the way along its travel.
    if (slider.toString() == QLatin1String("MEAS"))
        scene->m_Slider = 1.0;
    else if (!slider.isString() && !ReadNumber(settings, "slider", 0.0, 1.0, &scene->m_Slider, error))
        return nullptr;
    else if (slider.isString() && slider.toString() != QLatin1String("CAL"))
    {
        *error = QStringLiteral("slider must be CAL, MEAS or 0 to 1");
        return nullptr;
    }
    if (!ParseSample(settings.value(QStringLiteral("sample")).isUndefined()
                         ? QJsonValue(QStringLiteral("trap"))
                         : settings.value(QStringLiteral("sample")),
                     &scene->m_Regions, &scene->m_Layout, error))
        return nullptr;
    // A plate_mm of 0 means no plate: the later tests ask for more than 0.
    if (!ReadNumber(settings, "plate_mm", 0.0, WINDOW_HALF_WIDTH_MM, &scene->m_PlateMm, error) ||
        !ReadNumber(settings, "blur_mm", 0.0, 5.0, &scene->m_BlurMm, error) ||
        !ReadNumber(settings, "scale", 20.0, 200.0, &scene->m_PixelsPerMm, error) ||
        !ReadNumber(settings, "cal_gain", 0.1, 2.0, &scene->m_CalGain, error) ||
        !ReadNumber(settings, "meas_gain", 0.1, 2.0, &scene->m_MeasGain, error))
        return nullptr;
    // toBool below would quietly turn a wrong type, such as the number 1, into false, so the types
    // are checked first.
    for (const char* key : {"plaque_holder", "focus_bar"})
    {
        const QJsonValue flag = settings.value(QLatin1String(key));
        if (!flag.isUndefined() && !flag.isBool())
        {
            *error = QStringLiteral("%1 must be true or false").arg(QLatin1String(key));
            return nullptr;
        }
    }
    scene->m_PlaqueHolder = settings.value(QStringLiteral("plaque_holder")).toBool(false);
    scene->m_FocusBar = settings.value(QStringLiteral("focus_bar")).toBool(false);
    const QJsonValue centre = settings.value(QStringLiteral("centre_mm"));
    if (!centre.isUndefined())
    {
        const QJsonArray mm = centre.toArray();
        if (mm.size() != 2 || !mm.at(0).isDouble() || !mm.at(1).isDouble() ||
            std::abs(mm.at(0).toDouble()) > 20 || std::abs(mm.at(1).toDouble()) > 20)
        {
            *error = QStringLiteral("centre_mm must be [x, y], each within 20 mm");
            return nullptr;
        }
        scene->m_CentreMm = {{mm.at(0).toDouble(), mm.at(1).toDouble()}};
    }
    // Comes last because the edges depend on both the regions and plate_mm.
    scene->PlaceRegions();
    return scene;
}

double SimHeadScene::Gloss() const
{
    // The result is a kind, not the doubled code of CodeAt. The point is the scene's origin with
    // no shift, so the slider's position decides whether plaque, holder or sample answers.
    const int code = SliderCodeAt(0.0, 0.0, 0.0, 0.0);
    if (code == ePlaque)
        return SimSamples::GlossOf(QStringLiteral("plaque"));
    if (code == eHolder)
        return SimSamples::GlossOf(QStringLiteral("holder"));
    if (code < eSample)
        return 0.0;
    // A sample of several colours shines by its shares.
    double gloss = 0.0;
    for (const SimTruthRegion& region : m_Regions)
        gloss += region.share * SimSamples::GlossOf(region.name);
    return gloss;
}

void SimHeadScene::PlaceRegions()
{
    // The shares hold for the aperture the plate leaves, else the 12 mm one.
    const double r = m_PlateMm > 0 ? m_PlateMm : APERTURE_RADIUS_MM;
    m_Edges.clear();
    if (m_Layout == eLayout::Speck)
    {
        // A disc of radius r sqrt(share) has that share of the aperture's area: r = 6 and a share
        // of 0.02 give about 0.85. Its centre lies 0.5 r out, so it fits whole for shares up to
        // 0.25.
        m_Speck = {{0.4 * r, -0.3 * r, r * std::sqrt(m_Regions[1].share)}};
        return;
    }
    double cumulative = 0.0;
    for (size_t i = 0; i + 1 < m_Regions.size(); ++i)
    {
        // Shares 0.5, 0.3 and 0.2 put edges where the disc is filled to 0.5 and 0.8, at 0 and
        // about 0.49 r. The last region needs no edge.
        cumulative += m_Regions[i].share;
        double low = -r;
        double high = r;
        // The share grows with x, so its inverse can be found by bisection; 60 halvings shrink the
        // bracket to 2r / 2^60.
        for (int step = 0; step < 60; ++step)
        {
            const double mid = (low + high) / 2;
            (DiscShareLeftOf(mid, r) < cumulative ? low : high) = mid;
        }
        m_Edges.push_back((low + high) / 2);
    }
}

int SimHeadScene::SampleRegionAt(double x, double y) const
{
    if (m_Layout == eLayout::Speck)
    {
        const double dx = x - m_Speck[0];
        const double dy = y - m_Speck[1];
        return dx * dx + dy * dy <= m_Speck[2] * m_Speck[2] ? 1 : 0;
    }
    // Counts the edges at or left of x, so a point on an edge belongs to the region on its right.
    // With edges 0 and 2.95, x = -1, 0 and 4 give 0, 1 and 2.
    int region = 0;
    while (region < static_cast<int>(m_Edges.size()) && x >= m_Edges[static_cast<size_t>(region)])
        ++region;
    return region;
}

int SimHeadScene::SliderCodeAt(double x, double y, double shiftX, double shiftY) const
{
    // Undoes the slider's travel: with m_Slider at 1 the hole, fixed at CAL_HOLE_MM on the slider,
    // is found at MEAS_HOLE_MM.
    const double sx = x - m_Slider * TRAVEL_MM[0];
    const double sy = y - m_Slider * TRAVEL_MM[1];
    if (sx >= PLAQUE_EDGE_MM)
    {
        if (m_PlaqueHolder)
            return eHolder;
        const double dx = sx - CAL_HOLE_MM[0];
        const double dy = sy - CAL_HOLE_MM[1];
        return dx * dx + dy * dy <= HOLE_RADIUS_MM * HOLE_RADIUS_MM ? eHole : ePlaque;
    }
    if (sx <= OPENING_LEFT_MM || sx >= OPENING_RIGHT_MM)
        return eFrame;
    // The sample is looked up in head coordinates less the shift, so it stays put as the slider
    // moves. A shiftX of 1 moves an edge from x = 0 to x = 1.
    return eSample + SampleRegionAt(x - shiftX, y - shiftY);
}

int SimHeadScene::CodeAt(double x, double y, double shiftX, double shiftY) const
{
    const double ax = std::abs(x);
    const double ay = std::abs(y);
    // The first match wins, so where areas overlap the one tested first is seen. The added 1 marks
    // a point in the window, which gets flare in MaterialOf and may count towards the crosstalk in
    // BuildMap.
    if (ax <= WINDOW_HALF_WIDTH_MM && ay <= WINDOW_HALF_HEIGHT_MM)
    {
        if (m_PlateMm > 0 && x * x + y * y > m_PlateMm * m_PlateMm)
            return 2 * eDark + 1;
        return 2 * SliderCodeAt(x, y, shiftX, shiftY) + 1;
    }
    if (ay <= FOVSS_HALF_HEIGHT_MM && x >= FOVSS_LEFT_MM && x <= FOVSS_RIGHT_MM)
        return 2 * eFovss;
    const auto inBox = [x, y](const double* centre)
    {
        return std::abs(x - centre[0]) <= POSITION_WINDOW_HALF_MM &&
               std::abs(y - centre[1]) <= POSITION_WINDOW_HALF_MM;
    };
    // These windows look at the same slider but get even codes, so no flare is added to them.
    if (inBox(CAL_HOLE_MM) || inBox(MEAS_HOLE_MM))
        return 2 * SliderCodeAt(x, y, shiftX, shiftY);
    if (x >= STRIPES_LEFT_MM && x <= STRIPES_RIGHT_MM && ay <= FOVSS_HALF_HEIGHT_MM)
    {
        const double sx = x - m_Slider * TRAVEL_MM[0];
        // Using floor keeps the stripes 1 mm wide across 0: -0.5 gives -1, odd and dark, while 0.5
        // gives 0, bright. A plain cast would make both 0.
        return 2 * ((static_cast<int64_t>(std::floor(sx / STRIPE_MM)) & 1) ? eStripeDark : eStripeBright);
    }
    return 2 * eHousing;
}

SimOptics::Fine SimHeadScene::MaterialOf(int code) const
{
    const int kind = code / 2;
    double gain = 1.0;
    // Hole, dark and frame keep this black and set just a gain, so flare, if any, is all they
    // return.
    SimOptics::Fine rho = SimOptics::Flat(0.0);
    switch (kind)
    {
    case eHousing:
        rho = SimOptics::Flat(HOUSING);
        break;
    case eFovss:
        rho = SimOptics::Flat(FOVSS_REFERENCE);
        break;
    case ePlaque:
        rho = SimOptics::Flat(SimSamples::PLAQUE);
        gain = m_CalGain;
        break;
    case eHolder:
        rho = SimOptics::Flat(HOLDER);
        gain = m_CalGain;
        break;
    case eHole:
        gain = m_CalGain;
        break;
    case eDark:
    case eFrame:
        gain = m_MeasGain;
        break;
    case eStripeBright:
        rho = SimOptics::Flat(STRIPE_BRIGHT);
        break;
    case eStripeDark:
        rho = SimOptics::Flat(STRIPE_DARK);
        break;
    // Kinds from eSample up are the sample's regions, so the code must come from CodeAt or be the
    // bar's; another could index past m_Regions.
    default:
        rho = m_Regions[static_cast<size_t>(kind - eSample)].spectrum;
        gain = m_MeasGain;
        break;
    }
    // Light scattered inside the head reaches the window at either port.
    const double flare = (code & 1) ? FLARE : 0.0;
    // The port's gain scales the flare too: a sample of 0.5 with gain 0.9 becomes 0.9 x (0.5 +
    // FLARE) in the window and 0.45 outside it.
    for (double& r : rho)
        r = gain * (r + flare);
    return rho;
}

SimScene::Spectrum SimHeadScene::Reflectance(double xMm, double yMm) const
{
    // Callers measure from the array's centre and CodeAt from the scene's, hence the subtraction.
    // Sample shift, focus bar and crosstalk are left out here.
    const SimOptics::Fine fine = MaterialOf(CodeAt(xMm - m_CentreMm[0], yMm - m_CentreMm[1], 0.0, 0.0));
    Spectrum bands;
    for (int k = 0; k < NUM_BANDS; ++k)
        bands[static_cast<size_t>(k)] = fine[static_cast<size_t>(2 * k)];
    return bands;
}

void SimHeadScene::BuildMap(const SimPixelGrid& grid, const SimSceneState& state, SimSceneMap* map) const
{
    const size_t count = static_cast<size_t>(grid.width) * grid.height;
    std::vector<uint8_t> codes(count);
    map->weight.assign(count, 1.0f);
    std::array<double, NUM_CODES> windowShare{};
    double windowPixels = 0.0;
    const int barCode = 2 * eDark + 1;
    // erf takes the distance over sigma sqrt(2), so this makes blur_mm the Gaussian's standard
    // deviation.
    const double blur = m_BlurMm * std::sqrt(2.0);
    for (uint32_t py = 0; py < grid.height; ++py)
    {
        // With top 100, factor 2, row 50, arrayHeight 1000 and 50 pixels a mm this is (100 + 100 -
        // 500) / 50 = -6 mm, before the scene's centre is taken off.
        const double y =
            (grid.top + static_cast<double>(py) * grid.factor - grid.arrayHeight / 2.0) / m_PixelsPerMm -
            m_CentreMm[1];
        for (uint32_t px = 0; px < grid.width; ++px)
        {
            const size_t i = static_cast<size_t>(py) * grid.width + px;
            const double x =
                (grid.left + static_cast<double>(px) * grid.factor - grid.arrayWidth / 2.0) / m_PixelsPerMm -
                m_CentreMm[0];
            const int code = CodeAt(x, y, state.shiftXMm, state.shiftYMm);
            codes[i] = static_cast<uint8_t>(code);
            if (!(code & 1))
                continue;
            if (m_FocusBar)
            {
                // The bar's edges spread by a Gaussian of blur_mm.
                double bar = std::abs(x) <= FOCUS_BAR_HALF_MM ? 1.0 : 0.0;
                if (blur > 0)
                    bar = 0.5 * (std::erf((FOCUS_BAR_HALF_MM - x) / blur) +
                                 std::erf((FOCUS_BAR_HALF_MM + x) / blur));
                map->weight[i] = static_cast<float>(1.0 - bar);
                windowShare[static_cast<size_t>(barCode)] += bar;
            }
            // The crosstalk comes from the sample's light; the frame at the window's sides sends none.
            if (code / 2 == eFrame)
                continue;
            windowShare[static_cast<size_t>(code)] += map->weight[i];
            windowPixels += 1.0;
        }
    }
    // Codes to materials, each made once; the strips see their reference and a share of the window's light.
    SimOptics::Fine windowMean = SimOptics::Flat(0.0);
    // This must finish before materialOf is first called, since the strips' material takes in the
    // mean.
    for (int code = 0; code < NUM_CODES; ++code)
        if (windowShare[static_cast<size_t>(code)] > 0)
        {
            const SimOptics::Fine m = MaterialOf(code);
            for (int k = 0; k < SimOptics::NUM_SAMPLES; ++k)
                windowMean[static_cast<size_t>(k)] +=
                    m[static_cast<size_t>(k)] * windowShare[static_cast<size_t>(code)] / windowPixels;
        }
    std::array<int, NUM_CODES> index;
    index.fill(-1);
    const auto materialOf = [&](int code)
    {
        if (index[static_cast<size_t>(code)] < 0)
        {
            SimOptics::Fine m = MaterialOf(code);
            // A crosstalk of 0.01 and a window mean of 0.5 add 0.005 to the strip's reflectance.
            if (code / 2 == eFovss)
                for (int k = 0; k < SimOptics::NUM_SAMPLES; ++k)
                    m[static_cast<size_t>(k)] += state.crosstalk * windowMean[static_cast<size_t>(k)];
            index[static_cast<size_t>(code)] = static_cast<int>(map->materials.size());
            map->materials.push_back(m);
        }
        return static_cast<uint16_t>(index[static_cast<size_t>(code)]);
    };
    map->first.resize(count);
    map->second.resize(count);
    const uint16_t bar = m_FocusBar ? materialOf(barCode) : 0;
    for (size_t i = 0; i < count; ++i)
    {
        map->first[i] = materialOf(codes[i]);
        // Equal indices tell the renderer that a pixel is one material, so it takes the ready
        // value. Where they differ, the weight set above mixes the bar in.
        map->second[i] = (codes[i] & 1) && m_FocusBar ? bar : map->first[i];
    }
}
