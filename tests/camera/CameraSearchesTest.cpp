// The camera calibrations' searches on hand-built frames, the line-profile
// helpers on tiny arrays, the learning's offset and brightness, and which
// calibration an operation mask runs.

#include "camera/CameraCalibrate.h"
#include "camera/CameraGainSearch.h"
#include "camera/CameraManager.h"
#include "camera/WheelLearning.h"
#include "support/StatusOf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
constexpr uint32_t W = 64, H = 48;

// A frame whose every cell holds the four given values.
CameraRawFrame UniformFrame(const std::array<uint16_t, NUM_PIXEL_COLOURS>& value)
{
    CameraRawFrame frame(W, H);
    frame.m_Width = W;
    frame.m_Height = H;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
        {
            // Green 1 red / blue green 2.
            const ePixel colour =
                (y % 2 == 0) ? (x % 2 == 0 ? eGreen1 : eRed) : (x % 2 == 0 ? eBlue : eGreen2);
            frame.SetImageData(y * W + x, value[colour]);
        }
    return frame;
}

// A sensor whose frames are built from its gains, offsets and the exposure by
// `level`; it counts the frames taken.
class BuiltSensor : public CameraGainSearch::Sensor
{
public:
    using Level = std::function<uint16_t(ePixel, uint16_t gain, uint16_t offset, double exposure)>;
    explicit BuiltSensor(Level level) : m_Level(std::move(level)) {}

    void SetGain(ePixel colour, uint16_t gain) override { m_Gain[colour] = gain; }
    void SetOffset(ePixel colour, uint16_t offset) override { m_Offset[colour] = offset; }
    PixelAverages TakeCentre(double exposure) override
    {
        ++m_Frames;
        std::array<uint16_t, NUM_PIXEL_COLOURS> value{};
        for (int c = 0; c < NUM_PIXEL_COLOURS; ++c)
            value[c] = m_Level(ePixel(c), m_Gain[c], m_Offset[c], exposure);
        return FindAveragePixelsCenter(UniformFrame(value));
    }

    BayerValues m_Gain{}, m_Offset{};
    int m_Frames = 0;

private:
    Level m_Level;
};

// Light per colour at unit gain factor (gain / 8), counts per ms.
BuiltSensor::Level Lit(std::array<double, NUM_PIXEL_COLOURS> perMs)
{
    return [perMs](ePixel c, uint16_t gain, uint16_t, double exposure)
    { return static_cast<uint16_t>(std::min(4095.0, 128 + gain / 8.0 * perMs[c] * exposure * 1000.0)); };
}
} // namespace

TEST(CameraGainSearch, OffsetsKeepTheNearestDarkLevelAndTheFirstOfATie)
{
    // Red's dark level is 120 at offset 15 and 136 at 16;
    // the others reach 128 exactly at offsets 10, 20 and 30.
    BuiltSensor sensor(
        [](ePixel c, uint16_t, uint16_t offset, double)
        {
            switch (c)
            {
            case eRed:
                return static_cast<uint16_t>(std::max(0, 120 + 16 * (offset - 15)));
            case eGreen1:
                return static_cast<uint16_t>(std::abs(128 - 6 * (offset - 10)));
            case eGreen2:
                return static_cast<uint16_t>(std::max(0, 128 + 5 * (offset - 20)));
            default:
                return static_cast<uint16_t>(std::max(0, 128 + 2 * (offset - 30)));
            }
        });
    const BayerValues best = CameraGainSearch::SearchOffsets(sensor);
    EXPECT_EQ(best[eRed], 15) << "120 and 136 lie equally far: the first stays";
    EXPECT_EQ(best[eGreen1], 10);
    EXPECT_EQ(best[eGreen2], 20);
    EXPECT_EQ(best[eBlue], 30);
    EXPECT_EQ(sensor.m_Frames, 70) << "offsets 0 to 69";
}

TEST(CameraGainSearch, TheExposureSearchNeedsAColourStrictlyInsideTheRange)
{
    struct Case
    {
        const char* name;
        uint16_t levelAt1ms; // every colour
        uint16_t perMs;      // growing by this per further ms
        int32_t capMs;
        double exposure; // 0: 0x5D
        int frames;
    } cases[] = {
        {"3050 lies on the range's edge: not found, so the next ms is taken", 3050, 50, 100, 0.002, 2},
        {"3051 lies inside", 3051, 50, 100, 0.001, 1},
        {"a cap of 1 tries only 1 ms", 100, 50, 1, 0.0, 1},
        {"the default cap tries 1 to 99 ms", 10, 10, 100, 0.0, 99},
        {"the first exposure in range lies past a cap of 5 ms", 100, 620, 5, 0.0, 5},
    };
    for (const Case& c : cases)
    {
        BuiltSensor sensor(
            [&c](ePixel, uint16_t, uint16_t, double t) {
                return static_cast<uint16_t>(
                    std::min(4095.0, c.levelAt1ms + c.perMs * (std::round(t * 1000) - 1)));
            });
        if (c.exposure == 0.0)
            EXPECT_EQ(StatusOf([&] { CameraGainSearch::DetermineMaxExposure(sensor, 3200, 150, c.capMs); }),
                      STATUS_CAM_EXPOSURE_ERROR)
                << c.name;
        else
            EXPECT_NEAR(CameraGainSearch::DetermineMaxExposure(sensor, 3200, 150, c.capMs), c.exposure, 1e-9)
                << c.name;
        EXPECT_EQ(sensor.m_Frames, c.frames) << c.name;
    }
}

