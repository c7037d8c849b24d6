// The region calibration on built grayscale images: the scale, the aperture
// radius and the window height of a 240-pixel window, what a failed check
// keeps, the side-sensor edges and the focus metric of the preview window.

#include "camera/CameraManager.h"
#include "drivers/CameraFixture.h"
#include "support/StatusOf.h"

#include <cmath>

namespace
{
constexpr uint32_t GW = 326, GH = 244;

// Housing 2000, a dark window of columns [43, 282] over all rows, and two
// lighter side-sensor strips of columns [10, 42] and [283, 315] on rows
// [top, bottom].
GrayscaleImage Head(int stripTop, int stripBottom)
{
    GrayscaleImage image;
    image.m_Width = GW;
    image.m_Height = GH;
    for (uint32_t y = 0; y < GH; ++y)
        for (uint32_t x = 0; x < GW; ++x)
        {
            uint16_t value = 2000;
            if (x >= 43 && x <= 282)
                value = 0;
            else if (x >= 10 && x <= 315 && int(y) >= stripTop && int(y) <= stripBottom)
                value = 8000;
            image.SetImageData(y * GW + x, value);
        }
    return image;
}

class CameraRegionCalibrationTest : public CameraFixture
{
protected:
    static CameraManager* Manager() { return CameraManager::Instance(); }
    static QRect Region(eCameraROI roi) { return Manager()->GetBorders(roi); }
};
} // namespace

TEST_F(CameraRegionCalibrationTest, AWindow240PixelsWideSetsTheScaleRadiusAndHeight)
{
    Manager()->CalibrateROI(Head(70, 170));
    // 240 / 20.9804 pixels per mm.
    EXPECT_NEAR(Manager()->GetPixelsPer_mm(), 11.4392, 5e-5);
    EXPECT_EQ(Manager()->GetSliderDetectionMethodMeas(), 1) << "both side sensors seen";
    // Left edge 42.5 (rounded away from zero), 240 wide; the strips' centres
    // (81 + 159) / 2 give the centre row 120 and round(249.88) = 250 rows
    // about it, from round(120 - 124.94).
    EXPECT_EQ(Region(eCameraROI_GrayscaleViewingWindow), QRect(43, -5, 240, 250));
    // Rows 1 mm (11.44 pixels) inside the strip's edges, the inner edge half a mm from the
    // window, the outer one the first housing pixel of the window's middle row.
    EXPECT_EQ(Region(eCameraROI_GrayscaleFOVSS_Left), QRect(QPoint(9, 81), QPoint(37, 159)));
    EXPECT_EQ(Region(eCameraROI_GrayscaleFOVSS_Right), QRect(QPoint(288, 81), QPoint(316, 159)));
    // The hole box of the calibration position: 0.889 mm about the window's middle.
    const QRect hole = Region(eCameraROI_GrayscaleCalPosHoleSize);
    EXPECT_EQ(hole.right() - hole.left(), 20) << "2 x round(0.889 x 11.4392)";
}

TEST_F(CameraRegionCalibrationTest, AFailedCheckStoresNothing)
{
    const double scale = Manager()->GetPixelsPer_mm();
    const QRect window = Region(eCameraROI_GrayscaleViewingWindow);
    const uint8_t method = Manager()->GetSliderDetectionMethodMeas();
    // Strips reaching the bottom: the centre row 177 leaves no room below for a 68-pixel radius.
    EXPECT_EQ(StatusOf([] { Manager()->CalibrateROI(Head(115, 240)); }), STATUS_CAM_CAL_ERROR);
    // No window at all.
    GrayscaleImage flat = Head(0, -1);
    for (uint32_t i = 0; i < GW * GH; ++i)
        flat.SetImageData(i, 2000);
    EXPECT_EQ(StatusOf([&] { Manager()->CalibrateROI(flat); }), STATUS_CAM_CAL_ERROR);
    EXPECT_EQ(Manager()->GetPixelsPer_mm(), scale);
    EXPECT_EQ(Region(eCameraROI_GrayscaleViewingWindow), window);
    EXPECT_EQ(Manager()->GetSliderDetectionMethodMeas(), method);
}

TEST_F(CameraRegionCalibrationTest, SideSensorEdgesFallBackToTheProfileEnds)
{
    GrayscaleImage image = Head(0, GH - 1);
    double left = -1, right = -1;
    // Inside the strips nothing lies below the threshold before the ends... but the window does.
    EXPECT_TRUE(CameraManager::GetFovssEdgesOnRow(image, 120, 20, 300, &left, &right));
    EXPECT_EQ(left, 9) << "the housing left of the strip";
    EXPECT_EQ(right, 316);
    // A uniform row never falls below the threshold: the ends.
    GrayscaleImage flat = Head(0, -1);
    for (uint32_t i = 0; i < GW * GH; ++i)
        flat.SetImageData(i, 2000);
    EXPECT_TRUE(CameraManager::GetFovssEdgesOnRow(flat, 120, 20, 300, &left, &right));
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, GW - 1);
}

TEST_F(CameraRegionCalibrationTest, FocusMetricIsRepeatableAndNeedsFiveRows)
{
    // A dark bar across a bright preview window; a blurred copy has softer edges.
    auto bar = [](double blur)
    {
        GrayscaleImage image = Head(0, -1);
        for (uint32_t y = 0; y < GH; ++y)
            for (uint32_t x = 0; x < GW; ++x)
            {
                const double d = std::fabs(double(x) - 163.0) - 23.0;
                const double dark =
                    blur == 0 ? (d <= 0 ? 1.0 : 0.0) : 0.5 * std::erfc(d / (blur * std::sqrt(2.0)));
                image.SetImageData(y * GW + x, static_cast<uint16_t>(std::lround(8000 - 7000 * dark)));
            }
        return image;
    };
    const QRect preview(160, 78, 328, 328);
    const GrayscaleImage sharp = bar(0.5);
    const double metric = CameraManager::MeasFocusMetric(sharp, preview);
    EXPECT_TRUE(std::isfinite(metric));
    EXPECT_EQ(CameraManager::MeasFocusMetric(sharp, preview), metric);
    EXPECT_LT(CameraManager::MeasFocusMetric(bar(4.0), preview), metric);
    EXPECT_TRUE(std::isnan(CameraManager::MeasFocusMetric(sharp, QRect(160, 78, 328, 8)))) << "4 gray rows";
}
