// Frames into matrices, the cuts and comparisons of the slider recognition,
// checked against images whose content the test drew itself.

#include "image/OpenCV_Helper.h"
#include "support/StatusOf.h"
#include "support/TempRoot.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A w x h raw frame whose Bayer cells hold G1 (even row, even column), R, B, G2.
CameraRawFrame BayerFrame(uint32_t w, uint32_t h, uint16_t g1, uint16_t r, uint16_t b, uint16_t g2)
{
    // The buffer is sized by the constructor, and the two fields are what the conversion later
    // reads, so both must agree.
    CameraRawFrame frame(w, h);
    frame.m_Width = w;
    frame.m_Height = h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            const bool evenRow = y % 2 == 0;
            const bool evenCol = x % 2 == 0;
            frame.SetImageData(y * w + x, evenRow ? (evenCol ? g1 : r) : (evenCol ? b : g2));
        }
    return frame;
}

// All three channels get the same value, so the image is grey and one number describes each pixel.
cv::Mat Uniform(int rows, int cols, uint8_t value)
{
    return cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(value));
}
} // namespace

// Each case fills the whole mosaic with one value per colour, so interpolation between like cells
// gives back that value and an interior pixel can be compared exactly.
TEST(ConvertToMat, RawFrameScalesTwelveBitsAndDebayersWithTheMosaicsColours)
{
    struct Case
    {
        const char* name;
        uint16_t g1, r, b, g2;
        cv::Vec3b bgr; // an interior pixel
    };
    // Twelve bits go to eight by dividing by 16: 4000 gives 250 and 1600 gives 100. 4095 / 16 is
    // 255.9, which must stop at 255 and not wrap to 0. The expected triples are in blue, green,
    // red order.
    const Case cases[] = {
        {"all 4095 saturates at 255", 4095, 4095, 4095, 4095, {255, 255, 255}},
        {"zeros stay zero", 0, 0, 0, 0, {0, 0, 0}},
        {"1600 is 100", 1600, 1600, 1600, 1600, {100, 100, 100}},
        {"red cells only", 0, 4000, 0, 0, {0, 0, 250}},
        {"blue cells only", 0, 0, 4000, 0, {250, 0, 0}},
        {"green cells only", 4000, 0, 0, 4000, {0, 250, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CameraRawFrame frame = BayerFrame(16, 12, c.g1, c.r, c.b, c.g2);
        const cv::Mat colour = ConvertToMat(frame);
        ASSERT_EQ(colour.type(), CV_8UC3);
        ASSERT_EQ(colour.rows, 12);
        ASSERT_EQ(colour.cols, 16);
        // Two pixels on each side are left out, because interpolation at the border lacks part of
        // its neighbours.
        for (int y = 2; y < 10; ++y)
            for (int x = 2; x < 14; ++x)
                ASSERT_EQ(colour.at<cv::Vec3b>(y, x), c.bgr) << x << "," << y;
        // The frame is read, never written.
        EXPECT_EQ(frame.GetImageData()[1], c.r);
    }
}

TEST(ConvertToMat, SizeBeyondTheBufferIsRefused)
{
    // The buffer holds 64 pixels, while 8 x 9 claims 72, so a conversion that trusted the fields
    // would read 8 pixels past the end.
    CameraRawFrame frame(8, 8);
    frame.m_Width = 8;
    frame.m_Height = 9;
    EXPECT_EQ(StatusOf([&] { ConvertToMat(frame); }), STATUS_BAD_CAMERA_FRAME);
}

TEST(ConvertToMat, GrayscaleImageIsOneEightBitChannel)
{
    GrayscaleImage image;
    image.m_Width = 6;
    image.m_Height = 4;
    // Steps of 160 become steps of 10 after the division by 16. The last pixel is 23 * 160 = 3680,
    // giving 230, so no value reaches the limit of 255.
    for (uint32_t i = 0; i < 24; ++i)
        image.SetImageData(i, static_cast<uint16_t>(i * 160));
    const cv::Mat m = ConvertToMat(image);
    ASSERT_EQ(m.type(), CV_8UC1);
    ASSERT_EQ(m.rows, 4);
    ASSERT_EQ(m.cols, 6);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(m.at<uint8_t>(i / 6, i % 6), i * 10);
}

// QRect built from two points includes both corners, so the last valid corner of a 640 x 480 image
// is (639, 479). Each edge is limited on its own; the rectangle is not shifted to keep its size.
TEST(CapImageROI, EdgesPulledInsideOnly)
{
    struct Case
    {
        QRect in;
        QRect out;
    };
    const Case cases[] = {
        {QRect(QPoint(-5, -5), QPoint(1000, 1000)), QRect(QPoint(0, 0), QPoint(639, 479))},
        {QRect(QPoint(10, 20), QPoint(30, 40)), QRect(QPoint(10, 20), QPoint(30, 40))},
        {QRect(QPoint(600, 400), QPoint(640, 480)), QRect(QPoint(600, 400), QPoint(639, 479))},
        {QRect(QPoint(0, 0), QPoint(639, 479)), QRect(QPoint(0, 0), QPoint(639, 479))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CapImageROI(640, 480, c.in), c.out) << c.in.left() << "," << c.in.top();
}

TEST(CropMat, ViewOfTheClampedRectangle)
{
    cv::Mat image(48, 64, CV_8UC3);
    cv::randu(image, 0, 255);
    // The right edge 70 is pulled to 63 and the top -3 to 0, which leaves columns 50 to 63 and
    // rows 0 to 9: 14 x 10.
    const cv::Mat crop = CropMat(image, QRect(QPoint(50, -3), QPoint(70, 9)));
    ASSERT_EQ(crop.cols, 14);
    ASSERT_EQ(crop.rows, 10);
    EXPECT_EQ(crop.data, image.ptr(0, 50)); // shares the pixels
    // Columns 70 to 80 share no pixel with an image 64 wide, so nothing is left after clamping and
    // the call throws instead of returning an empty view.
    EXPECT_THROW(CropMat(image, QRect(QPoint(70, 0), QPoint(80, 5))), cv::Exception);
}

TEST(IgnoreRegionOfMat, ZeroesOnlyTheClampedRectangleOfACopy)
{
    struct Case
    {
        const char* name;
        QRect rect;
        // cv::Rect takes a corner and a size, whereas QRect above is given by two included
        // corners: (2, 3) to (4, 5) is therefore 3 x 3.
        cv::Rect zeroed;
    };
    // The image is 20 wide and 10 high, so (15, 8) to (30, 30) keeps columns 15 to 19 and rows 8
    // to 9. The empty cv::Rect contains no point, so that case expects an unchanged copy.
    const Case cases[] = {
        {"covering", QRect(QPoint(-1, -1), QPoint(40, 40)), cv::Rect(0, 0, 20, 10)},
        {"reaching beyond", QRect(QPoint(15, 8), QPoint(30, 30)), cv::Rect(15, 8, 5, 2)},
        {"inside, edges included", QRect(QPoint(2, 3), QPoint(4, 5)), cv::Rect(2, 3, 3, 3)},
        {"wholly outside", QRect(QPoint(25, 0), QPoint(30, 5)), cv::Rect()},
    };
    const cv::Mat image = Uniform(10, 20, 77);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const cv::Mat out = IgnoreRegionOfMat(image, c.rect);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(out.at<cv::Vec3b>(y, x)[1], c.zeroed.contains(cv::Point(x, y)) ? 0 : 77)
                    << x << "," << y;
        // Row 4, column 3 lies inside the zeroed area of two of the cases, so a function that
        // wrote into its input would show here.
        EXPECT_EQ(image.at<cv::Vec3b>(4, 3)[0], 77);
    }
}

TEST(PixelsAboveThreshold, StrictlyAboveTheMeanOfTheThreeBytes)
{
    cv::Mat image = Uniform(4, 5, 0);
    image.at<cv::Vec3b>(0, 0) = cv::Vec3b(10, 20, 30); // mean 20
    image.at<cv::Vec3b>(1, 2) = cv::Vec3b(0, 0, 61);   // mean 20.33
    image.at<cv::Vec3b>(3, 4) = cv::Vec3b(255, 255, 255);
    // The sums 60 and 61 lie on either side of the threshold: 60 / 3 equals 20 and is not counted,
    // while 61 / 3 is, which fails if the mean is cut to a whole number.
    EXPECT_EQ(NumPixelsAboveThreshold(image, 20.0), 2u);
    EXPECT_EQ(NumPixelsAboveThreshold(image, 19.99), 3u);
    const cv::Mat mask = MaskMatPixelsAboveThreshold(image, 20.0);
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(mask), 2);
    EXPECT_EQ(mask.at<uint8_t>(0, 0), 0);
    EXPECT_EQ(mask.at<uint8_t>(1, 2), 255);
    EXPECT_EQ(mask.at<uint8_t>(3, 4), 255);
    // A view that skips bytes between its rows.
    EXPECT_EQ(NumPixelsAboveThreshold(CropMat(image, QRect(QPoint(2, 1), QPoint(4, 3))), 20.0), 2u);
    // The mean is taken over three bytes per pixel, so a single-channel image is refused.
    EXPECT_THROW(NumPixelsAboveThreshold(cv::Mat(4, 5, CV_8UC1, cv::Scalar(9)), 1.0), cv::Exception);
}

TEST(GetPSNR, EqualImagesAreTheBestMatchAndEveryValueIsLimited)
{
    const cv::Mat a = Uniform(20, 30, 100);
    // Equal images have a mean squared error of 0, for which the formula has no finite value; the
    // limit of 100 stands in.
    EXPECT_DOUBLE_EQ(GetPSNR(a, a.clone()), 100.0);
    // A gap of 1 in every byte gives a mean squared error of 1, so the result is 10 * log10(255 *
    // 255) = 48.13.
    EXPECT_NEAR(GetPSNR(a, Uniform(20, 30, 101)), 48.13, 0.005);
    EXPECT_NEAR(GetPSNR(a, Uniform(20, 30, 99)), 10.0 * std::log10(255.0 * 255.0), 1e-9);
    // Every pixel 10 apart: 20 dB less than a difference of 1.
    EXPECT_NEAR(GetPSNR(a, Uniform(20, 30, 110)), 28.13, 0.005);
    // One byte in three million off by one would be 112.9 dB.
    const cv::Mat big = Uniform(1000, 1000, 50);
    // The clone is needed because copying a cv::Mat shares its pixels; without it the change would
    // reach both images.
    cv::Mat nearly = big.clone();
    nearly.at<cv::Vec3b>(500, 500)[0] = 51;
    EXPECT_DOUBLE_EQ(GetPSNR(big, nearly), 100.0);
}

TEST(GetPSNR, ImagesThatCannotBeComparedAreRefusedWithAStatus)
{
    const cv::Mat a = Uniform(20, 30, 100);
    // A different width, a different channel count and two empty images are each refused, the last
    // although the two are alike.
    EXPECT_EQ(StatusOf([&] { GetPSNR(a, Uniform(20, 31, 100)); }), STATUS_CPP_EXCEPTION);
    EXPECT_EQ(StatusOf([&] { GetPSNR(a, cv::Mat(20, 30, CV_8UC1, cv::Scalar(100))); }), STATUS_CPP_EXCEPTION);
    EXPECT_EQ(StatusOf([&] { GetPSNR(cv::Mat(), cv::Mat()); }), STATUS_CPP_EXCEPTION);
}

TEST(GetMSSIM, OneForEqualImagesLessForNoise)
{
    cv::Mat a(40, 40, CV_8UC3);
    cv::randu(a, 0, 255);
    // The scalar holds one similarity per channel, so the first three entries are checked one by
    // one.
    const cv::Scalar same = GetMSSIM(a, a.clone());
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(same[c], 1.0, 1e-6);
    cv::Mat b(40, 40, CV_8UC3);
    cv::randu(b, 0, 255);
    const cv::Scalar other = GetMSSIM(a, b);
    for (int c = 0; c < 3; ++c)
        EXPECT_LT(other[c], 0.5);
}

TEST(DiffMats, ZeroForEqualImagesAndTheHueSaturationValueGapOtherwise)
{
    const cv::Mat grey = Uniform(10, 10, 100);
    const cv::Mat diff = DiffMats(grey, grey.clone());
    ASSERT_EQ(diff.type(), CV_8UC3);
    // countNonZero accepts a single channel only, so the three channels are laid out as one.
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
    // Same grey, brighter: only the value channel differs.
    const cv::Vec3b d = DiffMats(grey, Uniform(10, 10, 140)).at<cv::Vec3b>(5, 5);
    // Both greys have hue 0 and saturation 0, which leaves 140 - 100 = 40 in the third channel.
    EXPECT_EQ(d, cv::Vec3b(0, 0, 40));
}

TEST(EdgeDetect, KeepsTheInputOnlyAlongTheSquaresEdges)
{
    cv::Mat image = Uniform(60, 60, 0);
    cv::rectangle(image, cv::Rect(20, 20, 20, 20), cv::Scalar(40, 200, 90), cv::FILLED);
    const cv::Mat edges = EdgeDetect(image, 50);
    ASSERT_EQ(edges.type(), image.type());
    int kept = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
        {
            const cv::Vec3b p = edges.at<cv::Vec3b>(y, x);
            // Black marks a dropped pixel. The background is black too, so the pixels counted
            // below are those of the square.
            if (p == cv::Vec3b(0, 0, 0))
                continue;
            ++kept;
            ASSERT_EQ(p, image.at<cv::Vec3b>(y, x)) << x << "," << y;
            // The square covers 20 to 39 in both directions; the smallest distance to one of its
            // four border lines may be 1 at most.
            const int fromEdge =
                std::min({std::abs(x - 20), std::abs(x - 39), std::abs(y - 20), std::abs(y - 39)});
            ASSERT_LE(fromEdge, 1) << x << "," << y;
        }
    // The outline has 4 * 20 - 4 = 76 pixels, as each corner belongs to two sides.
    EXPECT_GT(kept, 40); // most of the square's 76 edge pixels
}

TEST(HoughDetectCircles, FindsTheDrawnDisc)
{
    cv::Mat image = Uniform(120, 160, 20);
    cv::circle(image, cv::Point(90, 55), 25, cv::Scalar::all(220), cv::FILLED);
    const QVector<Circle> found = HoughDetectCircles(image, 1, 50, 100, 20, 15, 40);
    // Must stop the test when nothing was found, because found[0] is read next.
    ASSERT_FALSE(found.isEmpty());
    EXPECT_NEAR(found[0].centerX, 90, 2.0);
    EXPECT_NEAR(found[0].centerY, 55, 2.0);
    EXPECT_NEAR(found[0].radius, 25, 2.0);
    // The same arguments on a flat image find nothing, so the hit above comes from the disc.
    EXPECT_TRUE(HoughDetectCircles(Uniform(120, 160, 20), 1, 50, 100, 20, 15, 40).isEmpty());
}

TEST(ScaleAndOpen, ResizeToTheSizeAndReadBackAWrittenFile)
{
    const cv::Mat image = Uniform(30, 40, 60);
    // The size is given as width, then height, the reverse of the row and column order of Uniform.
    const cv::Mat half = ScaleMat(image, 20, 15);
    EXPECT_EQ(half.cols, 20);
    EXPECT_EQ(half.rows, 15);
    EXPECT_EQ(half.at<cv::Vec3b>(7, 9), cv::Vec3b(60, 60, 60));

    const QString path = TempRoot::Path() + QStringLiteral("/picture.png");
    // PNG is lossless, which is why the read-back can be compared with a largest difference of
    // exactly 0.
    ASSERT_TRUE(cv::imwrite(path.toStdString(), image));
    const cv::Mat read = OpenMat(path);
    ASSERT_EQ(read.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(read, image, cv::NORM_INF), 0.0);
    // A missing file gives an empty matrix and no exception, so callers have to test for it.
    EXPECT_TRUE(OpenMat(TempRoot::Path() + QStringLiteral("/missing.png")).empty());
}
