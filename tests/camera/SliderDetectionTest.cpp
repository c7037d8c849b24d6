// The detector on synthetic frames: the circles and contours it finds are
// compared with the disc the test drew.

#include "camera/SliderDetection.h"
#include "support/StatusOf.h"
#include "support/TempRoot.h"

#include <QFile>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

namespace
{
// The disc spans columns 40 to 100 and rows 28 to 88, so it lies wholly inside the frame with
// background on every side. The tests below hard-code limits that fit these numbers, such as the
// radius range 20 to 40 around R.
constexpr int W = 160;
constexpr int H = 120;
constexpr int CX = 70;
constexpr int CY = 58;
constexpr int R = 30;

bool InDisc(int x, int y)
{
    // The rim counts as inside: (100, 58) gives 900 <= 900, while (101, 58) gives 961. The disc is
    // therefore symmetric about (CX, CY), and its centre can be compared with them directly.
    return (x - CX) * (x - CX) + (y - CY) * (y - CY) <= R * R;
}

// A raw frame, every Bayer pixel of a cell alike: a bright disc on a dark field.
CameraRawFrame DiscFrame(bool withDisc = true)
{
    CameraRawFrame frame(W, H);
    frame.m_Width = W;
    frame.m_Height = H;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            frame.SetImageData(y * W + x, withDisc && InDisc(x, y) ? 3600 : 400);
    return frame;
}

GrayscaleImage DiscGray()
{
    GrayscaleImage image;
    image.m_Width = W;
    image.m_Height = H;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            image.SetImageData(y * W + x, InDisc(x, y) ? 3600 : 400);
    return image;
}

// Reads the source the loads leave behind.
class Probe : public SliderDetection
{
public:
    // Returns a reference, so each call shows the source as the latest load left it.
    const cv::Mat& Source() const { return m_MatSourceImage; }
};

std::vector<cv::Point> Square(int cx, int cy, int half)
{
    // The corners run in order round the outline, as a contour's points must for its moments to
    // give the area.
    return {{cx - half, cy - half}, {cx + half, cy - half}, {cx + half, cy + half}, {cx - half, cy + half}};
}
} // namespace

TEST(SliderDetection, CirclesOfAGrayscaleSourceMatchTheDrawnDisc)
{
    SliderDetection detector;
    detector.LoadImage(DiscGray());
    HoughCircle params; // blur keeps its default aperture of 5
    params.dp = 2.0;
    // One disc should give one circle: a second centre closer than 50 pixels to a stronger one is
    // suppressed.
    params.minDistance = 50.0;
    params.param1 = 100.0;
    params.param2 = 30.0;
    params.minRadius = 20;
    params.maxRadius = 40;
    detector.SetHoughCircleParams(params);
    const std::vector<cv::Vec3f> circles = detector.GetDetectedCircles();
    ASSERT_EQ(circles.size(), 1u);
    EXPECT_NEAR(circles[0][0], CX, 1.5);
    EXPECT_NEAR(circles[0][1], CY, 1.5);
    EXPECT_NEAR(circles[0][2], R, 1.5);
    // A colour source is not searched for circles.
    detector.LoadImage(DiscFrame());
    // The failure arrives as OpenCV's own exception, not as a STATUS_T or an empty list.
    EXPECT_THROW(detector.GetDetectedCircles(), cv::Exception);
}

TEST(SliderDetection, ContoursOfARawFrameCentreOnTheDrawnDisc)
{
    SliderDetection detector;
    detector.LoadImage(DiscFrame());
    const auto contours = detector.GetDetectedContours();
    // Stops here if nothing was found, because the average centre below throws without contours.
    ASSERT_FALSE(contours.empty());
    const cv::Point2f centre = detector.GetAverageCenterOfFromContours();
    EXPECT_NEAR(centre.x, CX, 1.0);
    EXPECT_NEAR(centre.y, CY, 1.0);
    float radius = -1.0f;
    cv::Point2f enclosing;
    detector.GetMinimumEnclosingCircle(&radius, &enclosing);
    EXPECT_NEAR(enclosing.x, CX, 1.5);
    EXPECT_NEAR(enclosing.y, CY, 1.5);
    EXPECT_NEAR(radius, R, 2.0);
    EXPECT_FLOAT_EQ(detector.GetMinimumEnclosingCircleRadius(), radius);

    // Cut to the disc's right half: the contours move with the cut.
    detector.LoadImage(DiscFrame(), QRect(QPoint(CX - 40, 0), QPoint(W - 1, H - 1)));
    // The cut starts at column 70 - 40 = 30 and still holds the whole disc, so its centre moves to
    // 70 - 30 = 40.
    EXPECT_NEAR(detector.GetAverageCenterOfFromContours().x, 40, 1.0);
}

