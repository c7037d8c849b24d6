#pragma once

// Frames into OpenCV matrices, and the few cuts, comparisons and searches the
// slider recognition runs on them. Every function leaves its inputs unchanged.

#include "ZEL_Camera_Raw_Image.h"
#include "ZEL_Grayscale_Image.h"

#include <QRect>
#include <QString>
#include <QVector>

#include <opencv2/core.hpp>

#include <cstdint>

struct Circle
{
    double centerX;
    double centerY;
    double radius;
};

// The PSNR every comparison is limited to; identical images give it too.
constexpr double PSNR_LIMIT_DB = 100.0;

// Debayered 8-bit BGR colour matrix of the frame (12-bit values scaled by 1/16).
// A size the frame's buffer cannot hold, or a frame below one 2 x 2 cell,
// throws STATUS_BAD_CAMERA_FRAME.
cv::Mat ConvertToMat(const CameraRawFrame& frame);
// 8-bit single-channel matrix of the image, scaled as above; an empty image
// throws STATUS_BAD_CAMERA_FRAME.
cv::Mat ConvertToMat(const GrayscaleImage& image);
// The file as an 8-bit BGR matrix; empty when it cannot be read.
cv::Mat OpenMat(const QString& path);
// An empty image or target size throws STATUS_BAD_CAMERA_FRAME.
cv::Mat ScaleMat(const cv::Mat& image, uint32_t width, uint32_t height);
// The rectangle with its edges pulled inside a width x height image.
QRect CapImageROI(uint32_t width, uint32_t height, QRect rect);
// A view of the clamped rectangle, sharing the pixels.
cv::Mat CropMat(const cv::Mat& image, const QRect& rect);
// A copy with the pixels inside the clamped rectangle zero.
cv::Mat IgnoreRegionOfMat(const cv::Mat& image, const QRect& rect);
// Per-channel absolute difference of the two images in smoothed HSV.
cv::Mat DiffMats(const cv::Mat& image1, const cv::Mat& image2);
// 255 where the mean of a colour pixel's three bytes is above the threshold.
cv::Mat MaskMatPixelsAboveThreshold(const cv::Mat& image, double threshold);
uint32_t NumPixelsAboveThreshold(const cv::Mat& image, double threshold);
// The input's pixels on Canny edges (high threshold 3 x low), zero elsewhere.
cv::Mat EdgeDetect(const cv::Mat& image, uint32_t lowThreshold);
// Peak signal-to-noise ratio in dB, at most PSNR_LIMIT_DB (identical images
// give the limit). Images of other sizes or types throw STATUS_CPP_EXCEPTION
// before any pixel is compared.
double GetPSNR(const cv::Mat& image1, const cv::Mat& image2);
// Mean structural similarity, one value per channel.
cv::Scalar GetMSSIM(const cv::Mat& image1, const cv::Mat& image2);
QVector<Circle> HoughDetectCircles(const cv::Mat& image, int32_t dp, int32_t minDistance, int32_t canny,
                                   int32_t accumulator, int32_t minRadius, int32_t maxRadius);
