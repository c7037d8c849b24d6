#pragma once

// What lies in front of the camera: a reflectance spectrum at each point of
// the sample plane (millimetres from the optical axis, 31 bands of 10 nm from
// 400 nm) and the sample's distance from the calibration position. Scenes are
// made from JSON by type; a later model adds its own types with Register.
// The renderer asks a scene for its map: each image pixel as a mix of two of
// a few materials, made once per pixel grid and kept, so a frame looks up
// pixels instead of integrating spectra.

#include "SimOptics.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Where an image's pixels lie on the sensor array (binned by `factor`).
struct SimPixelGrid
{
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t factor = 1;
    uint32_t width = 0; // image pixels
    uint32_t height = 0;
    uint32_t arrayWidth = 0;
    uint32_t arrayHeight = 0;
    bool operator==(const SimPixelGrid& o) const
    {
        return left == o.left && top == o.top && factor == o.factor && width == o.width &&
               height == o.height && arrayWidth == o.arrayWidth && arrayHeight == o.arrayHeight;
    }
};

// What may change a scene's map between frames: the knobs that move the sample
// or let window light into the side-sensor strips.
struct SimSceneState
{
    double shiftXMm = 0.0;
    double shiftYMm = 0.0;
    double crosstalk = 0.0;
    bool operator==(const SimSceneState& o) const
    {
        return shiftXMm == o.shiftXMm && shiftYMm == o.shiftYMm && crosstalk == o.crosstalk;
    }
};

struct SimSceneMap
{
    // The effective reflectance of each material, 0 to about 1.
    std::vector<SimOptics::Fine> materials;
    // Per image pixel, row-major: two materials and the weight of the first.
    std::vector<uint16_t> first;
    std::vector<uint16_t> second;
    std::vector<float> weight;
};

// A region of the sample with its true spectrum and its share of the aperture.
struct SimTruthRegion
{
    QString name;
    double share = 1.0;
    SimOptics::Fine spectrum{};
};

class SimScene
{
public:
    static constexpr int NUM_BANDS = 31;
    static constexpr int FIRST_NM = 400;
    static constexpr int STEP_NM = 10;
    using Spectrum = std::array<double, NUM_BANDS>;
    using Factory = std::function<std::shared_ptr<SimScene>(const QJsonObject& settings, QString* error)>;

    virtual ~SimScene() = default;

    // The reflectance at (x, y) mm, 0 to 1 per band.
    virtual Spectrum Reflectance(double xMm, double yMm) const = 0;
    // True when every point reflects the same: the frame is then made per channel, not per pixel.
    virtual bool Uniform() const { return false; }
    // Distance of the sample from the calibration position, mm.
    double DistanceMm() const { return m_DistanceMm; }
    const QJsonObject& Settings() const { return m_Settings; }
    // Sensor pixels per millimetre in the sample plane.
    virtual double PixelsPerMm() const { return 92.0; }
    // The map of the grid, made at the first call for a grid and state and kept
    // (the last few: a preview window and full frames may take turns).
    std::shared_ptr<const SimSceneMap> MapFor(const SimPixelGrid& grid, const SimSceneState& state) const;
    // The sample's regions as the truth knows them; by default what lies on the axis.
    virtual std::vector<SimTruthRegion> TruthRegions() const;
    // The gloss of the surface under the measuring port, in gloss units (the
    // gloss photodiode's light is in proportion to it); 100 unless the scene
    // knows better.
    virtual double Gloss() const { return 100.0; }

    // "plaque" (the white calibration plaque, the default), "uniform"
    // ("reflectance": a number or 31), "none" (nothing in the beam) and
    // "patches" (a background and rectangles), each with "distance_mm".
    static std::shared_ptr<SimScene> Make(const QJsonObject& settings, QString* error);
    static std::shared_ptr<SimScene> Default();
    // `members`: the settings the type takes besides "type" and "distance_mm"
    // (a scene with another is refused); without them it takes any.
    static void Register(const QString& type, Factory factory, const QStringList& members = {});
    // False with the refusal when `settings` carry a member `type` does not take.
    static bool CheckMembers(const QString& type, const QJsonObject& settings, QString* error);
    // A number or an array of 31 numbers, each 0 to 1.
    static bool ParseSpectrum(const QJsonValue& value, Spectrum* spectrum, QString* error);

protected:
    // By default each pixel is one material, the reflectance at its top-left sensor pixel.
    virtual void BuildMap(const SimPixelGrid& grid, const SimSceneState& state, SimSceneMap* map) const;

    double m_DistanceMm = 0.0;
    QJsonObject m_Settings;

private:
    struct KeptMap
    {
        SimPixelGrid grid;
        SimSceneState state;
        std::shared_ptr<const SimSceneMap> map;
    };
    static constexpr size_t KEPT_MAPS = 4;
    mutable std::mutex m_MapMutex;
    // The latest first.
    mutable std::vector<KeptMap> m_Maps;
};