TEST(CameraGainSearch, GainsRiseOnlyForColoursBelowTheRangeAndStopOnAnOvershoot)
{
    // 3050 at gain 10 counts as in range for the gain search.
    {
        BuiltSensor sensor([](ePixel, uint16_t, uint16_t, double) { return uint16_t(3050); });
        BayerValues gains{};
        EXPECT_TRUE(CameraGainSearch::IncreaseGains(sensor, 3200, 150, 0.01, &gains));
        EXPECT_EQ(gains, (BayerValues{10, 10, 10, 10}));
        EXPECT_EQ(sensor.m_Frames, 1);
    }
    // All below the range at gain 10 and 10 ms: each rises to the smallest gain that reaches it.
    {
        BuiltSensor sensor(Lit({100, 150, 150, 200}));
        BayerValues gains{};
        ASSERT_TRUE(CameraGainSearch::IncreaseGains(sensor, 3200, 150, 0.01, &gains));
        // The smallest gain whose level reaches 3050: 128 + g / 8 x 2400 >= 3050 gives 10 (ceil 9.74).
        for (int c = 0; c < NUM_PIXEL_COLOURS; ++c)
        {
            const double perGain = std::array<double, 4>{100, 150, 150, 200}[c] * 10 / 8.0;
            const uint16_t g = gains[c];
            EXPECT_GE(128 + g * perGain, 3050) << c;
            if (g > 10)
            {
                EXPECT_LT(128 + (g - 1) * perGain, 3050) << c;
            }
            EXPECT_LE(128 + g * perGain, 3350) << c;
        }
    }
    // Blue overshoots at gain 10: the search gives up at once.
    {
        BuiltSensor sensor(Lit({100, 100, 100, 4000}));
        BayerValues gains{};
        EXPECT_FALSE(CameraGainSearch::IncreaseGains(sensor, 3200, 150, 0.01, &gains));
        EXPECT_EQ(sensor.m_Frames, 1);
    }
    // Red never reaches: the exposure shrinks to 0 and the calibration fails with 0x5C.
    {
        BuiltSensor sensor(Lit({1, 300, 300, 300}));
        BayerValues gains{};
        EXPECT_EQ(StatusOf([&] { CameraGainSearch::FindGains(sensor, 3200, 150, 0.003, &gains); }),
                  STATUS_CAM_GAIN_ERROR);
    }
}

TEST(LineProfiles, DerivativeEdgesAndCentresOnTinyArrays)
{
    EXPECT_EQ(CameraManager::FindDerivativeOfImageLine({1, 5, 9, 20}), DoubleVector({0, 0, 0, 0}));
    EXPECT_EQ(CameraManager::FindDerivativeOfImageLine({1, 5, 9, 20, 40}), DoubleVector({0, 0, 39, 0, 0}));

    // A step of 100 gives a derivative plateau of 100: exactly the threshold is an edge.
    const DoubleVector step = {0, 0, 0, 0, 0, 100, 100, 100, 100, 100};
    double edge = -1;
    EXPECT_TRUE(CameraManager::FindGreatestEdge(step, &edge, true, 100.0));
    EXPECT_DOUBLE_EQ(edge, 4.5) << "between the last low and the first high entry";
    EXPECT_FALSE(CameraManager::FindGreatestEdge(step, &edge, true, 100.0001));
    EXPECT_FALSE(CameraManager::FindGreatestEdge(step, &edge, false, 50.0)) << "no falling edge";

    // A darker centre with only its right edge: -1, left 0, right found.
    const DoubleVector rightOnly = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 900, 900, 900, 900, 900, 900};
    double left = -5, right = -5;
    EXPECT_EQ(CameraManager::GetFineCenterPointOfArray(rightOnly, 5, false, &left, &right, 600.0), -1.0);
    EXPECT_EQ(left, 0.0);
    EXPECT_DOUBLE_EQ(right, 9.5);
    // Both edges of a dark well.
    DoubleVector well(22, 900.0);
    for (int i = 6; i < 16; ++i)
        well[i] = 0;
    EXPECT_DOUBLE_EQ(CameraManager::GetFineCenterPointOfArray(well, 11, false, &left, &right, 600.0), 10.5);
    EXPECT_DOUBLE_EQ(left, 5.5);
    EXPECT_DOUBLE_EQ(right, 15.5);
}

