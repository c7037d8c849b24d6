/*
 * Turns one frame's inputs into sensor counts. The constructor does the costly work once: it
 * fetches the scene's material map and works out, per material and channel, the light per second
 * and the noiseless value. Expected and ExpectedMean read those tables for the noiseless image,
 * while Render adds noise from a seeded generator and writes the pixels in bands of rows on
 * several threads. After construction the tables are only read, which lets the bands share them
 * without a lock.
 */
#include "SimFrameRenderer.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

constexpr double SimFrameRenderer::BLACK_BASE[4];

namespace
{
// The distance at which the light has dropped to half: 4 mm gives delta 1 and a factor of 1 / (1 +
// 1).
constexpr double FALL_OFF_MM = 4.0;
// Stray light through a filter against the open slot.
constexpr double AMBIENT_THROUGH_FILTER = 0.1;

// A state of 0 maps to 0, so the generator needs a nonzero seed. Shifts and XORs alone make the
// step linear, which XorShiftAhead depends on.
uint64_t XorShiftStep(uint64_t state)
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state;
}

// The step is linear over bits: a 64 x 64 bit matrix, one column a word.
using BitMatrix = std::array<uint64_t, 64>;

uint64_t Apply(const BitMatrix& m, uint64_t v)
{
    uint64_t r = 0;
    for (int j = 0; v != 0; ++j, v >>= 1)
        if (v & 1)
            r ^= m[static_cast<size_t>(j)];
    return r;
}

BitMatrix Compose(const BitMatrix& a, const BitMatrix& b)
{
    BitMatrix r;
    for (size_t j = 0; j < 64; ++j)
        r[j] = Apply(a, b[j]);
    return r;
}

// The generator's state after `steps` steps from `state`.
uint64_t XorShiftAhead(uint64_t state, uint64_t steps)
{
    BitMatrix power;
    for (size_t j = 0; j < 64; ++j)
        power[j] = XorShiftStep(uint64_t{1} << j);
    // Square and multiply: power stands for 1, 2, 4, 8 steps in turn, and the set bits of steps
    // choose which apply. A jump of 5 is 1 step and then 4.
    for (; steps != 0; steps >>= 1)
    {
        if (steps & 1)
            state = Apply(power, state);
        power = Compose(power, power);
    }
    return state;
}

// Gaussian deviates drawn once: a frame takes one per pixel, at table speed.
const std::vector<float>& NormalTable()
{
    // The fixed seed gives the same table in each run, and threads that arrive together wait for
    // the one that fills it. The 65536 entries match the 16-bit index RenderRows draws.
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

} // namespace

