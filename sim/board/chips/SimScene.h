#pragma once

// What lies in front of the camera: a reflectance spectrum at each point of
// the sample plane (millimetres from the optical axis, 31 bands of 10 nm from
// 400 nm) and the sample's distance from the calibration position. Scenes are
// made from JSON by type; a later model adds its own types with Register.

#include <QJsonObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>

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

    // "plaque" (the white calibration plaque, the default), "uniform"
    // ("reflectance": a number or 31), "none" (nothing in the beam) and
    // "patches" (a background and rectangles), each with "distance_mm".
    static std::shared_ptr<SimScene> Make(const QJsonObject& settings, QString* error);
    static std::shared_ptr<SimScene> Default();
    static void Register(const QString& type, Factory factory);
    // A number or an array of 31 numbers, each 0 to 1.
    static bool ParseSpectrum(const QJsonValue& value, Spectrum* spectrum, QString* error);

protected:
    double m_DistanceMm = 0.0;
    QJsonObject m_Settings;
};