TEST(LineProfiles, LinesOfAnImageAndTheirAverage)
{
    GrayscaleImage image;
    image.m_Width = 3;
    image.m_Height = 4;
    for (uint16_t i = 0; i < 12; ++i)
        image.SetImageData(i, i);
    EXPECT_EQ(CameraManager::GetDesiredLineFromImage(image, 3, true), DoubleVector({9, 10, 11}));
    EXPECT_TRUE(CameraManager::GetDesiredLineFromImage(image, 4, true).isEmpty());
    EXPECT_EQ(CameraManager::GetDesiredLineFromImage(image, 2, false), DoubleVector({2, 5, 8, 11}));
    EXPECT_TRUE(CameraManager::GetDesiredLineFromImage(image, 3, false).isEmpty());
    // Rows 1 and 2 around 2: (3 + 6) / 2 ...
    EXPECT_EQ(CameraManager::AverageImageLines(image, 2, 2, true), DoubleVector({4.5, 5.5, 6.5}));
    // Reaching past the last row: the missing row adds nothing, nothing is read outside.
    EXPECT_EQ(CameraManager::AverageImageLines(image, 4, 2, true), DoubleVector({4.5, 5, 5.5}));
}

TEST(WheelLearning, APeakCentredOnEntry40GivesTheOffset65)
{
    DoubleVector scan(100, 3.0);
    for (int i = 30; i <= 50; ++i)
        scan[i] = 3.0 + 50.0 * (10 - std::abs(i - 40));
    EXPECT_EQ(WheelLearning::LearnedHomeOffset(scan), 65);
}

// A slot's plateau of `height` over a floor of 3, full within 20 entries of
// `centre` and gone from 40 on, plus `extra` at each entry.
DoubleVector SlotScan(double centre, double height, const std::function<double(int)>& extra = nullptr)
{
    DoubleVector scan(100, 3.0);
    for (int i = 0; i < scan.size(); ++i)
    {
        const double d = std::abs(i - centre);
        scan[i] += height * (d <= 20 ? 1.0 : d >= 40 ? 0.0 : (40 - d) / 20);
        if (extra)
            scan[i] += extra(i);
    }
    return scan;
}

TEST(WheelLearning, AScanWithoutOneWholeSymmetricPeakIsRefused)
{
    struct Case
    {
        const char* what;
        DoubleVector scan;
    } cases[] = {
        // Neither crossing inside the scan.
        {"flat", DoubleVector(100, 7.0)},
        {"peak on the first entry", SlotScan(-5, 0.7)},
        {"peak on the last entry", SlotScan(104, 0.7)},
        // The 0.3 crossing's flank lies past the scan's start.
        {"left flank cut", SlotScan(30, 0.7)},
        // The true slot whole at 33, and the next one's edge brighter at the end.
        {"neighbour brighter at the end",
         SlotScan(33, 0.7, [](int i) { return i >= 94 ? 0.15 * (i - 93) : 0.0; })},
        // A weak peak whose flanks noise shifts: centres 40, 43 and 40.
        {"centres disagree", SlotScan(40, 0.07, [](int i) { return i >= 58 && i <= 65 ? 0.04 : 0.0; })},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(StatusOf([&] { WheelLearning::LearnedHomeOffset(c.scan); }), STATUS_MOTOR_RETURN_HOME_ERROR)
            << c.what;
    }
    // The slot whole and clean near either end of the range: found.
    EXPECT_EQ(WheelLearning::LearnedHomeOffset(SlotScan(36, 0.7)), 36 + 25);
    EXPECT_EQ(WheelLearning::LearnedHomeOffset(SlotScan(63, 0.7)), 63 + 25);
}

TEST(WheelLearning, TheBrightnessSumsTheCentreCellsWithTheOuterPairHalved)
{
    // Green 1 100, red 10, blue 30, green 2 300: each cell 10 + 30 + (100 + 300) / 2.
    EXPECT_EQ(WheelLearning::ImageIntensity(UniformFrame({10, 100, 300, 30})), 240u);
    CameraRawFrame small(16, 16);
    small.m_Width = 16;
    small.m_Height = 16;
    EXPECT_EQ(StatusOf([&] { WheelLearning::ImageIntensity(small); }), STATUS_CAM_SIZING_ERROR);
}

TEST(CameraCalibrate, TheLowestKnownMaskBitRuns)
{
    struct Case
    {
        uint32_t mask;
        eCameraCalibration runs;
    } cases[] = {
        {0x01, eCameraCalibrationGains},       {0x03, eCameraCalibrationGains},
        {0x08000001, eCameraCalibrationGains}, {0x02, eCameraCalibrationROI},
        {0x06, eCameraCalibrationROI},         {0x04, eCameraCalibrationSliderCal},
        {0x08, eCameraCalibrationSliderMeas},  {0x18, eCameraCalibrationSliderMeas},
        {0x10, eCameraCalibrationFocusMetric}, {0x20, eCameraCalibrationNone},
        {0x08000000, eCameraCalibrationNone},  {0, eCameraCalibrationNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameraCalibrationOf(c.mask), c.runs) << std::hex << c.mask;
}
