#pragma once

// The light that reaches each sensor pixel and the numbers the sensor makes
// of it. For channel c (green1, red, blue, green2) at a pixel:
//   DN = clamp(round(K_c + 2 o_c + (g_c / 8) S + N), 0, 4095)
//   S  = t [sum over lamps of e (w Phi_W + b Phi_B)(c, slot) x rho(x, y) x T(delta) + ambient + dark]
// with N Gaussian of variance 9 + 0.1 (g_c / 8) S. Phi_W and Phi_B are the
// lamps' white and blue spectra seen through the slot by the channel, rho the
// scene's reflectance, T(delta) the fall-off with the sample's distance from
// the calibration position. The noiseless expectation is the oracle.
// Through a filter the light of a channel is its integral over the passband
// times the passband-weighted reflectance, so every channel sees the filter's
// value of the sample; the open slot integrates lamp, channel and sample over
// 400 to 700 nm. Both are worked out once per material of the scene's map.

#include "SimImageSensor.h"
#include "SimScene.h"

#include <array>
#include <cstdint>
#include <memory>

struct SimFrameInputs
{
    SimSensorState sensor;
    // The slot in the beam: its wavelength in nm, 0 for the open slot, -1 opaque.
    int slotWavelength = 0;
    double opening = 1.0;
    std::array<double, 3> white{};
    std::array<double, 3> blue{};
    std::shared_ptr<const SimScene> scene;
    bool noise = true;
    // The sensor's bent response left out: counts in proportion to the light,
    // for checks of the light model itself.
    bool linearResponse = false;
    uint64_t seed = 0;
    // The capture format the frame is delivered in.
    uint32_t formatWidth = 0;
    uint32_t formatHeight = 0;
    SimOptics::Knobs knobs;
    // The frame's exposure against the sensor's (the knob that doubles one).
    double exposureScale = 1.0;
    SimSceneState sceneState;
};

class SimFrameRenderer
{
public:
    static constexpr uint16_t PADDING = 0xFFF0;
    static constexpr double DARK_PER_S = 40.0;
    // The sensor's response bends a little below the light it gathers: counts
    // above black are s - NONLINEARITY s^2 / 4096 of the linear s (8 % short
    // at 4096 counts); the factory's "lutrgb.bin" undoes it.
    static constexpr double NONLINEARITY = 0.08;
    static double Response(double linearCounts);
    // The linear counts whose response is `counts` (the inverse of Response).
    static double Linear(double counts);
    // K_c of green1, red, blue, green2: black is 128 at offsets 41, 39, 46, 39.
    static constexpr double BLACK_BASE[4] = {46.0, 50.0, 36.0, 50.0};

    explicit SimFrameRenderer(const SimFrameInputs& inputs);

    // The image's size inside the format: floor(window / factor).
    uint32_t ImageWidth() const { return m_ImageWidth; }
    uint32_t ImageHeight() const { return m_ImageHeight; }
    static int ChannelAt(uint32_t x, uint32_t y) { return (y & 1) ? ((x & 1) ? 3 : 2) : ((x & 1) ? 1 : 0); }

    // The noiseless value at format pixel (x, y), unrounded; -1 for padding.
    double Expected(uint32_t x, uint32_t y) const;
    // Mean of Expected over the channel's pixels in the rectangle's part inside
    // the image (the walk never leaves the image); -1 when it has none.
    double ExpectedMean(uint32_t left, uint32_t top, uint32_t width, uint32_t height, int channel) const;
    // The variance of the noise around an expected value of channel c.
    double NoiseVariance(double expected, int channel) const;

    // Fills formatWidth x formatHeight pixels, each DN << 4 (padding 0xFFF0),
    // in bands of rows on threads of their own; the frame does not depend on
    // how many.
    static constexpr uint32_t RENDER_BANDS = 4;
    void Render(uint16_t* out, uint32_t bands = RENDER_BANDS) const;

private:
    double FromSignal(int channel, double signal) const;
    // Rows top to bottom (exclusive) of the output, the noise drawn from `state` on.
    void RenderRows(uint16_t* out, uint32_t top, uint32_t bottom, uint64_t state,
                    const std::vector<std::array<double, 4>>& sigma) const;
    // The noiseless value of image pixel i of channel c.
    double ValueAt(size_t i, int channel) const;

    SimFrameInputs m_In;
    uint32_t m_ImageWidth = 0;
    uint32_t m_ImageHeight = 0;
    std::shared_ptr<const SimSceneMap> m_Map;
    // Per material and channel: the lit signal per second.
    std::vector<std::array<double, 4>> m_Lit;
    // Per material and channel: the value of a pixel of that material alone.
    std::vector<std::array<double, 4>> m_Value;
    double m_Background = 0.0;
    double m_Exposure = 0.0;
};
