// The slider decision by detection method on built frames: which tests run
// for each pair of method codes, the measuring position winning over the
// calibration position, a missing circle ending method 2 before its PSNR, and
// the statuses of a missing reference and of one of another size.

#include "camera/SliderManager.h"
#include "base/FileNames.h"
#include "base/ParamManager.h"
#include "camera/CameraManager.h"
#include "drivers/CameraFixture.h"
#include "support/StatusOf.h"

#include <QDir>

#include <cmath>
#include <random>

namespace
{
constexpr uint32_t W = 652, H = 488;

// Seeded texture (no circles, no side-sensor strips); `inverted` mirrors
// every value, so the two differ everywhere.
CameraRawFrame Texture(bool inverted, uint32_t w = W, uint32_t h = H)
{
    CameraRawFrame frame(w, h);
    frame.m_Width = w;
    frame.m_Height = h;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(500, 3500);
    for (uint32_t i = 0; i < w * h; ++i)
    {
        const int v = value(random);
        frame.SetImageData(i, static_cast<uint16_t>(inverted ? 4000 - v : v));
    }
    return frame;
}

// A head as the region calibration's tests build it: housing, a dark window
// of columns [43, 282] and two lighter side-sensor strips on rows [top,
// bottom], plus an optional lighter plaque and a dark hole of radius 10 about
// (hx, hy) in it; as a raw
// frame whose four Bayer values sum to the grayscale value.
constexpr uint32_t GW = W / 2, GH = H / 2;
uint16_t HeadValue(uint32_t x, uint32_t y, int stripTop, int stripBottom)
{
    if (x >= 43 && x <= 282)
        return 0;
    if (x >= 10 && x <= 315 && int(y) >= stripTop && int(y) <= stripBottom)
        return 8000;
    return 2000;
}
GrayscaleImage HeadImage(int stripTop, int stripBottom)
{
    GrayscaleImage image;
    image.m_Width = GW;
    image.m_Height = GH;
    for (uint32_t y = 0; y < GH; ++y)
        for (uint32_t x = 0; x < GW; ++x)
            image.SetImageData(y * GW + x, HeadValue(x, y, stripTop, stripBottom));
    return image;
}
CameraRawFrame HeadFrame(int stripTop, int stripBottom, double hx = -100, double hy = -100,
                         QRect plaque = QRect())
{
    CameraRawFrame frame(W, H);
    frame.m_Width = W;
    frame.m_Height = H;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
        {
            const uint32_t gx = x / 2, gy = y / 2;
            const bool hole = std::hypot(gx - hx, gy - hy) <= 10.0;
            const uint16_t gray =
                plaque.contains(int(gx), int(gy)) ? 6000 : HeadValue(gx, gy, stripTop, stripBottom);
            // r + (g1 + g2) / 2 + b: a third of the gray value each.
            frame.SetImageData(y * W + x, hole ? 0 : gray / 3);
        }
    return frame;
}

class SliderManagerTest : public CameraFixture
{
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        CameraManager* camera = CameraManager::Instance();
        camera->SetBorders(eCameraROI_GrayscaleFOVSS_Left, QRect(QPoint(9, 81), QPoint(37, 159)));
        camera->SetBorders(eCameraROI_GrayscaleFOVSS_Right, QRect(QPoint(288, 81), QPoint(316, 159)));
        camera->SetBorders(eCameraROI_GrayscaleCalPosWindow, QRect(QPoint(30, 190), QPoint(70, 230)));
        camera->SetBorders(eCameraROI_GrayscaleMeasPosWindow, QRect(QPoint(280, 185), QPoint(320, 225)));
    }
    static SliderManager* Slider() { return SliderManager::Instance(); }
    static void Methods(uint8_t cal, uint8_t meas)
    {
        CameraManager::Instance()->SetSliderDetectionMethodCal(cal);
        CameraManager::Instance()->SetSliderDetectionMethodMeas(meas);
    }
    // Each reference the frame itself, its inverse, or none.
    enum Reference
    {
        Same,
        Other,
        None
    };
    static void References(Reference cal, Reference meas)
    {
        auto image = [](Reference r)
        { return r == None ? cv::Mat() : SliderManager::ConvertRawFrameToMat(Texture(r == Other)); };
        Slider()->SetCalPositionImage(image(cal));
        Slider()->SetMeasPositionImage(image(meas));
    }
};
} // namespace

TEST_F(SliderManagerTest, MethodTable)
{
    const CameraRawFrame frame = Texture(false);
    const struct
    {
        uint8_t calMethod, measMethod;
        Reference cal, meas;
        eSliderPosition expected;
        const char* why;
    } rows[] = {
        {0, 0, Same, Same, eSliderPositionMeas, "the measuring test first"},
        {0, 0, None, Same, eSliderPositionMeas, "the calibration test is not run"},
        {0, 0, Same, Other, eSliderPositionCal, "PSNR at the calibration position"},
        {0, 0, Other, Other, eSliderPositionOther, "neither"},
        {1, 0, Same, Other, eSliderPositionOther, "circle only: no hole in the frame"},
        {2, 0, None, Other, eSliderPositionOther, "no circle: the PSNR is not computed"},
        {3, 0, Same, Other, eSliderPositionOther, "an unknown code is never in position"},
        {0, 1, Same, Same, eSliderPositionCal, "edges: no side-sensor strips in the frame"},
        {0, 2, Same, Same, eSliderPositionMeas, "code 2 at the measuring position is PSNR"},
        {0, 9, Same, Same, eSliderPositionMeas, "any other code is PSNR"},
    };
    for (const auto& row : rows)
    {
        Methods(row.calMethod, row.measMethod);
        References(row.cal, row.meas);
        eSliderPosition position = eSliderPositionOther;
        EXPECT_EQ(StatusOf([&] { position = Slider()->DetermineSliderPosition(frame); }), STATUS_OK)
            << row.why;
        EXPECT_EQ(position, row.expected) << row.why;
    }
    Methods(0, 0);
}