SimFrameRenderer::SimFrameRenderer(const SimFrameInputs& inputs) : m_In(inputs)
{
    if (!m_In.scene)
        m_In.scene = SimScene::Default();
    const uint32_t d = std::max<uint32_t>(m_In.sensor.factor, 1);
    m_ImageWidth = m_In.sensor.width / d;
    m_ImageHeight = m_In.sensor.height / d;
    SimPixelGrid grid;
    grid.left = m_In.sensor.left;
    grid.top = m_In.sensor.top;
    grid.factor = d;
    grid.width = m_ImageWidth;
    grid.height = m_ImageHeight;
    grid.arrayWidth = m_In.sensor.arrayWidth;
    grid.arrayHeight = m_In.sensor.arrayHeight;
    // The knob replaces the crosstalk in the caller's scene state, and must do so before MapFor is
    // given that state.
    m_In.sceneState.crosstalk = m_In.knobs.crosstalk;
    m_Map = m_In.scene->MapFor(grid, m_In.sceneState);
    m_Exposure = m_In.sensor.exposureS * m_In.exposureScale;

    // Each channel's light at each grid point: the lamps through the channel's sensitivity.
    const double opening = std::max(0.0, std::min(1.0, m_In.opening));
    const double delta = m_In.scene->DistanceMm() / FALL_OFF_MM;
    const double scale = opening / (1.0 + delta * delta) * (1.0 + m_In.knobs.lampDrift);
    double white = 0.0;
    double blue = 0.0;
    for (int l = 0; l < 3; ++l)
    {
        white += SimOptics::LAMP_EFFICIENCY[l] * m_In.white[static_cast<size_t>(l)];
        blue += SimOptics::LAMP_EFFICIENCY[l] * m_In.blue[static_cast<size_t>(l)];
    }
    std::array<SimOptics::Grid, 4> light{};
    for (int i = 0; i < SimOptics::NUM_GRID; ++i)
    {
        const double nm = SimOptics::GridNm(i);
        for (int c = 0; c < 4; ++c)
            light[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                SimOptics::GridWeight(i) * scale *
                (white * SimOptics::WhiteLight(c, nm) + blue * SimOptics::BlueLight(c, nm));
    }
    SimOptics::Grid passband{};
    std::array<double, 4> throughFilter{};
    double passbandSum = 0.0;
    if (m_In.slotWavelength > 0)
    {
        const double cwl = SimOptics::FilterCwl(m_In.slotWavelength, m_In.knobs);
        const double peak =
            m_In.slotWavelength == m_In.knobs.darkFilterNm ? 0.0 : SimOptics::Throughput(m_In.slotWavelength);
        for (int i = 0; i < SimOptics::NUM_GRID; ++i)
        {
            // The light already holds the grid's weights: the passband's mean takes them here.
            const double t = peak * SimOptics::Passband(SimOptics::GridNm(i), cwl, m_In.knobs.bandwidthNm);
            passband[static_cast<size_t>(i)] = SimOptics::GridWeight(i) * t;
            passbandSum += SimOptics::GridWeight(i) * t;
            for (int c = 0; c < 4; ++c)
                throughFilter[static_cast<size_t>(c)] +=
                    light[static_cast<size_t>(c)][static_cast<size_t>(i)] * t;
        }
    }
    m_Lit.assign(m_Map->materials.size(), {});
    for (size_t m = 0; m < m_Map->materials.size() && m_In.slotWavelength >= 0; ++m)
    {
        const SimOptics::Grid rho = SimOptics::ToGrid(m_Map->materials[m]);
        if (m_In.slotWavelength > 0)
        {
            double mean = 0.0;
            for (int i = 0; i < SimOptics::NUM_GRID; ++i)
                mean += passband[static_cast<size_t>(i)] * rho[static_cast<size_t>(i)];
            // The guard covers a passband that sums to 0, as with the dark filter, where 0 / 0
            // would put NaN into the values.
            mean = passbandSum > 0 ? mean / passbandSum : 0.0;
            for (int c = 0; c < 4; ++c)
                m_Lit[m][static_cast<size_t>(c)] = throughFilter[static_cast<size_t>(c)] * mean;
            continue;
        }
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < SimOptics::NUM_GRID; ++i)
                m_Lit[m][static_cast<size_t>(c)] +=
                    light[static_cast<size_t>(c)][static_cast<size_t>(i)] * rho[static_cast<size_t>(i)];
    }
    // Stray light comes through the slot too; dark current does not.
    const double ambient = m_In.slotWavelength == 0  ? 1.0
                           : m_In.slotWavelength > 0 ? AMBIENT_THROUGH_FILTER
                                                     : 0.0;
    m_Background = m_In.knobs.ambientPerS * ambient * opening + DARK_PER_S;
    m_Value.assign(m_Lit.size(), {});
    for (size_t m = 0; m < m_Lit.size(); ++m)
        for (int c = 0; c < 4; ++c)
            m_Value[m][static_cast<size_t>(c)] =
                FromSignal(c, m_Exposure * (m_Lit[m][static_cast<size_t>(c)] + m_Background));
}

double SimFrameRenderer::ValueAt(size_t i, int channel) const
{
    const uint16_t a = m_Map->first[i];
    const uint16_t b = m_Map->second[i];
    if (a == b)
        return m_Value[a][static_cast<size_t>(channel)];
    // The mix is made in light and not in finished values, because the bent response and the
    // clipping in FromSignal are not linear. The weight is the first material's share.
    const double w = m_Map->weight[i];
    const double lit =
        w * m_Lit[a][static_cast<size_t>(channel)] + (1 - w) * m_Lit[b][static_cast<size_t>(channel)];
    return FromSignal(channel, m_Exposure * (lit + m_Background));
}

double SimFrameRenderer::FromSignal(int channel, double signal) const
{
    // Gain counts in eighths, so 8 is unity. With gain 16, signal 1000 and black 128 the linear
    // counts are 2000, the response takes off 78.125, and the value is 2049.875.
    const double gain = m_In.sensor.gain[static_cast<size_t>(channel)] / 8.0;
    const double black = BLACK_BASE[channel] + 2.0 * m_In.sensor.offset[static_cast<size_t>(channel)];
    const double counts = gain * signal;
    return std::max(0.0, std::min(4095.0, black + (m_In.linearResponse ? counts : Response(counts))));
}

double SimFrameRenderer::Response(double linearCounts)
{
    // Past the turning point (far beyond the converter's range) the curve would fall: held there.
    const double s = std::min(linearCounts, 4096.0 / (2.0 * NONLINEARITY));
    // At the cap, s = 25600, this gives 12800, so a very bright pixel still clips at 4095 and does
    // not turn dark again.
    return s - NONLINEARITY * s * s / 4096.0;
}

double SimFrameRenderer::Linear(double counts)
{
    // Takes the smaller root of a s^2 - s + counts = 0, on the rising side of the curve: 1921.875
    // comes back as 2000. Counts are those above black. From 12800 up the turning point, 25600, is
    // returned.
    const double a = NONLINEARITY / 4096.0;
    const double root = 1.0 - 4.0 * a * counts;
    return root > 0 ? (1.0 - std::sqrt(root)) / (2.0 * a) : 1.0 / (2.0 * a);
}

