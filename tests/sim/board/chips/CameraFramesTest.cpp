// Frames of the simulated camera against the world's truth: a full frame
// follows exposure, gain, lamp and slot as the noiseless oracle says; without
// noise every pixel is the oracle's; with it two frames differ.

#include "drivers/CameraFixture.h"
#include "drivers/FrameGrabber.h"
#include "image/ImageHelper.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// The count is kept beside the mean because the tolerance on a mean shrinks with the number of
// pixels averaged.
struct ChannelStats
{
    double mean = 0.0;
    uint64_t count = 0;
};

// Mean of one Bayer channel over a centred box of the frame.
ChannelStats Mean(const ZEL_Camera_Raw_Image& frame, int channel, uint32_t box)
{
    ChannelStats stats;
    // Division binds before the mask, so the origin is halved and then rounded down to even: a
    // width of 650 with a box of 200 gives 225, then 224. An even origin starts on a whole Bayer
    // cell, which gives each channel a quarter of an even-sized box. The box must not exceed the
    // frame, as the subtraction is unsigned.
    const uint32_t x0 = (frame.m_Width - box) / 2 & ~1u;
    const uint32_t y0 = (frame.m_Height - box) / 2 & ~1u;
    double sum = 0.0;
    for (uint32_t y = y0; y < y0 + box; ++y)
        for (uint32_t x = x0; x < x0 + box; ++x)
            if (SimFrameRenderer::ChannelAt(x, y) == channel)
            {
                sum += frame.GetImageData()[y * frame.m_Width + x];
                ++stats.count;
            }
    stats.mean = sum / static_cast<double>(stats.count);
    return stats;
}
} // namespace

class CameraFramesTest : public BinnedCameraFixture
{
protected:
    void SetUp() override
    {
        BinnedCameraFixture::SetUp();
        grabber.Init();
        // Borders equal to the image leave no filler in the buffer, which Take relies on when it
        // reads it as W by H.
        ASSERT_EQ(grabber.SetBorders(W, H), 0);
    }
    // One frame at exposure t, as the acquisition fills it.
    void Take(double t, ZEL_Camera_Raw_Image* frame)
    {
        double actual = 0.0;
        ASSERT_GE(camera.AcquireImage(t, &actual), 0);
        // The exposure the camera reports, not the one asked for, goes to the grabber in
        // microseconds (0.02 s is 20000) and to the frame in seconds.
        grabber.SetExposureUs(static_cast<int64_t>(actual * 1e6));
        void* buffer = nullptr;
        ASSERT_EQ(grabber.Grab(&buffer), 0);
        frame->SetRawImage(static_cast<const uint16_t*>(buffer), W, H, 0, 0, W, H, static_cast<float>(actual),
                           eFilterWheelOPEN, false);
    }
    // Returned by value, so it can be used after the lock is released. The tests ask for it right
    // after Take, before a lamp, slot or gain changes.
    SimFrameRenderer Oracle()
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        return Model().Oracle();
    }
    void Noise(bool on)
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        Model().SetNoise(on);
    }

    FrameGrabber grabber;
};

TEST_F(CameraFramesTest, AFullFrameFollowsExposureGainLampAndSlot)
{
    // The light's proportions, without the sensor's bent response.
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        ASSERT_EQ(Model().Apply(QJsonObject{{"linear_response", true}}), QString());
    }
    struct Case
    {
        const char* name;
        double t;
        uint16_t greenGain;
        double lamp1, lamp2;
        int slot;
    };
    // The order matters: the checks after the loop pick their cases by index into greens.
    const std::vector<Case> cases = {
        {"dark lamps, open", 0.02, 16, 0.0, 0.0, 0},  {"one lamp, open", 0.02, 16, 1.0, 0.0, 0},
        {"one lamp, longer", 0.04, 16, 1.0, 0.0, 0},  {"green gain doubled", 0.02, 32, 1.0, 0.0, 0},
        {"two lamps at half", 0.02, 16, 0.5, 0.5, 0}, {"550 nm slot", 0.02, 16, 1.0, 1.0, 550},
        {"opaque slot", 0.02, 16, 1.0, 1.0, -1},
    };
    ZEL_Camera_Raw_Image frame(W, H);
    std::vector<double> greens;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case sets both lamps, the slot and the gain, so nothing carries over from the case
        // before.
        LightLamp(1, c.lamp1);
        LightLamp(2, c.lamp2);
        SetSlot(c.slot);
        ASSERT_GE(camera.SetGreen1Gain(c.greenGain), 0);
        Take(c.t, &frame);
        ASSERT_EQ(frame.m_Width, W);
        ASSERT_EQ(frame.m_Height, H);
        const SimFrameRenderer oracle = Oracle();
        for (int channel = 0; channel < 4; ++channel)
        {
            const uint32_t box = 200;
            const ChannelStats stats = Mean(frame, channel, box);
            // The same origin as in Mean, so that the oracle averages exactly the pixels that were
            // measured.
            const uint32_t x0 = (W - box) / 2 & ~1u;
            const uint32_t y0 = (H - box) / 2 & ~1u;
            const double expected = oracle.ExpectedMean(x0, y0, box, box, channel);
            // The standard error of the mean: with 10000 pixels of a channel in the box it is a
            // hundredth of one pixel's deviation.
            const double sigma =
                std::sqrt(oracle.NoiseVariance(expected, channel) / static_cast<double>(stats.count));
            EXPECT_NEAR(stats.mean, expected, 5 * sigma + 0.01) << "channel " << channel;
        }
        greens.push_back(Mean(frame, 0, 200).mean);
    }
    // The truth moves as the physics says: more light, more signal.
    // Green1's black after the set-up's offset of 32.
    const double black = SimFrameRenderer::BLACK_BASE[0] + 2 * 32;
    EXPECT_GT(greens[1], greens[0] + 100);
    // Only the signal above black doubles. With a black of 100 and a level of 500, twice the
    // exposure gives 900, not 1000.
    EXPECT_NEAR(greens[2] - black, 2 * (greens[1] - black), 0.01 * (greens[1] - black));
    EXPECT_NEAR(greens[3] - black, 2 * (greens[1] - black), 0.01 * (greens[1] - black));
    // Both cases have the same lamps, exposure and gain, so only the slot can make the difference.
    EXPECT_LT(greens[6], greens[5]);
}