TEST_F(SliderManagerTest, ComparisonValuesAndTheirStatuses)
{
    Methods(0, 0);
    const CameraRawFrame frame = Texture(false);
    References(Same, Other);
    // A frame without noise is its own reference: the limit, never 0.
    EXPECT_DOUBLE_EQ(Slider()->GetCalPSNR(frame), PSNR_LIMIT_DB);
    EXPECT_LT(Slider()->GetMeasPSNR(frame), 20.0);

    References(Same, None);
    EXPECT_EQ(StatusOf([&] { Slider()->DetermineSliderPosition(frame); }), STATUS_BAD_CAMERA_FRAME)
        << "a missing measuring reference fails every decision";
    References(None, Same);
    EXPECT_EQ(StatusOf([&] { Slider()->GetCalPSNR(frame); }), STATUS_BAD_CAMERA_FRAME);

    // Half the size: refused before the images are compared.
    References(Same, Same);
    const CameraRawFrame small = Texture(false, W / 2, H / 2);
    EXPECT_EQ(StatusOf([&] { Slider()->GetCalPSNR(small); }), STATUS_CPP_EXCEPTION);
    EXPECT_EQ(StatusOf([&] { Slider()->DetermineSliderPosition(small); }), STATUS_CPP_EXCEPTION);
}

TEST_F(SliderManagerTest, ThresholdsPersistAndReferencesComeFromTheFactoryFrames)
{
    Slider()->SetCalPositionThreshold(40.0);
    Slider()->SetMeasPositionThreshold(36.25);
    // The factory frames the calibrations write.
    QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
    SaveManagedSingleFrame(Texture(false), FileNames::PathInVolume(fvFACTORY, "calwhiteopenrawframe.bin"));
    SaveManagedSingleFrame(Texture(true), FileNames::PathInVolume(fvFACTORY, "cameracalroi.bin"));
    Slider()->SetAllToDefaults();
    EXPECT_EQ(Slider()->GetCalPositionThreshold(), 45.0);
    Slider()->Load();
    EXPECT_EQ(Slider()->GetCalPositionThreshold(), 40.0);
    EXPECT_EQ(Slider()->GetMeasPositionThreshold(), 36.25);
    EXPECT_DOUBLE_EQ(Slider()->GetCalPSNR(Texture(false)), PSNR_LIMIT_DB);
    EXPECT_DOUBLE_EQ(Slider()->GetMeasPSNR(Texture(true)), PSNR_LIMIT_DB);
}

// The regions of a region calibration on the head; then the side-sensor edges
// and the hole as found in frames with the strips or the hole moved.
TEST_F(SliderManagerTest, EdgesAndHoleAgainstTheCalibratedRegions)
{
    CameraManager* camera = CameraManager::Instance();
    camera->CalibrateROI(HeadImage(70, 170));
    ASSERT_EQ(camera->GetSliderDetectionMethodMeas(), 1);
    ParamManager* params = ParamManager::Instance();
    // The strips' top 15 rows lower: both areas' top edges out of tolerance.
    const struct
    {
        int top, bottom;
        int need;
        bool inPosition;
    } edges[] = {
        {70, 170, 3, true}, {76, 176, 3, true}, {85, 170, 3, false},
        {85, 170, 2, true}, {70, 155, 2, true}, {85, 155, 2, false},
    };
    for (const auto& row : edges)
    {
        params->SetInt(QStringLiteral("SLIDERDETECTIONEDGECOUNTTHRESHOLD"), row.need);
        EXPECT_EQ(Slider()->DetermineIfSliderIsInPositionMeasHSlider(HeadFrame(row.top, row.bottom)),
                  row.inPosition)
            << "strips " << row.top << " to " << row.bottom << ", " << row.need << " edges needed";
    }
    params->SetInt(QStringLiteral("SLIDERDETECTIONEDGECOUNTTHRESHOLD"), 3);

    const QRect hole = camera->GetBorders(eCameraROI_GrayscaleCalPosHoleSize);
    const double hx = (hole.left() + hole.right()) / 2, hy = (hole.top() + hole.bottom()) / 2;
    // The plaque seen through the calibration-position window.
    const QRect plaque = camera->GetBorders(eCameraROI_GrayscaleCalPosWindow);
    const struct
    {
        double dx, dy;
        bool inPosition;
    } holes[] = {{0, 0, true}, {3, -3, true}, {15, 0, false}, {0, -15, false}};
    for (const auto& row : holes)
        EXPECT_EQ(Slider()->DetermineIfSliderIsInPositionCalCircle(
                      HeadFrame(70, 170, hx + row.dx, hy + row.dy, plaque)),
                  row.inPosition)
            << "hole moved " << row.dx << ", " << row.dy;
    EXPECT_FALSE(Slider()->DetermineIfSliderIsInPositionCalCircle(HeadFrame(70, 170, -100, -100, plaque)))
        << "no hole";
}
