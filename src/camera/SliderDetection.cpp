/*
 * Holds one source image and runs OpenCV searches over it: circles by the Hough transform, or
 * contours from which centres and enclosing circles are averaged. A LoadImage() form has to set
 * the source first, and it decides what can follow, since the circle search needs one channel and
 * the contour search a colour image. The searches are const and leave the source as it is, so they
 * can be repeated with other parameters. Contours are not kept: the averaging getters that take
 * none search anew on every call.
 */
#include "SliderDetection.h"

#include "base/Debug.h"
#include "base/StatusCodes.h"
#include "image/OpenCV_Helper.h"

#include <QFile>

#include <opencv2/imgcodecs.hpp>

namespace
{
cv::Rect ToCvRect(const QRect& roi)
{
    // QRect's right() is the last column inside, hence the + 1: left 10 and right 19 give a width
    // of 10.
    return cv::Rect(roi.left(), roi.top(), roi.right() - roi.left() + 1, roi.bottom() - roi.top() + 1);
}

// The region of an image too small to hold it is a frame status, not OpenCV's exception.
cv::Mat Cut(const cv::Mat& image, const QRect& roi)
{
    const cv::Rect rect = ToCvRect(roi);
    // The rectangle must lie wholly inside: at x 90 and 20 wide on an image 100 wide, the
    // intersection is only 10 wide, differs from rect and throws.
    if (rect.width <= 0 || rect.height <= 0 || (rect & cv::Rect(0, 0, image.cols, image.rows)) != rect)
        throw STATUS_BAD_CAMERA_FRAME;
    return cv::Mat(image, rect);
}
} // namespace

SliderDetection::SliderDetection(QObject* parent) : QObject(parent)
{
    // Virtual, but called from a constructor, so the override of a derived class is not reached
    // here.
    DefaultParams();
}

SliderDetection::SliderDetection(const QString& filePath, QObject* parent) : SliderDetection(parent)
{
    LoadImage(filePath);
}

void SliderDetection::DefaultParams()
{
    m_CircleParams = HoughCircle();
    m_CannyParams = CannyDetect();
}

bool SliderDetection::LoadImage(const QString& filePath)
{
    if (!QFile::exists(filePath))
        return false;
    m_MatSourceImage = OpenMat(filePath);
    return true;
}

bool SliderDetection::LoadImage(const CameraRawFrame& frame)
{
    m_MatSourceImage = ConvertToMat(frame);
    return true;
}

bool SliderDetection::LoadImage(const GrayscaleImage& image)
{
    m_MatSourceImage = ConvertToMat(image);
    return true;
}

bool SliderDetection::LoadImage(const QString& filePath, const QRect& roi)
{
    if (!QFile::exists(filePath))
        return false;
    const cv::Mat read = OpenMat(filePath);
    // Nothing decoded leaves nothing to cut (OpenCV would throw on the cut).
    m_MatSourceImage = read.empty() ? read : cv::Mat(read, ToCvRect(roi));
    return m_MatSourceImage.data != nullptr;
}

bool SliderDetection::LoadImage(const CameraRawFrame& frame, const QRect& roi)
{
    LoadImage(frame);
    // The whole image is the source by now, and it stays so if Cut() throws.
    m_MatSourceImage = Cut(m_MatSourceImage, roi);
    return true;
}

bool SliderDetection::LoadImage(const GrayscaleImage& image, const QRect& roi)
{
    LoadImage(image);
    m_MatSourceImage = Cut(m_MatSourceImage, roi);
    return true;
}

std::vector<cv::Vec3f> SliderDetection::GetDetectedCircles() const
{
    // The blur writes in place, so it gets a clone; a plain Mat assignment would share the
    // source's pixels.
    cv::Mat smoothed = m_MatSourceImage.clone();
    cv::medianBlur(smoothed, smoothed, m_CircleParams.blur);
    std::vector<cv::Vec3f> circles;
    cv::HoughCircles(smoothed, circles, cv::HOUGH_GRADIENT, m_CircleParams.dp, m_CircleParams.minDistance,
                     m_CircleParams.param1, m_CircleParams.param2, m_CircleParams.minRadius,
                     m_CircleParams.maxRadius);
    return circles;
}

