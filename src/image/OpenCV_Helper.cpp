/*
 * Turns 16-bit frames into 8-bit OpenCV matrices and runs cuts, comparisons and feature searches
 * on such matrices. Both ConvertToMat overloads go through Wrap16Bit, which checks the size and
 * lends the frame's own buffer to OpenCV for one conversion. The region functions clamp with
 * CapImageROI and change from Qt to OpenCV rectangles in ToCvRect, and the two threshold functions
 * share ForEachColourSum. No state is kept between calls. The explicit checks throw status codes,
 * while OpenCV's own checks raise cv::Exception.
 */
#include "OpenCV_Helper.h"

#include "base/StatusCodes.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace
{
// 12 significant bits down to 8.
constexpr double TWELVE_TO_EIGHT_BITS = 0.0625;

// A size the pixel buffer cannot hold would have OpenCV read past it.
// An image below `minimum` pixels a side (one Bayer cell for a raw frame)
// has nothing OpenCV could work on.
template <typename ImageT> cv::Mat Wrap16Bit(const ImageT& image, uint32_t minimum)
{
    // Multiplied in 64 bits: 70000 x 70000 is 4.9 billion, which would wrap in 32 bits and could
    // then pass the size check.
    const uint64_t pixels = static_cast<uint64_t>(image.m_Width) * image.m_Height;
    if (image.m_Width < minimum || image.m_Height < minimum ||
        pixels > static_cast<uint64_t>(std::max(image.GetMaxDataSize(), 0)))
        throw STATUS_BAD_CAMERA_FRAME;
    // OpenCV takes a non-const pointer; the matrix is only ever read.
    return cv::Mat(static_cast<int>(image.m_Height), static_cast<int>(image.m_Width), CV_16UC1,
                   const_cast<uint16_t*>(image.GetImageData()), image.m_Width * sizeof(uint16_t));
}

cv::Rect ToCvRect(const QRect& rect)
{
    // QRect's right and bottom are the last pixels inside, while cv::Rect takes a count: left 2
    // and right 5 make a width of 4.
    return cv::Rect(rect.left(), rect.top(), rect.right() - rect.left() + 1, rect.bottom() - rect.top() + 1);
}

// Calls `visit(sum)` with the byte sum of every pixel of a colour matrix, row by
// row, so views that are not continuous work too.
template <typename Visit> void ForEachColourSum(const cv::Mat& image, Visit visit)
{
    CV_CheckTypeEQ(image.type(), CV_8UC3, "the threshold functions read three bytes per pixel");
    for (int y = 0; y < image.rows; ++y)
    {
        const uint8_t* p = image.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x, p += 3)
            visit(static_cast<uint32_t>(p[0]) + p[1] + p[2]);
    }
}
} // namespace

cv::Mat ConvertToMat(const CameraRawFrame& frame)
{
    // convertTo writes a new buffer, so the frame itself is never touched.
    cv::Mat eightBit;
    // 4095 x 0.0625 is 255.94, which rounds to 256 and saturates at 255, so full scale does not
    // wrap to 0.
    Wrap16Bit(frame, 2).convertTo(eightBit, CV_8U, TWELVE_TO_EIGHT_BITS, 0);
    cv::Mat colour(static_cast<int>(frame.m_Height), static_cast<int>(frame.m_Width), CV_8UC3);
    // OpenCV names a Bayer pattern by the second and third pixels of the second row, so GB means
    // cells of green, red over blue, green, the layout AppendColorImageData reads too.
    cv::cvtColor(eightBit, colour, cv::COLOR_BayerGB2BGR);
    return colour;
}

cv::Mat ConvertToMat(const GrayscaleImage& image)
{
    cv::Mat eightBit;
    Wrap16Bit(image, 1).convertTo(eightBit, CV_8U, TWELVE_TO_EIGHT_BITS, 0);
    return eightBit;
}

cv::Mat OpenMat(const QString& path)
{
    return cv::imread(path.toUtf8().toStdString(), cv::IMREAD_COLOR);
}

