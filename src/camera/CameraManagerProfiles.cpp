// CameraManager: line profiles, edges and the focus metric of grayscale images.

#include "CameraManager.h"

#include "base/MathHelper.h"
#include "base/ParamManager.h"

#include <cmath>
#include <limits>

namespace
{
// Does no range check, so callers keep the index inside the image. The index is 64 bits wide so
// that row times width cannot overflow.
uint16_t Pixel(const GrayscaleImage& image, int64_t index)
{
    return image.GetImageData()[index];
}

// The mean of the entries from `first` to `last` that lie inside `a`.
double MeanInside(const DoubleVector& a, int32_t first, int32_t last)
{
    double sum = 0.0;
    int32_t count = 0;
    for (int32_t i = first; i <= last; ++i)
    {
        if (i < 0 || i >= a.size())
            continue;
        sum += a[i];
        ++count;
    }
    // With no entry inside the vector this is 0.0 / 0, which is NaN; it carries through the later
    // divisions into the focus metric.
    return sum / count;
}

// The extremes of one band's derivative, the first and last five positions left out.
ArrayMinMaxData InnerMinMax(const DoubleVector& a)
{
    return DoubleVectorMinMax(DoubleVectorDerivative(a, 1), 5, a.size() - 10);
}
} // namespace

// Copies one row or one column. A line outside the image gives an empty vector rather than an
// error, which the edge search later reports as no edge.
DoubleVector CameraManager::GetDesiredLineFromImage(const GrayscaleImage& image, int32_t line,
                                                    bool isHorizontal)
{
    const int64_t w = image.m_Width;
    const int64_t h = image.m_Height;
    DoubleVector result;
    if (isHorizontal)
    {
        if (w == 0 || line < 0 || line >= h)
            return result;
        result.reserve(w);
        for (int64_t i = 0; i < w; ++i)
            result.append(Pixel(image, line * w + i));
        return result;
    }
    if (line < 0 || line >= w)
        return result;
    result.reserve(h);
    for (int64_t i = 0; i < h; ++i)
        result.append(Pixel(image, line + i * w));
    return result;
}

DoubleVector CameraManager::AverageImageLines(const GrayscaleImage& image, int32_t startingLine,
                                              int32_t numLinesToAverage, bool isHorizontal)
{
    const int32_t n = numLinesToAverage;
    if (n <= 0)
        return {};
    // Despite its name, startingLine is the middle of the group: 10 lines at 100 cover 95 to 104,
    // and 3 lines cover 99 to 101. If the first of them is outside the image, the result is empty.
    const int32_t first = startingLine - n / 2;
    DoubleVector sum = GetDesiredLineFromImage(image, first, isHorizontal);
    for (int32_t k = 1; k < n; ++k)
    {
        const DoubleVector line = GetDesiredLineFromImage(image, first + k, isHorizontal);
        for (int32_t j = 0; j < sum.size() && j < line.size(); ++j)
            sum[j] += line[j];
    }
    for (double& value : sum)
        value /= n;
    return sum;
}

DoubleVector CameraManager::FindDerivativeOfImageLine(const DoubleVector& imageData)
{
    const int32_t n = imageData.size();
    DoubleVector d(n, 0.0);
    if (n >= 5)
    {
        // The difference spans four samples and is not divided by four, so edge thresholds are in
        // counts over that span. A step from 100 to 500 between samples 9 and 10 gives 400 at
        // positions 8 to 11. The two positions at either end stay zero.
        for (int32_t i = 2; i <= n - 3; ++i)
            d[i] = imageData[i + 2] - imageData[i - 2];
    }
    return d;
}