double SimFrameRenderer::NoiseVariance(double expected, int channel) const
{
    // A variance of 9 (3 counts) remains at black and below, where the max keeps the later square
    // root real. 1000 counts above black give 109, about 10.4 counts.
    const double black = BLACK_BASE[channel] + 2.0 * m_In.sensor.offset[static_cast<size_t>(channel)];
    // (g / 8) S is what the signal added above black.
    return 9.0 + 0.1 * std::max(0.0, expected - black);
}

double SimFrameRenderer::Expected(uint32_t x, uint32_t y) const
{
    if (x >= m_ImageWidth || y >= m_ImageHeight)
        return -1.0;
    return ValueAt(static_cast<size_t>(y) * m_ImageWidth + x, ChannelAt(x, y));
}

double SimFrameRenderer::ExpectedMean(uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                                      int channel) const
{
    // The walk covers the image's part of the rectangle only.
    const uint32_t right = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(left) + width, m_ImageWidth));
    const uint32_t bottom = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(top) + height, m_ImageHeight));
    double sum = 0.0;
    uint64_t count = 0;
    for (uint32_t y = top; y < bottom; ++y)
        for (uint32_t x = left; x < right; ++x)
            if (ChannelAt(x, y) == channel)
            {
                sum += Expected(x, y);
                ++count;
            }
    return count ? sum / static_cast<double>(count) : -1.0;
}

void SimFrameRenderer::Render(uint16_t* out, uint32_t bands) const
{
    const uint32_t fh = m_In.formatHeight;
    std::vector<std::array<double, 4>> sigma(m_Value.size());
    for (size_t m = 0; m < m_Value.size(); ++m)
        for (int c = 0; c < 4; ++c)
            sigma[m][static_cast<size_t>(c)] =
                std::sqrt(NoiseVariance(m_Value[m][static_cast<size_t>(c)], c));
    // Bands, so that a frame is ready about when its exposure and readout say
    // even at a fast clock; each band starts its generator where the single
    // pass would be, so the frame is the same.
    bands = std::max(1u, std::min(bands, fh));
    // Rounded up, so the bands cover the format: 10 rows in 4 bands give 3, 3, 3 and 1.
    const uint32_t rowsPerBand = (fh + bands - 1) / bands;
    // Setting the lowest bit keeps the state off 0, where xorshift would stick; seeds 6 and 7
    // therefore give the same noise.
    const uint64_t seed = m_In.seed | 1u;
    std::vector<std::thread> helpers;
    for (uint32_t b = 1; b < bands; ++b)
    {
        const uint32_t top = std::min(fh, b * rowsPerBand);
        const uint32_t bottom = std::min(fh, top + rowsPerBand);
        // One draw goes to each image pixel above the band and none to padding, so this must
        // change along with the draws in RenderRows. It counts on the image being no wider than
        // the format.
        const uint64_t draws = static_cast<uint64_t>(std::min(top, m_ImageHeight)) * m_ImageWidth;
        helpers.emplace_back([=, &sigma]
                             { RenderRows(out, top, bottom, XorShiftAhead(seed, draws), sigma); });
    }
    // The calling thread takes the first band. The helpers hold sigma by reference and write into
    // out, so they must be joined before the return.
    RenderRows(out, 0, std::min(fh, rowsPerBand), seed, sigma);
    for (std::thread& helper : helpers)
        helper.join();
}

void SimFrameRenderer::RenderRows(uint16_t* out, uint32_t top, uint32_t bottom, uint64_t state,
                                  const std::vector<std::array<double, 4>>& sigma) const
{
    const uint32_t fw = m_In.formatWidth;
    const std::vector<float>& normal = NormalTable();
    // xorshift64*, seeded from the world's generator for this frame.
    auto next = [&state]
    {
        state = XorShiftStep(state);
        // The top 16 bits of the product index the table. The multiplication leaves state itself
        // alone, so jumping ahead stays valid.
        return (state * 2685821657736338717ull) >> 48;
    };
    for (uint32_t y = top; y < bottom; ++y)
    {
        uint16_t* row = out + static_cast<size_t>(y) * fw;
        for (uint32_t x = 0; x < fw; ++x)
        {
            if (x >= m_ImageWidth || y >= m_ImageHeight)
            {
                // This equals 4095 << 4, the same word a full-scale pixel gets, so padding is told
                // by its position and not by its value.
                row[x] = PADDING;
                continue;
            }
            const int c = ChannelAt(x, y);
            const size_t i = static_cast<size_t>(y) * m_ImageWidth + x;
            double value;
            double sd;
            const uint16_t a = m_Map->first[i];
            if (a == m_Map->second[i])
            {
                value = m_Value[a][static_cast<size_t>(c)];
                sd = sigma[a][static_cast<size_t>(c)];
            }
            else
            {
                value = ValueAt(i, c);
                sd = std::sqrt(NoiseVariance(value, c));
            }
            if (m_In.noise)
                value += sd * normal[next()];
            // Noise is added to a value already clipped, so a saturated pixel can still read below
            // 4095. Clipping again fits the result into 12 bits before the shift.
            const double dn = std::max(0.0, std::min(4095.0, std::round(value)));
            row[x] = static_cast<uint16_t>(static_cast<uint16_t>(dn) << 4);
        }
    }
}
