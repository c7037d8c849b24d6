/*
 * Interpolates reflectance curves and reduces double vectors to extrema, averages, spread,
 * correlation and peak width. InterpRefls goes point by point through InterpRefl, which takes the
 * clipped or the plain interpolation, and that in turn picks a line, a parabola or a cubic from
 * the Lagrange formulas. The standard deviation and the Pearson correlation share one way of
 * taking the mean, so both work on the same deviations. No state is kept between calls, and
 * averages, spread and correlation are 0 for empty input.
 */
#include "MathHelper.h"

#include <algorithm>
#include <cmath>

// Each Y is weighted by a factor that is 1 at its own X and 0 at the other. Between (400, 0.2) and
// (410, 0.4), 405 gives 0.1 + 0.2 = 0.3. X0 and X1 must differ, as their difference is the
// divisor.
double Lagrange_2Pt(double X0, double X1, double Y0, double Y1, double AtX)
{
    if (AtX == X0)
        return Y0;
    if (AtX == X1)
        return Y1;
    return Y0 * (AtX - X1) / (X0 - X1) + Y1 * (AtX - X0) / (X1 - X0);
}

double Lagrange_3Pt(double X0, double X1, double X2, double Y0, double Y1, double Y2, double AtX)
{
    if (AtX == X0)
        return Y0;
    if (AtX == X1)
        return Y1;
    if (AtX == X2)
        return Y2;
    return Y0 * (AtX - X1) * (AtX - X2) / ((X0 - X1) * (X0 - X2)) +
           Y1 * (AtX - X0) * (AtX - X2) / ((X1 - X0) * (X1 - X2)) +
           Y2 * (AtX - X0) * (AtX - X1) / ((X2 - X0) * (X2 - X1));
}

double Lagrange_4Pt(double X0, double X1, double X2, double X3, double Y0, double Y1, double Y2, double Y3,
                    double AtX)
{
    if (AtX == X0)
        return Y0;
    if (AtX == X1)
        return Y1;
    if (AtX == X2)
        return Y2;
    if (AtX == X3)
        return Y3;
    // Each denominator is the numerator's product taken at that term's own X, which makes the
    // weight 1 there; two equal X would make it 0.
    return Y0 * (AtX - X1) * (AtX - X2) * (AtX - X3) / ((X0 - X1) * (X0 - X2) * (X0 - X3)) +
           Y1 * (AtX - X0) * (AtX - X2) * (AtX - X3) / ((X1 - X0) * (X1 - X2) * (X1 - X3)) +
           Y2 * (AtX - X0) * (AtX - X1) * (AtX - X3) / ((X2 - X0) * (X2 - X1) * (X2 - X3)) +
           Y3 * (AtX - X0) * (AtX - X1) * (AtX - X2) / ((X3 - X0) * (X3 - X1) * (X3 - X2));
}

double LagrangeRefl_NoClip(const double* WLs, const double* Refls, uint32_t Size, double InterpAtWL)
{
    // Too few points for a parabola: never read past the arrays.
    if (Size == 0)
        return 0.0;
    if (Size == 1)
        return Refls[0];
    if (Size == 2)
        return Lagrange_2Pt(WLs[0], WLs[1], Refls[0], Refls[1], InterpAtWL);

    const double x = InterpAtWL;
    // Three points take the parabola whatever x is (a NaN fails both tests below).
    if (Size == 3 || x <= WLs[1])
        return Lagrange_3Pt(WLs[0], WLs[1], WLs[2], Refls[0], Refls[1], Refls[2], x);
    // Beyond the last wavelength, too, the final parabola is simply continued, as the first one is
    // below WLs[0]; nothing holds x inside the curve.
    const uint32_t last = Size - 1;
    if (x > WLs[last - 1])
        return Lagrange_3Pt(WLs[last - 2], WLs[last - 1], WLs[last], Refls[last - 2], Refls[last - 1],
                            Refls[last], x);
    // Here WLs[1] < x <= WLs[Size - 2], so k stays within 2 .. Size - 2.
    uint32_t k = 2;
    // Stops at the first wavelength not below x, so x lies between k - 1 and k with one more point
    // on either side. On 400, 410, 420, 430, 440 an x of 425 moves k from 2 to 3 and takes the
    // points 410 to 440.
    while (k < last - 1 && WLs[k] < x)
        ++k;
    return Lagrange_4Pt(WLs[k - 2], WLs[k - 1], WLs[k], WLs[k + 1], Refls[k - 2], Refls[k - 1], Refls[k],
                        Refls[k + 1], x);
}

