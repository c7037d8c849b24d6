#pragma once

// The measuring head seen by the camera, in millimetres about the optical
// axis (x to the right, y downward): the housing, the measuring window, the
// side-sensor (FOVSS) strips beside it that see a fixed reference, the
// slider's two position windows and its stripe band, and behind the window
// the slider at position s (0: the plaque at the calibration position, 1: the
// sample at the measuring position). Scene type "head".

#include "SimScene.h"

#include <array>
#include <vector>

class SimHeadScene : public SimScene
{
public:
    static constexpr double WINDOW_HALF_WIDTH_MM = 10.4902;
    static constexpr double WINDOW_HALF_HEIGHT_MM = 10.922;
    static constexpr double FOVSS_LEFT_MM = -13.5;
    static constexpr double FOVSS_RIGHT_MM = 13.0;
    static constexpr double FOVSS_HALF_HEIGHT_MM = 4.25;
    static constexpr double HOUSING = 0.25;
    static constexpr double FOVSS_REFERENCE = 0.9;
    static constexpr double FLARE = 0.005;
    static constexpr double HOLE_RADIUS_MM = 0.889;
    static constexpr double POSITION_WINDOW_HALF_MM = 1.778;
    static constexpr double CAL_HOLE_MM[2] = {-10.033, 8.2042};
    static constexpr double MEAS_HOLE_MM[2] = {11.557, 7.62};
    static constexpr double STRIPES_LEFT_MM = 13.2;
    static constexpr double STRIPES_RIGHT_MM = 14.1;
    static constexpr double FOCUS_BAR_HALF_MM = 2.0;
    static constexpr double DEFAULT_PIXELS_PER_MM = 92.0;
    static constexpr double APERTURE_RADIUS_MM = 6.0;
    // The dark plate around the slider's sample opening: at the measuring
    // position a band this wide at each side of the window, between the
    // sample and the side-sensor strips, whatever the sample.
    static constexpr double OPENING_FRAME_MM = 0.6;

    enum class eLayout
    {
        Split, // regions side by side in x, each its share of the aperture
        Speck, // the second region a round speck in the first
    };

    static std::shared_ptr<SimScene> Make(const QJsonObject& settings, QString* error);
    // The settings a head scene takes (besides "type" and "distance_mm").
    static QStringList Members();
    // The gloss of what lies under the measuring port's centre.
    double Gloss() const override;

    Spectrum Reflectance(double xMm, double yMm) const override;
    double PixelsPerMm() const override { return m_PixelsPerMm; }
    std::vector<SimTruthRegion> TruthRegions() const override { return m_Regions; }

protected:
    void BuildMap(const SimPixelGrid& grid, const SimSceneState& state, SimSceneMap* map) const override;

private:
    // What a point shows: a kind of surface, and whether it lies in the measuring window (flare).
    enum eKind : uint8_t
    {
        eHousing,
        eFovss,
        ePlaque,
        eHolder,
        eHole,
        eDark,
        eStripeBright,
        eStripeDark,
        eFrame,  // the sample opening's dark frame: sends no light into the strips
        eSample, // eSample + region
    };
    static constexpr int MAX_REGIONS = 8;
    static constexpr int NUM_CODES = 2 * (eSample + MAX_REGIONS);

    int CodeAt(double x, double y, double shiftX, double shiftY) const;
    int SampleRegionAt(double x, double y) const;
    int SliderCodeAt(double x, double y, double shiftX, double shiftY) const;
    SimOptics::Fine MaterialOf(int code) const;
    void PlaceRegions();

    double m_Slider = 0.0;
    bool m_PlaqueHolder = false;
    double m_PlateMm = 0.0;
    bool m_FocusBar = false;
    double m_BlurMm = 0.0;
    double m_PixelsPerMm = DEFAULT_PIXELS_PER_MM;
    std::array<double, 2> m_CentreMm{{0.0, 0.0}};
    double m_CalGain = 1.0;
    double m_MeasGain = 1.0;
    std::vector<SimTruthRegion> m_Regions;
    eLayout m_Layout = eLayout::Split;
    // Split: the right edge of each region but the last. Speck: centre and radius.
    std::vector<double> m_Edges;
    std::array<double, 3> m_Speck{};
};
