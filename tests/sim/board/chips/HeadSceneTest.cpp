// The head-and-slider scene and the spectral light path, against what the
// geometry and the physics say: region levels in the ratio of their
// reflectances, the slider's hole where its position puts it, plates, focus
// bar, scale and centre knobs; noisy frames within noise of the oracle; the
// optics knobs each doing what it names.

#include "sim/board/chips/SimFrameRenderer.h"
#include "sim/board/chips/SimHeadScene.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr uint32_t W = 652;
constexpr uint32_t H = 488;
// Binned image pixels per mm at the default scale.
constexpr double PX_PER_MM = 92.0 / 4;

std::shared_ptr<const SimScene> Scene(QJsonObject settings)
{
    QString error;
    if (!settings.contains("type"))
        settings["type"] = "head";
    std::shared_ptr<const SimScene> scene = SimScene::Make(settings, &error);
    EXPECT_TRUE(scene) << error.toStdString();
    return scene;
}

SimFrameInputs Inputs(const std::shared_ptr<const SimScene>& scene, int slot = 0, bool lit = true)
{
    SimFrameInputs in;
    in.sensor.answering = in.sensor.configured = in.sensor.running = true;
    in.sensor.arrayWidth = in.sensor.width = 2608;
    in.sensor.arrayHeight = in.sensor.height = 1952;
    in.sensor.factor = 4;
    in.sensor.gain.fill(8);
    in.sensor.offset = {41, 39, 46, 39};
    in.sensor.exposureS = 0.05;
    // The light model's proportions, without the sensor's bent response.
    in.linearResponse = true;
    if (lit)
        in.white.fill(0.3);
    in.slotWavelength = slot;
    in.scene = scene;
    in.noise = false;
    in.formatWidth = W;
    in.formatHeight = H;
    return in;
}

// Mean over a box about (x, y) mm of the noiseless green1 value.
double At(const SimFrameRenderer& oracle, double xMm, double yMm, int half = 6, int channel = 0)
{
    const int px = static_cast<int>(std::lround(W / 2.0 + xMm * PX_PER_MM)) - half;
    const int py = static_cast<int>(std::lround(H / 2.0 + yMm * PX_PER_MM)) - half;
    return oracle.ExpectedMean(static_cast<uint32_t>(px), static_cast<uint32_t>(py), 2 * half, 2 * half,
                               channel);
}

// The lamps' share of a box's value against the blank scene, over a reference's share:
// for flat spectra through the open slot, the ratio of the reflectances.
double Relative(const SimFrameInputs& in, double xMm, double yMm, double refXMm, double refYMm, int half = 6)
{
    SimFrameInputs dark = in;
    dark.scene = Scene({{"type", "blank"}});
    const SimFrameRenderer lit(in);
    const SimFrameRenderer none(dark);
    return (At(lit, xMm, yMm, half) - At(none, xMm, yMm, half)) /
           (At(lit, refXMm, refYMm) - At(none, refXMm, refYMm));
}
} // namespace