TEST_F(CameraFramesTest, WithoutNoiseEveryPixelIsTheOracleAndWithItTwoFramesDiffer)
{
    LightLamp(1, 0.8);
    ZEL_Camera_Raw_Image first(W, H);
    ZEL_Camera_Raw_Image second(W, H);
    Take(0.02, &first);
    Take(0.02, &second);
    EXPECT_NE(std::memcmp(first.GetImageData(), second.GetImageData(), W * H * 2), 0);

    Noise(false);
    Take(0.02, &first);
    const SimFrameRenderer oracle = Oracle();
    uint32_t wrong = 0;
    // Every mismatch is counted, but only the first three are reported, so a wholly wrong frame
    // does not flood the log.
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            if (first.GetImageData()[y * W + x] != std::lround(oracle.Expected(x, y)) && ++wrong < 4)
                ADD_FAILURE() << "pixel " << x << "," << y;
    EXPECT_EQ(wrong, 0u);
    Take(0.02, &second);
    EXPECT_EQ(std::memcmp(first.GetImageData(), second.GetImageData(), W * H * 2), 0);

    // A frame file of it round-trips byte for byte.
    QByteArray file;
    // Comparing the two files rather than the pixels also covers whatever else the format stores
    // about the frame.
    CreateManagedSingleFrame(first, file);
    ZEL_Camera_Raw_Image back(W, H);
    InjectManagedFrameFromFile(file, 0, back);
    QByteArray again;
    CreateManagedSingleFrame(back, again);
    EXPECT_EQ(again, file);
}

// The noise of each band of rows continues the one sequence of the frame:
// a noisy frame is the same however many bands render it.
TEST_F(CameraFramesTest, ANoisyFrameIsTheSameInOneBandOrInMany)
{
    LightLamp(1, 0.8);
    SimFrameInputs inputs;
    {
        // The inputs are copied under the lock; rendering then works on the copy alone.
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        inputs = Model().Inputs();
    }
    inputs.noise = true;
    // A fixed seed makes the renders comparable, since they differ in nothing but the number of
    // bands.
    inputs.seed = 0x1234567890ABCDEFull;
    const SimFrameRenderer renderer(inputs);
    const size_t pixels = static_cast<size_t>(inputs.formatWidth) * inputs.formatHeight;
    // Two empty frames would compare equal and prove nothing.
    ASSERT_GT(pixels, 0u);
    std::vector<uint16_t> single(pixels), banded(pixels);
    renderer.Render(single.data(), 1);
    for (uint32_t bands : {2u, 3u, 4u, 7u})
    {
        // Cleared each time, so rows a band failed to write cannot pass on the previous round's
        // pixels.
        std::fill(banded.begin(), banded.end(), 0);
        renderer.Render(banded.data(), bands);
        EXPECT_TRUE(single == banded) << bands << " bands";
    }
}

TEST_F(CameraFramesTest, TheImageSitsTopLeftInALargerFormat)
{
    Noise(false);
    // Replaces the borders from SetUp: rows are now W + 8 pixels long, with eight of filler on the
    // right and four filler rows below.
    ASSERT_EQ(grabber.SetBorders(W + 8, H + 4), 0);
    double actual = 0.0;
    ASSERT_GE(camera.AcquireImage(0.01, &actual), 0);
    void* buffer = nullptr;
    ASSERT_EQ(grabber.Grab(&buffer), 0);
    const auto* pixels = static_cast<const uint16_t*>(buffer);
    EXPECT_EQ(pixels[W - 1] & 0x000F, 0);
    // The first pixel right of the image in row 0; filler is the full twelve-bit value 4095
    // shifted up by four.
    EXPECT_EQ(pixels[W], 0xFFF0);
    // The first pixel of row H, just below the image, found with the format's row length rather
    // than the image's.
    EXPECT_EQ(pixels[static_cast<size_t>(H) * (W + 8)], 0xFFF0);
}