double LagrangeRefl(const double* WLs, const double* Refls, uint32_t Size, double InterpAtWL,
                    double ClipThreshold, double ClipVal)
{
    const double v = LagrangeRefl_NoClip(WLs, Refls, Size, InterpAtWL);
    // A NaN fails the comparison and is passed on, not clipped.
    return v <= ClipThreshold ? ClipVal : v;
}

double InterpRefl(const DoubleVector& knownWLs, const DoubleVector& knownRefls, double atWL, bool clip,
                  double clipVal)
{
    // The shorter vector sets the size, so neither array is read past its end.
    const uint32_t size = static_cast<uint32_t>(std::min(knownWLs.size(), knownRefls.size()));
    // clipVal goes in as the threshold, not as the substitute: with clipVal 0 an interpolated
    // -0.02 comes back as 0.001.
    if (clip)
        return LagrangeRefl(knownWLs.constData(), knownRefls.constData(), size, atWL, clipVal, 0.001);
    return LagrangeRefl_NoClip(knownWLs.constData(), knownRefls.constData(), size, atWL);
}

DoubleVector InterpRefls(const DoubleVector& knownWLs, const DoubleVector& knownRefls,
                         const DoubleVector& atWLs, bool clip, double clipVal)
{
    DoubleVector out;
    out.reserve(atWLs.size());
    for (double wl : atWLs)
        out.append(InterpRefl(knownWLs, knownRefls, wl, clip, clipVal));
    return out;
}

namespace
{
// The range [first, end) of `length` elements from `startIndex`, kept inside the vector.
void Range(const DoubleVector& array, int startIndex, int length, int* first, int* end)
{
    // Of 10 elements, start 8 and length 5 give [8, 10), and a start beyond the end gives an empty
    // range. The sum is formed in 64 bits because start plus a very large length would overflow an
    // int.
    const int n = array.size();
    *first = std::min(std::max(startIndex, 0), n);
    *end = length < 0 ? n : static_cast<int>(std::min<long long>(static_cast<long long>(*first) + length, n));
}
} // namespace

// The indices returned count from the start of the array, not from startIndex. An empty range
// gives all zeros, which looks the same as a lone 0.0 at index 0, so callers that care must check
// the range themselves.
ArrayMinMaxData DoubleVectorMinMax(const DoubleVector& array, int startIndex, int length)
{
    int first = 0;
    int end = 0;
    Range(array, startIndex, length, &first, &end);
    ArrayMinMaxData r{0, 0, 0.0, 0.0};
    if (first >= end)
        return r;
    r.m_MinIndex = r.m_MaxIndex = static_cast<uint32_t>(first);
    r.m_MinValue = r.m_MaxValue = array[first];
    for (int i = first + 1; i < end; ++i)
    {
        if (array[i] < r.m_MinValue)
        {
            r.m_MinValue = array[i];
            r.m_MinIndex = static_cast<uint32_t>(i);
        }
        if (array[i] > r.m_MaxValue)
        {
            r.m_MaxValue = array[i];
            r.m_MaxIndex = static_cast<uint32_t>(i);
        }
    }
    return r;
}

