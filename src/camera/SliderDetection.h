#pragma once

// A detector over one source image: circles by the Hough transform, contours by
// Canny edges, their moments and centres of mass, and an averaged enclosing
// circle. An offered tool; the slider recognition itself uses OpenCV_Helper.

#include "image/ZEL_Camera_Raw_Image.h"
#include "image/ZEL_Grayscale_Image.h"

#include <QObject>
#include <QRect>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

// Parameters of the circle search.
struct HoughCircle
{
    double dp = 5.0;          // inverse ratio of the accumulator resolution
    double minDistance = 5.0; // least distance between centres, pixels
    double param1 = 200.0;    // upper Canny threshold
    double param2 = 100.0;    // accumulator threshold for centres
    int minRadius = 0;        // 0: no limit
    int maxRadius = 0;        // 0: no limit
    int blur = 5;             // median aperture before the search; odd, as OpenCV requires
};

// Parameters of the contour search: the high threshold is lowThreshold x ratio.
struct CannyDetect
{
    int lowThreshold = 100;
    int ratio = 3;
};

class SliderDetection : public QObject
{
    Q_OBJECT

public:
    explicit SliderDetection(QObject* parent = nullptr);
    explicit SliderDetection(const QString& filePath, QObject* parent = nullptr);

    // False when the file does not exist (the source is kept); a file that is
    // not an image leaves an empty source and answers true.
    virtual bool LoadImage(const QString& filePath);
    // The debayered colour image of the frame, owned by the detector.
    virtual bool LoadImage(const CameraRawFrame& frame);
    // The 8-bit single-channel image; circles are searched in these.
    virtual bool LoadImage(const GrayscaleImage& image);
    // The same, cut to the rectangle (not clamped: one that leaves the image
    // makes OpenCV throw). The file form answers whether pixels are left.
    virtual bool LoadImage(const QString& filePath, const QRect& roi);
    virtual bool LoadImage(const CameraRawFrame& frame, const QRect& roi);
    virtual bool LoadImage(const GrayscaleImage& image, const QRect& roi);

    void SetHoughCircleParams(const HoughCircle& params) { m_CircleParams = params; }
    void SetCannyParams(const CannyDetect& params) { m_CannyParams = params; }

    // (x, y, radius) of the circles of a single-channel source.
    std::vector<cv::Vec3f> GetDetectedCircles() const;
    // The contours of the edges of a colour source.
    std::vector<std::vector<cv::Point>> GetDetectedContours() const;
    static std::vector<cv::Moments>
    GetMomentFromContours(const std::vector<std::vector<cv::Point>>& contours);
    // A contour of zero area has no finite centre.
    static std::vector<cv::Point2f>
    GetCenterOfMassesFromContours(const std::vector<std::vector<cv::Point>>& contours);
    // No contour throws STATUS_CAM_CONTRAST_ERROR.
    static cv::Point2f
    GetAverageCenterOfMassFromContours(const std::vector<std::vector<cv::Point>>& contours);
    cv::Point2f GetAverageCenterOfFromContours() const;
    // The mean of the contours' enclosing circles; radius 0 at (0, 0) without contours.
    void GetMinimumEnclosingCircle(float* radius, cv::Point2f* center) const;
    float GetMinimumEnclosingCircleRadius() const;

protected:
    virtual void DefaultParams();

    cv::Mat m_MatSourceImage;
    HoughCircle m_CircleParams;
    CannyDetect m_CannyParams;
};