TEST(SliderDetection, WithoutContoursNoCircleAndNoCentre)
{
    SliderDetection detector;
    detector.LoadImage(DiscFrame(false));
    // Starting at -1 shows that the call really writes zeros when there is no contour, whereas the
    // average centre throws.
    float radius = -1.0f;
    cv::Point2f centre(-1.0f, -1.0f);
    detector.GetMinimumEnclosingCircle(&radius, &centre);
    EXPECT_EQ(radius, 0.0f);
    EXPECT_EQ(centre, cv::Point2f(0.0f, 0.0f));
    EXPECT_EQ(StatusOf([&] { detector.GetAverageCenterOfFromContours(); }), STATUS_CAM_CONTRAST_ERROR);
}

TEST(SliderDetection, CentresOfMassAndTheirMean)
{
    const std::vector<std::vector<cv::Point>> contours = {Square(10, 10, 4), Square(20, 30, 6)};
    const std::vector<cv::Point2f> centres = SliderDetection::GetCenterOfMassesFromContours(contours);
    ASSERT_EQ(centres.size(), 2u);
    EXPECT_EQ(centres[0], cv::Point2f(10.0f, 10.0f));
    EXPECT_EQ(centres[1], cv::Point2f(20.0f, 30.0f));
    // Each contour weighs the same whatever its area: (10 + 20) / 2 = 15 and (10 + 30) / 2 = 20.
    // Weighting by the areas 64 and 144 would give about 16.9 for x.
    EXPECT_EQ(SliderDetection::GetAverageCenterOfMassFromContours(contours), cv::Point2f(15.0f, 20.0f));
    // The area is that of the polygon through the corner points, 12 * 12 = 144, not the 13 * 13
    // pixels it covers.
    EXPECT_DOUBLE_EQ(SliderDetection::GetMomentFromContours(contours)[1].m00, 144.0);
}

TEST(SliderDetection, LoadingFiles)
{
    const QString png = TempRoot::Path() + QStringLiteral("/disc.png");
    cv::Mat picture(H, W, CV_8UC3, cv::Scalar::all(30));
    ASSERT_TRUE(cv::imwrite(png.toStdString(), picture));
    const QString text = TempRoot::Path() + QStringLiteral("/notes.txt");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    const QString missing = TempRoot::Path() + QStringLiteral("/missing.png");

    Probe probe;
    EXPECT_TRUE(probe.LoadImage(png));
    EXPECT_EQ(probe.Source().size(), cv::Size(W, H));
    EXPECT_FALSE(probe.LoadImage(missing));
    EXPECT_EQ(probe.Source().size(), cv::Size(W, H)); // kept
    EXPECT_TRUE(probe.LoadImage(png, QRect(QPoint(10, 20), QPoint(49, 39))));
    // Both corners of the QRect belong to it: 49 - 10 + 1 = 40 columns and 39 - 20 + 1 = 20 rows.
    EXPECT_EQ(probe.Source().size(), cv::Size(40, 20));
    EXPECT_FALSE(probe.LoadImage(text, QRect(QPoint(0, 0), QPoint(9, 9))));
    // Without a region, a file that exists but is no picture still reports success and leaves the
    // source empty, unlike the missing file, which keeps the previous one.
    EXPECT_TRUE(probe.LoadImage(text));
    EXPECT_TRUE(probe.Source().empty());

    SliderDetection fromPath(png);
    // The picture is one flat grey, so this also covers a search with no edge to find.
    EXPECT_NO_THROW(fromPath.GetDetectedContours());
}