double DoubleVectorAverage(const DoubleVector& array, int startIndex, int length)
{
    int first = 0;
    int end = 0;
    // A negative length is made 0 here and averages to 0.0; passed on as it is, Range would read
    // it as "to the end".
    Range(array, startIndex, std::max(length, 0), &first, &end);
    if (first >= end)
        return 0.0;
    double sum = 0.0;
    for (int i = first; i < end; ++i)
        sum += array[i];
    // Divides by the elements really covered, not by length: {1, 2, 3} from 1 with length 5 gives
    // (2 + 3) / 2 = 2.5.
    return sum / (end - first);
}

double DoubleVectorSum(const DoubleVector& array)
{
    double sum = 0.0;
    for (double v : array)
        sum += v;
    return sum;
}

double DoubleVectorSquareSum(const DoubleVector& array)
{
    double sum = 0.0;
    for (double v : array)
        sum += v * v;
    return sum;
}

double DoubleVectorMean(const DoubleVector& array)
{
    return array.isEmpty() ? 0.0 : DoubleVectorSum(array) / array.size();
}

namespace
{
// The mean taken about the first element, so that data that do not vary give
// exactly that element and deviations of exactly zero.
double ShiftedMean(const DoubleVector& array)
{
    // Element 0 is read unchecked, so callers must rule out an empty vector first.
    const double origin = array[0];
    double sum = 0.0;
    for (double v : array)
        sum += v - origin;
    return origin + sum / array.size();
}
} // namespace

double DoubleVectorStdDev(const DoubleVector& array)
{
    if (array.isEmpty())
        return 0.0;
    // Two passes: the deviations from the mean, so rounding can never make
    // the variance negative as square sum / N - mean^2 can.
    const double mean = ShiftedMean(array);
    double sum = 0.0;
    for (double v : array)
        sum += (v - mean) * (v - mean);
    return std::sqrt(std::max(0.0, sum / array.size()));
}

double PearsonCoeff(const DoubleVector& x, const DoubleVector& y)
{
    const int n = std::min(x.size(), y.size());
    if (n == 0)
        return 0.0;
    // Both are cut to the common length before anything is computed, so that means and deviations
    // cover the same n pairs.
    const DoubleVector xs = x.mid(0, n);
    const DoubleVector ys = y.mid(0, n);
    const double sx = DoubleVectorStdDev(xs);
    const double sy = DoubleVectorStdDev(ys);
    // A vector that does not vary correlates with nothing.
    if (sx == 0.0 || sy == 0.0)
        return 0.0;
    const double mx = ShiftedMean(xs);
    const double my = ShiftedMean(ys);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (xs[i] - mx) * (ys[i] - my);
    // The n matches the division by N inside the standard deviations. For {1, 2, 3} and {2, 4, 6}
    // the sum is 4 and n x sx x sy is 4 too, giving 1 up to rounding.
    return sum / (n * sx * sy);
}

DoubleVector operator-(const DoubleVector& a, double b)
{
    DoubleVector out(a);
    for (double& v : out)
        v -= b;
    return out;
}

DoubleVector operator*(const DoubleVector& a, const DoubleVector& b)
{
    const int n = std::min(a.size(), b.size());
    // The result keeps a's length: where b is shorter, the remaining elements stay 0, and extra
    // elements of b are ignored.
    DoubleVector out(a.size(), 0.0);
    for (int i = 0; i < n; ++i)
        out[i] = a[i] * b[i];
    return out;
}