cv::Mat ScaleMat(const cv::Mat& image, uint32_t width, uint32_t height)
{
    if (image.empty() || width == 0 || height == 0)
        throw STATUS_BAD_CAMERA_FRAME;
    cv::Mat scaled;
    cv::resize(image, scaled, cv::Size(static_cast<int>(width), static_cast<int>(height)), 0, 0,
               cv::INTER_LINEAR);
    return scaled;
}

// Each edge moves alone: in an image 100 wide, left -5 and right 120 become 0 and 99. A rectangle
// wholly outside, say 150 to 160, becomes 150 to 99, a negative width that callers must allow for.
QRect CapImageROI(uint32_t width, uint32_t height, QRect rect)
{
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    if (rect.left() < 0)
        rect.setLeft(0);
    if (rect.top() < 0)
        rect.setTop(0);
    if (rect.right() >= w)
        rect.setRight(w - 1);
    if (rect.bottom() >= h)
        rect.setBottom(h - 1);
    return rect;
}

cv::Mat CropMat(const cv::Mat& image, const QRect& rect)
{
    const QRect capped =
        CapImageROI(static_cast<uint32_t>(image.cols), static_cast<uint32_t>(image.rows), rect);
    // The rectangle must touch the image, since OpenCV raises cv::Exception for a region of
    // negative width or height.
    return cv::Mat(image, ToCvRect(capped));
}

cv::Mat IgnoreRegionOfMat(const cv::Mat& image, const QRect& rect)
{
    const QRect capped =
        CapImageROI(static_cast<uint32_t>(image.cols), static_cast<uint32_t>(image.rows), rect);
    cv::Mat keep(image.size(), CV_8UC1, cv::Scalar(255));
    // The intersection turns a rectangle the clamp left inverted into an empty one, so nothing is
    // blanked.
    const cv::Rect blank = ToCvRect(capped) & cv::Rect(0, 0, image.cols, image.rows);
    if (blank.area() > 0)
        keep(blank).setTo(0);
    cv::Mat out;
    image.copyTo(out, keep); // a fresh output starts zero, so the blanked part stays 0
    return out;
}

