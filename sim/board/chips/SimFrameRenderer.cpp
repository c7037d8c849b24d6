#include "SimFrameRenderer.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

constexpr double SimFrameRenderer::LAMP_EFFICIENCY[3];
constexpr double SimFrameRenderer::BLACK_BASE[4];

namespace
{
constexpr int BANDS = SimScene::NUM_BANDS;
// A filter slot passes its own 10 nm band, at this much.
constexpr double FILTER_TRANSMISSION = 0.6;
// Counts per second of one lamp at full white, open slot, through green1, off a perfect reflector.
constexpr double FULL_WHITE_GREEN_PER_S = 20000.0;
constexpr double FALL_OFF_MM = 4.0;

double Gauss(double x, double centre, double width)
{
    const double d = (x - centre) / width;
    return std::exp(-d * d);
}

double Nm(int band)
{
    return SimScene::FIRST_NM + SimScene::STEP_NM * band;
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

// Green1, red, blue, green2.
double Sensitivity(int channel, double nm)
{
    switch (channel)
    {
    case 1:
        return Gauss(nm, 610, 45) + 0.02;
    case 2:
        return Gauss(nm, 460, 35) + 0.02;
    default:
        return Gauss(nm, 535, 40) + 0.02;
    }
}

// Gaussian deviates drawn once: a frame takes one per pixel, at table speed.
const std::vector<float>& NormalTable()
{
    static const std::vector<float> table = []
    {
        std::vector<float> values(1u << 16);
        std::mt19937_64 random(0x5EED);
        std::normal_distribution<double> unit(0.0, 1.0);
        for (float& v : values)
            v = static_cast<float>(unit(random));
        return values;
    }();
    return table;
}

double Normalisation()
{
    double sum = 0.0;
    for (int k = 0; k < BANDS; ++k)
        sum += WhiteSpectrum(Nm(k)) * Sensitivity(0, Nm(k));
    return FULL_WHITE_GREEN_PER_S / sum;
}
} // namespace

SimFrameRenderer::SimFrameRenderer(const SimFrameInputs& inputs) : m_In(inputs)
{
    if (!m_In.scene)
        m_In.scene = SimScene::Default();
    const uint32_t d = std::max<uint32_t>(m_In.sensor.factor, 1);
    m_ImageWidth = m_In.sensor.width / d;
    m_ImageHeight = m_In.sensor.height / d;

    const double norm = Normalisation();
    const double delta = m_In.scene->DistanceMm() / FALL_OFF_MM;
    const double fallOff = 1.0 / (1.0 + delta * delta);
    const double opening = std::max(0.0, std::min(1.0, m_In.opening));
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < BANDS; ++k)
        {
            double slot = 0.0;
            if (m_In.slotWavelength == 0)
                slot = 1.0;
            else if (m_In.slotWavelength > 0 && std::abs(Nm(k) - m_In.slotWavelength) < 5.0)
                slot = FILTER_TRANSMISSION;
            double lamps = 0.0;
            for (int l = 0; l < 3; ++l)
                lamps += LAMP_EFFICIENCY[l] *
                         (m_In.white[l] * WhiteSpectrum(Nm(k)) + m_In.blue[l] * BlueSpectrum(Nm(k)));
            m_Light[c][static_cast<size_t>(k)] =
                norm * lamps * Sensitivity(c, Nm(k)) * slot * opening * fallOff;
        }
    // Stray light comes through the slot too; dark current does not.
    const double ambient = m_In.slotWavelength == 0 ? 1.0 : m_In.slotWavelength > 0 ? 0.1 : 0.0;
    m_Background = AMBIENT_PER_S * ambient * opening + DARK_PER_S;
}

double SimFrameRenderer::Signal(int channel, const SimScene::Spectrum& rho) const
{
    double lit = 0.0;
    const SimScene::Spectrum& light = m_Light[static_cast<size_t>(channel)];
    for (int k = 0; k < BANDS; ++k)
        lit += light[static_cast<size_t>(k)] * rho[static_cast<size_t>(k)];
    return m_In.sensor.exposureS * (lit + m_Background);
}