FWHMData DoubleVectorFWHM(const DoubleVector& array, int peakIndex, double peakPercent, int searchWidth)
{
    const int n = array.size();
    if (n == 0)
        return FWHMData{0.0, 0.0};

    int peak = 0;
    double peakValue = 0.0;
    if (peakIndex == -1)
    {
        for (int i = 0; i < n; ++i)
        {
            // The strict comparison keeps the first of several equal peaks.
            if (array[i] > peakValue)
            {
                peakValue = array[i];
                peak = i;
            }
        }
    }
    else
    {
        peak = std::min(std::max(peakIndex, 0), n - 1);
        peakValue = array[peak];
    }

    int leftLimit = 0;
    int rightLimit = n - 1;
    if (searchWidth >= 0)
    {
        // Integer division: a width of 5 gives 2 elements on each side, the same as 4.
        const int half = searchWidth / 2;
        leftLimit = std::max(peak - half, 0);
        rightLimit = std::min(peak + half, n - 1);
    }
    const double search = peakValue * peakPercent;

    // The crossing between element i (below the level) and its neighbour j;
    // i itself when j lies outside the array or the two do not differ.
    auto crossing = [&](int i, int j) -> double
    {
        if (j < 0 || j >= n || array[i] == array[j])
            return i;
        return EvalLineAtY(i, j, array[i], array[j], search);
    };

    // The window's edges stand as the answer on a side where the curve never falls below the
    // level.
    FWHMData r{static_cast<double>(leftLimit), static_cast<double>(rightLimit)};
    // Walks outward from the peak and stops at the first element below the level, so a second lobe
    // further out does not widen the result.
    for (int i = peak; i >= leftLimit; --i)
    {
        if (array[i] < search)
        {
            // The neighbour towards the peak was passed just before and was not below the level.
            // In {0, 2, 10, 4, 0} with 0.5 the level is 5: the left crossing lies between elements
            // 1 and 2 at 1.375, the right one between 3 and 2 at about 2.83.
            r.m_Left = crossing(i, i + 1);
            break;
        }
    }
    for (int i = peak; i <= rightLimit; ++i)
    {
        if (array[i] < search)
        {
            r.m_Right = crossing(i, i - 1);
            break;
        }
    }
    return r;
}

DoubleVector DoubleVectorDerivative(const DoubleVector& array, int numIndicesToSkip)
{
    const int n = array.size();
    const int s = std::max(numIndicesToSkip, 1);
    DoubleVector result(n, 0.0);
    // Too short for one difference: all zero rather than a read past the ends.
    if (n <= 2 * s)
        return result;
    // Earlier minus later and not divided by the distance, so rising data give negative values:
    // {1, 2, 4, 7, 11} with a skip of 1 becomes {-3, -3, -5, -7, -7}.
    for (int i = s; i <= n - s - 1; ++i)
        result[i] = array[i - s] - array[i + s];
    for (int i = 0; i < s; ++i)
        result[i] = result[s];
    for (int i = n - s; i < n; ++i)
        result[i] = result[n - s - 1];
    return result;
}

DoubleVector DoubleVectorSubset(const DoubleVector& array, int startIndex, int length)
{
    // A start outside the array gives an empty vector instead of being moved inside, as Range
    // would do; a length past the end is cut by mid.
    if (startIndex < 0 || startIndex >= array.size() || length <= 0)
        return DoubleVector();
    return array.mid(startIndex, length);
}

DoubleVector WLFactory(double startWL, double endWL, int count)
{
    // Keeps the division by count - 1 away from zero; a count of 0 or less also yields the one
    // element.
    if (count < 2)
        return DoubleVector{startWL};
    DoubleVector out(count);
    const double step = (endWL - startWL) / (count - 1);
    // Each value is computed from the start, so rounding does not pile up: 400 to 700 with 31
    // points has step 10 and ends at 400 + 10 x 30.
    for (int i = 0; i < count; ++i)
        out[i] = startWL + step * i;
    return out;
}

double EvalLineAtX(double m, double b, double atX)
{
    return b + m * atX;
}

double EvalLineAtX(double x0, double x1, double y0, double y1, double atX)
{
    // Starts from the second point; x0 and x1 must differ.
    return y1 + (y1 - y0) / (x1 - x0) * (atX - x1);
}

double EvalLineAtY(double m, double b, double atY)
{
    return (atY - b) / m;
}

double EvalLineAtY(double x0, double x1, double y0, double y1, double atY)
{
    // Needs y0 and y1 to differ, which the peak-width search checks before calling.
    return (atY - y0) * (x1 - x0) / (y1 - y0) + x0;
}