cv::Mat DiffMats(const cv::Mat& image1, const cv::Mat& image2)
{
    cv::Mat hsv1;
    cv::Mat hsv2;
    cv::cvtColor(image1, hsv1, cv::COLOR_RGB2HSV);
    cv::cvtColor(image2, hsv2, cv::COLOR_RGB2HSV);
    cv::blur(hsv1, hsv1, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::blur(hsv2, hsv2, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::Mat diff;
    cv::absdiff(hsv1, hsv2, diff);
    return diff;
}

cv::Mat MaskMatPixelsAboveThreshold(const cv::Mat& image, double threshold)
{
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8UC1);
    // One running pointer serves the whole mask because a newly created matrix has no gaps between
    // rows and the pixels are visited in row order.
    uint8_t* out = mask.ptr<uint8_t>(0);
    ForEachColourSum(image,
                     [&](uint32_t sum)
                     {
                         // Dividing by 3.0 keeps the fraction: a sum of 301 gives 100.33 and
                         // passes a threshold of 100, which integer division would miss.
                         if (sum / 3.0 > threshold)
                             *out = 255;
                         ++out;
                     });
    return mask;
}

uint32_t NumPixelsAboveThreshold(const cv::Mat& image, double threshold)
{
    uint32_t count = 0;
    ForEachColourSum(image,
                     [&](uint32_t sum)
                     {
                         if (sum / 3.0 > threshold)
                             ++count;
                     });
    return count;
}

cv::Mat EdgeDetect(const cv::Mat& image, uint32_t lowThreshold)
{
    cv::Mat out(image.size(), image.type());
    cv::Mat gray;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    cv::Mat edges;
    cv::blur(gray, edges, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    // A low threshold of 40 gives a high one of 120; edges between the two survive only where they
    // connect to a stronger one.
    cv::Canny(edges, edges, lowThreshold, 3.0 * lowThreshold, 3, true);
    // A masked copy leaves the unselected pixels of an allocated output as they are, so they must
    // be zeroed first.
    out = cv::Scalar::all(0);
    image.copyTo(out, edges);
    return out;
}

double GetPSNR(const cv::Mat& image1, const cv::Mat& image2)
{
    // OpenCV would throw its own exception deep inside absdiff; refuse first.
    if (image1.empty() || image1.size() != image2.size() || image1.type() != image2.type())
        throw STATUS_CPP_EXCEPTION;
    cv::Mat s1;
    cv::absdiff(image1, image2, s1);
    // The squares need a wider type: a difference of 20 gives 400, which 8 bits would cut to 255.
    s1.convertTo(s1, CV_32F);
    s1 = s1.mul(s1);
    const cv::Scalar s = cv::sum(s1);
    const double sse = s.val[0] + s.val[1] + s.val[2];
    // Identical frames are the best match there is, not the worst.
    if (sse <= 1e-10)
        return PSNR_LIMIT_DB;
    const double mse = sse / (static_cast<double>(image1.channels()) * static_cast<double>(image1.total()));
    // A difference of 1 in every byte gives an mse of 1 and 48.13 dB. A single such byte among 3
    // million would give about 113 dB and is held at the limit.
    return std::min(10.0 * std::log10((255.0 * 255.0) / mse), PSNR_LIMIT_DB);
}

cv::Scalar GetMSSIM(const cv::Mat& image1, const cv::Mat& image2)
{
    constexpr double C1 = 6.5025;  // (0.01 x 255)^2
    constexpr double C2 = 58.5225; // (0.03 x 255)^2
    const cv::Size window(11, 11);
    constexpr double SIGMA = 1.5;

    cv::Mat i1;
    cv::Mat i2;
    image1.convertTo(i1, CV_32F);
    image2.convertTo(i2, CV_32F);
    const auto smooth = [&](const cv::Mat& in)
    {
        cv::Mat out;
        cv::GaussianBlur(in, out, window, SIGMA, 0, cv::BORDER_REFLECT_101);
        return out;
    };
    const cv::Mat mu1 = smooth(i1);
    const cv::Mat mu2 = smooth(i2);
    const cv::Mat mu1Sq = mu1.mul(mu1);
    const cv::Mat mu2Sq = mu2.mul(mu2);
    const cv::Mat mu1mu2 = mu1.mul(mu2);
    // Variance as the mean of the squares less the square of the mean, within each Gaussian
    // window.
    const cv::Mat sigma1Sq = smooth(i1.mul(i1)) - mu1Sq;
    const cv::Mat sigma2Sq = smooth(i2.mul(i2)) - mu2Sq;
    const cv::Mat sigma12 = smooth(i1.mul(i2)) - mu1mu2;

    const cv::Mat numerator = (2 * mu1mu2 + C1).mul(2 * sigma12 + C2);
    // C1 and C2 keep the divisor from reaching zero where both images are flat and black. Equal
    // images give 1 in each channel.
    const cv::Mat denominator = (mu1Sq + mu2Sq + C1).mul(sigma1Sq + sigma2Sq + C2);
    cv::Mat ssim;
    cv::divide(numerator, denominator, ssim);
    return cv::mean(ssim);
}

QVector<Circle> HoughDetectCircles(const cv::Mat& image, int32_t dp, int32_t minDistance, int32_t canny,
                                   int32_t accumulator, int32_t minRadius, int32_t maxRadius)
{
    // The blur works in place, so it runs on a copy.
    cv::Mat gray = image.clone();
    if (gray.channels() > 1)
        cv::cvtColor(gray, gray, cv::COLOR_RGB2GRAY);
    cv::GaussianBlur(gray, gray, cv::Size(9, 9), 2.0, 2.0, cv::BORDER_REFLECT_101);
    std::vector<cv::Vec3f> found;
    // A lower accumulator value accepts centres with fewer votes and so finds more circles, false
    // ones included.
    cv::HoughCircles(gray, found, cv::HOUGH_GRADIENT, dp, minDistance, canny, accumulator, minRadius,
                     maxRadius);
    QVector<Circle> circles;
    circles.reserve(static_cast<int>(found.size()));
    for (const cv::Vec3f& c : found)
        circles.append(Circle{c[0], c[1], c[2]});
    return circles;
}