double SimFrameRenderer::FromSignal(int channel, double signal) const
{
    const double gain = m_In.sensor.gain[static_cast<size_t>(channel)] / 8.0;
    const double black = BLACK_BASE[channel] + 2.0 * m_In.sensor.offset[static_cast<size_t>(channel)];
    return std::max(0.0, std::min(4095.0, black + gain * signal));
}

double SimFrameRenderer::NoiseVariance(double expected, int channel) const
{
    const double black = BLACK_BASE[channel] + 2.0 * m_In.sensor.offset[static_cast<size_t>(channel)];
    // (g / 8) S is what the signal added above black.
    return 9.0 + 0.1 * std::max(0.0, expected - black);
}

SimScene::Spectrum SimFrameRenderer::ReflectanceAt(uint32_t x, uint32_t y) const
{
    const uint32_t d = std::max<uint32_t>(m_In.sensor.factor, 1);
    const double column = m_In.sensor.left + static_cast<double>(x) * d;
    const double row = m_In.sensor.top + static_cast<double>(y) * d;
    return m_In.scene->Reflectance((column - m_In.sensor.arrayWidth / 2.0) / PIXELS_PER_MM,
                                   (row - m_In.sensor.arrayHeight / 2.0) / PIXELS_PER_MM);
}

double SimFrameRenderer::Expected(uint32_t x, uint32_t y) const
{
    if (x >= m_ImageWidth || y >= m_ImageHeight)
        return -1.0;
    const int channel = ChannelAt(x, y);
    return FromSignal(channel, Signal(channel, ReflectanceAt(x, y)));
}

double SimFrameRenderer::ExpectedMean(uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                                      int channel) const
{
    double sum = 0.0;
    uint64_t count = 0;
    for (uint32_t y = top; y < top + height; ++y)
        for (uint32_t x = left; x < left + width; ++x)
            if (ChannelAt(x, y) == channel && x < m_ImageWidth && y < m_ImageHeight)
            {
                sum += Expected(x, y);
                ++count;
            }
    return count ? sum / static_cast<double>(count) : -1.0;
}

void SimFrameRenderer::Render(uint16_t* out) const
{
    const uint32_t fw = m_In.formatWidth;
    const uint32_t fh = m_In.formatHeight;
    const std::vector<float>& normal = NormalTable();
    // xorshift64*, seeded from the world's generator for this frame.
    uint64_t state = m_In.seed | 1u;
    auto next = [&state]
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return (state * 2685821657736338717ull) >> 48;
    };
    const bool uniform = m_In.scene->Uniform();
    std::array<double, 4> uniformValue{};
    std::array<double, 4> uniformSigma{};
    if (uniform)
    {
        const SimScene::Spectrum rho = m_In.scene->Reflectance(0.0, 0.0);
        for (int c = 0; c < 4; ++c)
        {
            uniformValue[static_cast<size_t>(c)] = FromSignal(c, Signal(c, rho));
            uniformSigma[static_cast<size_t>(c)] =
                std::sqrt(NoiseVariance(uniformValue[static_cast<size_t>(c)], c));
        }
    }
    for (uint32_t y = 0; y < fh; ++y)
    {
        uint16_t* row = out + static_cast<size_t>(y) * fw;
        for (uint32_t x = 0; x < fw; ++x)
        {
            if (x >= m_ImageWidth || y >= m_ImageHeight)
            {
                row[x] = PADDING;
                continue;
            }
            const int c = ChannelAt(x, y);
            double value;
            double sigma;
            if (uniform)
            {
                value = uniformValue[static_cast<size_t>(c)];
                sigma = uniformSigma[static_cast<size_t>(c)];
            }
            else
            {
                value = FromSignal(c, Signal(c, ReflectanceAt(x, y)));
                sigma = std::sqrt(NoiseVariance(value, c));
            }
            if (m_In.noise)
                value += sigma * normal[next()];
            const double dn = std::max(0.0, std::min(4095.0, std::round(value)));
            row[x] = static_cast<uint16_t>(static_cast<uint16_t>(dn) << 4);
        }
    }
}