std::vector<std::vector<cv::Point>> SliderDetection::GetDetectedContours() const
{
    cv::Mat gray;
    cv::cvtColor(m_MatSourceImage, gray, cv::COLOR_BGR2GRAY);
    // With an aperture above 5, OpenCV's median takes 8-bit images only.
    cv::medianBlur(gray, gray, 21);
    cv::Mat edges;
    // With the defaults the thresholds are 100 and 300: a gradient above 300 starts an edge, one
    // in between counts only when connected to such an edge.
    cv::Canny(gray, edges, m_CannyParams.lowThreshold,
              static_cast<double>(m_CannyParams.lowThreshold) * m_CannyParams.ratio, 3, true);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // RETR_TREE also returns contours nested in others, and each of them weighs in the averages;
    // the hierarchy itself is dropped.
    cv::findContours(edges, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
    return contours;
}

std::vector<cv::Moments>
SliderDetection::GetMomentFromContours(const std::vector<std::vector<cv::Point>>& contours)
{
    std::vector<cv::Moments> moments;
    moments.reserve(contours.size());
    for (const auto& contour : contours)
        moments.push_back(cv::moments(contour, false));
    return moments;
}

std::vector<cv::Point2f>
SliderDetection::GetCenterOfMassesFromContours(const std::vector<std::vector<cv::Point>>& contours)
{
    std::vector<cv::Point2f> centres;
    centres.reserve(contours.size());
    for (const cv::Moments& m : GetMomentFromContours(contours))
        centres.emplace_back(static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00));
    return centres;
}

cv::Point2f
SliderDetection::GetAverageCenterOfMassFromContours(const std::vector<std::vector<cv::Point>>& contours)
{
    if (contours.empty())
        throw STATUS_CAM_CONTRAST_ERROR;
    double x = 0.0;
    double y = 0.0;
    for (const cv::Point2f& c : GetCenterOfMassesFromContours(contours))
    {
        x += c.x;
        y += c.y;
    }
    // Each contour counts the same whatever its area: centres (10, 20) and (30, 40) average to
    // (20, 30).
    const double n = static_cast<double>(contours.size());
    return cv::Point2f(static_cast<float>(x / n), static_cast<float>(y / n));
}

cv::Point2f SliderDetection::GetAverageCenterOfFromContours() const
{
    return GetAverageCenterOfMassFromContours(GetDetectedContours());
}

void SliderDetection::GetMinimumEnclosingCircle(float* radius, cv::Point2f* center) const
{
    const std::vector<std::vector<cv::Point>> contours = GetDetectedContours();
    float radiusSum = 0.0f;
    cv::Point2f centreSum(0.0f, 0.0f);
    for (const auto& contour : contours)
    {
        std::vector<cv::Point> polygon;
        // A closed polygon within 3 pixels of the contour: the circle is found from fewer points
        // and may differ slightly from the exact one.
        cv::approxPolyDP(contour, polygon, 3.0, true);
        cv::Point2f c;
        float r = 0.0f;
        cv::minEnclosingCircle(polygon, c, r);
        centreSum += c;
        radiusSum += r;
        // The running sums, not the means.
        DebugLog(QStringLiteral("Enclosing laser circle (%1, %2) with radius %3")
                     .arg(static_cast<double>(centreSum.x))
                     .arg(static_cast<double>(centreSum.y))
                     .arg(static_cast<double>(radiusSum)),
                 const_cast<SliderDetection*>(this), false, DEBUG_INT);
    }
    // Without contours the sums stay 0, where dividing would give NaN.
    if (!contours.empty())
    {
        const float n = static_cast<float>(contours.size());
        centreSum /= n;
        radiusSum /= n;
    }
    if (radius != nullptr)
        *radius = radiusSum;
    if (center != nullptr)
        *center = centreSum;
}

float SliderDetection::GetMinimumEnclosingCircleRadius() const
{
    float radius = 0.0f;
    GetMinimumEnclosingCircle(&radius, nullptr);
    return radius;
}