TEST(HeadScene, RegionsShowTheirReflectanceWhereTheGeometryPutsThem)
{
    // Relative to the side-sensor strip (0.9) at (-12, 0) mm; the window adds the 0.5 % flare.
    struct Case
    {
        const char* name;
        QJsonObject scene;
        double x, y;
        double reflectance;
    };
    const QJsonObject meas{{"slider", "MEAS"}, {"sample", "flat50"}};
    const std::vector<Case> cases = {
        {"plaque in the window at CAL", {}, 0, 0, 0.885},
        {"the plaque's hole at CAL", {}, -10.033, 8.2042, 0.005},
        {"housing", {}, -12, -8, 0.25},
        {"right strip", {}, 11.8, 0, 0.9},
        {"no hole at the measuring window at CAL", {}, 11.557, 7.62, 0.88},
        {"the sample at MEAS", meas, 0, 0, 0.505},
        {"the hole at the measuring window at MEAS", meas, 11.557, 7.62, 0.0},
        {"the sample inside the opening's frame", meas, -9.4, 8.2042, 0.505},
        {"the opening's dark frame beside where the CAL hole was", meas, -10.2, 8.2042, 0.005},
        {"the frame at the window's right side", meas, 10.2, 0, 0.005},
        {"the trap at MEAS", {{"slider", "MEAS"}}, 0, 0, 0.005},
        {"halfway the hole between", {{"slider", 0.5}}, 0.762, 7.912, 0.005},
        {"a 3 mm plate darkens beyond 3 mm",
         {{"slider", "MEAS"}, {"sample", "flat50"}, {"plate_mm", 3}},
         5,
         0,
         0.005},
        {"inside the 3 mm plate", {{"slider", "MEAS"}, {"sample", "flat50"}, {"plate_mm", 3}}, 1.5, 0, 0.505},
        {"the focus bar", {{"focus_bar", true}}, 0, 0, 0.005},
        {"beside the focus bar", {{"focus_bar", true}}, 4, 0, 0.885},
        {"a plaque holder shows no hole", {{"plaque_holder", true}}, -10.033, 8.2042, 0.505},
        {"the centre moved 1 mm right: the strip", QJsonObject{{"centre_mm", QJsonArray({1.0, 0.0})}}, -10.0,
         0, 0.9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(Relative(Inputs(Scene(c.scene)), c.x, c.y, -12, 0), c.reflectance / 0.9, 1e-3);
    }
    // The stripes move with the slider: a stripe edge at 13.65 mm when s = 0.65 / 21.59.
    const SimFrameInputs stripes = Inputs(Scene({{"slider", 0.65 / 21.59}}));
    EXPECT_NEAR(Relative(stripes, 13.4, 0, -12, 0, 3), 0.9 / 0.9, 1e-3);
    EXPECT_NEAR(Relative(stripes, 13.9, 0, -12, 0, 3), 0.05 / 0.9, 1e-3);
}

TEST(HeadScene, TheScaleKnobShowsTheWindowsTopEdge)
{
    const auto rows = [](double scale)
    {
        const SimFrameRenderer oracle(Inputs(Scene({{"scale", scale}})));
        std::vector<double> column;
        for (uint32_t y = 0; y < 60; y += 2)
            column.push_back(oracle.Expected(326, y));
        return column;
    };
    // At 92 sensor pixels per mm the window fills the image's height; at 82 its top edge
    // lies 10.922 mm above the axis: row 244 - 10.922 x 20.5.
    const std::vector<double> at92 = rows(92);
    EXPECT_NEAR(at92.front(), at92.back(), 1e-9);
    const std::vector<double> at82 = rows(82);
    const double edge = 244 - 10.922 * 82 / 4;
    for (size_t i = 0; i < at82.size(); ++i)
        EXPECT_EQ(at82[i] > at92.back() * 0.9, 2.0 * i > edge + 1) << "row " << 2 * i;
}

TEST(HeadScene, BlurSpreadsTheFocusBarsEdge)
{
    // The bar's edge at x = 2 mm; a green1 pixel just outside it takes the bar's share
    // Phi(-(x - 2) / blur) of a Gaussian blur: none when sharp.
    const uint32_t px = 384;
    const double x = (px - 326.0) / PX_PER_MM;
    const auto share = [px](double blur)
    {
        const double plaque = SimFrameRenderer(Inputs(Scene({}))).Expected(px, 244);
        const double bar = SimFrameRenderer(Inputs(Scene({{"focus_bar", true}}))).Expected(326, 244);
        const double blurred =
            SimFrameRenderer(Inputs(Scene({{"focus_bar", true}, {"blur_mm", blur}}))).Expected(px, 244);
        return (plaque - blurred) / (plaque - bar);
    };
    EXPECT_NEAR(share(0.0), 0.0, 1e-12);
    for (double blur : {0.3, 0.5, 1.0})
        EXPECT_NEAR(share(blur), 0.5 * std::erfc((x - 2) / (blur * std::sqrt(2.0))), 2e-3) << blur;
}

TEST(HeadScene, MultiColourSamplesSplitTheApertureByTheirShares)
{
    // Sampling the 12 mm aperture's disc, each region's area is its share.
    struct Case
    {
        const char* sample;
        std::vector<double> shares;
    };
    for (const Case& c :
         std::vector<Case>{{"two", {0.6, 0.4}}, {"three", {0.5, 0.3, 0.2}}, {"speck", {0.98, 0.02}}})
    {
        SCOPED_TRACE(c.sample);
        const std::shared_ptr<const SimScene> scene = Scene({{"slider", "MEAS"}, {"sample", c.sample}});
        const std::vector<SimTruthRegion> regions = scene->TruthRegions();
        ASSERT_EQ(regions.size(), c.shares.size());
        std::vector<double> area(regions.size());
        double inside = 0;
        for (double y = -6; y <= 6; y += 0.02)
            for (double x = -6; x <= 6; x += 0.02)
            {
                if (x * x + y * y > 36)
                    continue;
                inside += 1;
                const SimScene::Spectrum rho = scene->Reflectance(x, y);
                for (size_t r = 0; r < regions.size(); ++r)
                    if (std::abs(rho[5] - (regions[r].spectrum[10] + 0.005)) < 1e-12)
                        area[r] += 1;
            }
        for (size_t r = 0; r < regions.size(); ++r)
        {
            EXPECT_NEAR(regions[r].share, c.shares[r], 1e-12);
            EXPECT_NEAR(area[r] / inside, c.shares[r], 0.004) << regions[r].name.toStdString();
        }
    }
}

TEST(HeadScene, NoisyFramesLieWithinNoiseOfTheOracle)
{
    for (const QJsonObject& settings : {QJsonObject{}, QJsonObject{{"slider", "MEAS"}, {"sample", "two"}},
                                        QJsonObject{{"focus_bar", true}, {"blur_mm", 0.3}}})
    {
        SimFrameInputs in = Inputs(Scene(settings), 550);
        in.sensor.exposureS = 0.2;
        in.noise = true;
        in.seed = 99;
        std::vector<uint16_t> frame(static_cast<size_t>(W) * H);
        SimFrameRenderer renderer(in);
        renderer.Render(frame.data());
        // 20 x 20 boxes across the frame, one channel at a time.
        for (uint32_t top = 10; top + 20 < H; top += 96)
            for (uint32_t left = 10; left + 20 < W; left += 128)
                for (int c = 0; c < 4; ++c)
                {
                    double sum = 0;
                    double variance = 0;
                    int n = 0;
                    for (uint32_t y = top; y < top + 20; ++y)
                        for (uint32_t x = left; x < left + 20; ++x)
                            if (SimFrameRenderer::ChannelAt(x, y) == c)
                            {
                                const double expected = renderer.Expected(x, y);
                                sum += (frame[y * W + x] >> 4) - expected;
                                variance += renderer.NoiseVariance(expected, c) + 1.0 / 12;
                                ++n;
                            }
                    EXPECT_LT(std::abs(sum / n), 5 * std::sqrt(variance) / n)
                        << left << "," << top << " c" << c;
                }
    }
}

TEST(HeadScene, KnobsActOnTheLight)
{
    const std::shared_ptr<const SimScene> ramp = Scene({{"slider", "MEAS"}, {"sample", "ramp"}});
    const auto lit = [](const SimFrameInputs& in) { return At(SimFrameRenderer(in), 0, 0); };
    SimFrameInputs base = Inputs(ramp, 550);
    const double black = SimFrameRenderer::BLACK_BASE[0] + 2 * 41;
    const double background = lit(Inputs(ramp, 550, false));
    const double signal = lit(base) - background;

    SimFrameInputs drift = base;
    drift.knobs.lampDrift = -0.1;
    EXPECT_NEAR(lit(drift) - background, 0.9 * signal, 1e-6 * signal);

    // The ramp rises 0.8 over 300 nm: a filter 1.3 nm higher sees 0.8 x 1.3 / 300 more,
    // against the strip's flat 0.9.
    SimFrameInputs shifted = base;
    shifted.knobs.cwlOffsetNm = 1.3;
    const double at550 = 0.1 + 0.8 * 150 / 300 + 0.005;
    const auto againstStrip = [&](const SimFrameInputs& in)
    { return (lit(in) - background) / (At(SimFrameRenderer(in), -12, 0) - background); };
    EXPECT_NEAR(againstStrip(shifted) / againstStrip(base), (at550 + 0.8 * 1.3 / 300) / at550, 1e-6);

    // A dark filter passes nothing.
    SimFrameInputs dark = base;
    dark.knobs.darkFilterNm = 550;
    EXPECT_NEAR(lit(dark), background, 1e-9);

    SimFrameInputs ambient = Inputs(ramp, 550, false);
    ambient.knobs.ambientPerS = 2120;
    // Through a filter a tenth of the stray light; gain 1.
    EXPECT_NEAR(lit(ambient) - background, 0.05 * 0.1 * 2000, 1e-6);

    SimFrameInputs doubled = base;
    doubled.exposureScale = 2.0;
    EXPECT_NEAR(lit(doubled) - black, 2 * (lit(base) - black), 1e-6);

    // A wider band over a peak lowers the peak's value.
    const std::shared_ptr<const SimScene> peak = Scene({{"slider", "MEAS"}, {"sample", "peak530"}});
    SimFrameInputs narrow = Inputs(peak, 530);
    SimFrameInputs wide = narrow;
    wide.knobs.bandwidthNm = 30;
    const double peakBackground = lit(Inputs(peak, 530, false));
    EXPECT_LT((lit(wide) - peakBackground) / (At(SimFrameRenderer(wide), -12, 0) - peakBackground),
              (lit(narrow) - peakBackground) / (At(SimFrameRenderer(narrow), -12, 0) - peakBackground) -
                  0.02);

    // Crosstalk: the strips gain that share of the window's mean light (the ramp, flare included).
    SimFrameInputs cross = base;
    cross.knobs.crosstalk = 0.1;
    const double strip = At(SimFrameRenderer(base), -12, 0) - background;
    EXPECT_NEAR(At(SimFrameRenderer(cross), -12, 0) - background, strip * (0.9 + 0.1 * at550) / 0.9,
                0.002 * strip);

    // Each lamp alone lights the open slot (the home position), by its efficiency.
    std::vector<double> alone;
    for (size_t lamp = 0; lamp < 3; ++lamp)
    {
        SimFrameInputs one = Inputs(ramp, 0, false);
        one.white[lamp] = 0.3;
        alone.push_back(lit(one) - lit(Inputs(ramp, 0, false)));
    }
    EXPECT_GT(alone[0], 50);
    EXPECT_NEAR(alone[1] / alone[0], 0.96, 1e-3);
    EXPECT_NEAR(alone[2] / alone[0], 1.04, 1e-3);

    // The sample moved 3 mm: the two-colour boundary passes the point 1 mm left of it.
    const std::shared_ptr<const SimScene> two = Scene({{"slider", "MEAS"}, {"sample", "two"}});
    SimFrameInputs moved = Inputs(two, 450);
    const double unlit = At(SimFrameRenderer(Inputs(two, 450, false)), 2.5, 0, 2);
    const double before = At(SimFrameRenderer(moved), 2.5, 0, 2) - unlit;
    moved.sceneState.shiftXMm = 3;
    // TCS12 (0.30 at 450 nm) gives way to TCS09 (0.04).
    EXPECT_NEAR((At(SimFrameRenderer(moved), 2.5, 0, 2) - unlit) / before, (0.042 + 0.005) / (0.30 + 0.005),
                0.02);
}