bool CameraManager::FindGreatestEdge(const DoubleVector& imageData, double* edge, bool positiveSlope,
                                     double threshold)
{
    if (imageData.isEmpty())
        return false;
    DoubleVector d = FindDerivativeOfImageLine(imageData);
    const ArrayMinMaxData extremes = DoubleVectorMinMax(d);
    // The direction is chosen while the slopes still have their sign. After the absolute values
    // are taken, a falling edge is a peak as well and the width search can treat both alike.
    const int32_t peak = positiveSlope ? extremes.m_MaxIndex : extremes.m_MinIndex;
    if (std::fabs(d[peak]) < threshold)
        return false;
    for (double& value : d)
        value = std::fabs(value);
    // The edge is the middle of the peak at half its height, which resolves it more finely than
    // one sample: limits of 7.5 and 11.5 give 9.5.
    const FWHMData width = DoubleVectorFWHM(d, peak, 0.5, -1);
    *edge = width.m_Left + (width.m_Right - width.m_Left) * 0.5;
    return true;
}

// Splits the profile at centerPoint and looks for one edge in either part. A lighter centre needs
// a rising edge on the left and a falling one on the right; a darker centre needs the reverse. A
// missing edge is replaced by the end of the profile and the result is -1, so callers test for a
// negative value.
double CameraManager::GetFineCenterPointOfArray(const DoubleVector& imageData, int32_t centerPoint,
                                                bool isCenterLighter, double* leftEdge, double* rightEdge,
                                                double threshold)
{
    const int32_t n = imageData.size();
    centerPoint = std::min(std::max(centerPoint, 0), n);
    double found = 0.0;
    // Positions in the right part start at zero, hence the added centerPoint: 310.5 found after a
    // split at 500 is 810.5 in the profile.
    const bool right = FindGreatestEdge(imageData.mid(centerPoint), &found, !isCenterLighter, threshold);
    *rightEdge = right ? found + centerPoint : n - 1;
    const bool left = FindGreatestEdge(imageData.mid(0, centerPoint), &found, isCenterLighter, threshold);
    if (!left)
    {
        *leftEdge = 0;
        return -1.0;
    }
    *leftEdge = found;
    return right ? (*leftEdge + *rightEdge) * 0.5 : -1.0;
}

bool CameraManager::GetViewingWindowEdges(const GrayscaleImage& grayscaleImage, bool isHorizontal,
                                          double* firstEdge, double* secondEdge)
{
    // A horizontal profile is made of rows, so its middle line comes from the height; a vertical
    // one takes it from the width. The window is searched as darker than its surroundings.
    const int32_t n = isHorizontal ? grayscaleImage.m_Height : grayscaleImage.m_Width;
    const DoubleVector profile = AverageImageLines(grayscaleImage, n / 2, 10, isHorizontal);
    return GetFineCenterPointOfArray(profile, profile.size() / 2, false, firstEdge, secondEdge,
                                     PROFILE_EDGE_THRESHOLD) >= 0;
}

bool CameraManager::GetFovssEdges(const GrayscaleImage& grayscaleImage, double fovssLeftRightEdge,
                                  double fovssRightLeftEdge, double* fovssLeftLeftEdge,
                                  double* fovssRightRightEdge)
{
    const QRect window = GetViewingWindow();
    return GetFovssEdgesOnRow(grayscaleImage, (window.top() + window.bottom()) / 2, fovssLeftRightEdge,
                              fovssRightLeftEdge, fovssLeftLeftEdge, fovssRightRightEdge);
}

bool CameraManager::GetFovssEdgesOnRow(const GrayscaleImage& grayscaleImage, int32_t row,
                                       double fovssLeftRightEdge, double fovssRightLeftEdge,
                                       double* fovssLeftLeftEdge, double* fovssRightRightEdge)
{
    const DoubleVector profile = AverageImageLines(grayscaleImage, row, 10, true);
    const int32_t n = profile.size();
    ParamManager* params = ParamManager::Instance();
    // The factor 3.0 comes first and makes the whole product floating point, so the percentage is
    // not cut off by integer division. The threshold below also scales with the brightest value of
    // the profile and so follows the overall brightness.
    const double divisor = 3.0 * params->GetInt(QStringLiteral("WHITECALIBRATIONOPTIMIZEDCOUNTS")) *
                           params->GetInt(QStringLiteral("PORCELAINONSTEELREFLECTANCE")) / 100.0;
    const double largest = n > 0 ? DoubleVectorMinMax(profile).m_MaxValue : 0.0;
    const double threshold =
        params->GetInt(QStringLiteral("CAMERAGAINCALIBRATIONFOVSSCOUNT")) * largest / divisor;

    *fovssLeftLeftEdge = 0;
    // Both searches walk outwards from the inner edges and stop at the first value below the
    // threshold. Where the profile does not drop, the image border remains as the edge. The start
    // is clamped because an inner edge beyond the profile would read outside it.
    const int32_t leftStart = std::min(static_cast<int32_t>(fovssLeftRightEdge), n - 1);
    for (int32_t i = leftStart; i >= 0; --i)
    {
        if (profile[i] < threshold)
        {
            *fovssLeftLeftEdge = i;
            break;
        }
    }
    *fovssRightRightEdge = n - 1;
    for (int32_t i = std::max(static_cast<int32_t>(fovssRightLeftEdge), 0); i < n; ++i)
    {
        if (profile[i] < threshold)
        {
            *fovssRightRightEdge = i;
            break;
        }
    }
    return true;
}

double CameraManager::MeasFocusMetric(const GrayscaleImage& grayscaleImage, const QRect& previewBorders)
{
    // Preview borders are halved to reach grayscale pixels: left 200 and width 400 become columns
    // 100 to 299.
    const int32_t left = previewBorders.left() / 2;
    const int32_t top = previewBorders.top() / 2;
    // Cut to the image: a window reaching past it reads nothing outside.
    const int32_t right =
        std::min<int32_t>(left + previewBorders.width() / 2 - 1, grayscaleImage.m_Width - 1);
    const int32_t bottom =
        std::min<int32_t>(top + previewBorders.height() / 2 - 1, grayscaleImage.m_Height - 1);
    const int32_t w = grayscaleImage.m_Width;
    double sum = 0.0;
    int32_t bands = 0;
    // Bands are five rows deep and advance by one row, so they overlap. Rows 10 to 19 give starts
    // 10 to 15, which is six bands.
    for (int32_t r = std::max(top, 0); r <= bottom - 4; ++r)
    {
        DoubleVector a;
        for (int32_t c = std::max(left, 0); c <= right - 1; ++c)
        {
            double column = 0.0;
            for (int32_t k = 0; k < 5; ++k)
                column += Pixel(grayscaleImage, int64_t(r + k) * w + c);
            a.append(column / 5.0);
        }
        const int32_t n = a.size();
        // The mean of the middle 15 columns becomes zero, and the division below brings the mean
        // of the two ends to one. This makes the slopes independent of brightness and contrast.
        const double bias = MeanInside(a, n / 2 - 7, n / 2 + 7);
        for (double& value : a)
            value -= bias;
        // The two ends taken together; a position in both counts twice.
        double normalizer = 0.0;
        int32_t count = 0;
        for (int32_t i = 0; i < 10; ++i)
        {
            for (int32_t j : {i, n - 10 + i})
            {
                if (j >= 0 && j < n)
                {
                    normalizer += a[j];
                    ++count;
                }
            }
        }
        normalizer /= count;
        for (double& value : a)
            value /= normalizer;

        const ArrayMinMaxData first = InnerMinMax(a);
        const int32_t minPos = first.m_MinIndex;
        const int32_t maxPos = first.m_MaxIndex;
        // Levels are taken a little away from the steepest points, clear of the slopes. With
        // maxPos 60 and minPos 80 they come from columns 45 to 49 and 90 to 94, and the divisor
        // changes at column 70.
        const double leftLevel = MeanInside(a, maxPos - 15, maxPos - 11);
        const double rightLevel = MeanInside(a, minPos + 10, minPos + 14);
        const int32_t midpoint = (minPos + maxPos) / 2;
        for (int32_t i = 0; i < n; ++i)
            a[i] /= i < midpoint ? leftLevel : rightLevel;

        const ArrayMinMaxData second = InnerMinMax(a);
        // Adds the steepest rise and the steepest fall, which is why the final mean divides by
        // twice the bands: 0.30 and -0.26 in a single band give 0.28.
        sum += std::fabs(second.m_MaxValue) + std::fabs(second.m_MinValue);
        ++bands;
    }
    // No band: 0 / 0, not a number.
    return bands == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / (2.0 * bands);
}
