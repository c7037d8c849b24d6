#pragma once

// Numeric helpers on double vectors and arrays: Lagrange interpolation of
// reflectance curves, extrema, averages and spread, peak width, a discrete
// derivative and the Pearson correlation.

#include "Instrument.h"

#include <cstdint>

struct ArrayMinMaxData
{
    uint32_t m_MinIndex;
    uint32_t m_MaxIndex;
    double m_MinValue;
    double m_MaxValue;
};

// Fractional indices where a peak crosses its search level.
struct FWHMData
{
    double m_Left;
    double m_Right;
};

// Polynomials through two, three or four points; exact at the points themselves.
double Lagrange_2Pt(double X0, double X1, double Y0, double Y1, double AtX);
double Lagrange_3Pt(double X0, double X1, double X2, double Y0, double Y1, double Y2, double AtX);
double Lagrange_4Pt(double X0, double X1, double X2, double X3, double Y0, double Y1, double Y2, double Y3,
                    double AtX);

// A cubic through two neighbours on each side, a parabola in the first and the
// last interval. Needs at least four ascending wavelengths.
double LagrangeRefl_NoClip(const double* WLs, const double* Refls, uint32_t Size, double InterpAtWL);
// As above; a value at or below ClipThreshold becomes ClipVal.
double LagrangeRefl(const double* WLs, const double* Refls, uint32_t Size, double InterpAtWL,
                    double ClipThreshold, double ClipVal);
// With `clip`, a value at or below clipVal becomes 0.001.
double InterpRefl(const DoubleVector& knownWLs, const DoubleVector& knownRefls, double atWL, bool clip,
                  double clipVal);
DoubleVector InterpRefls(const DoubleVector& knownWLs, const DoubleVector& knownRefls,
                         const DoubleVector& atWLs, bool clip, double clipVal);

// Over `length` elements from `startIndex` (-1: from 0; -1: to the end); the
// first smallest and the first largest win.
ArrayMinMaxData DoubleVectorMinMax(const DoubleVector& array, int startIndex = -1, int length = -1);
double DoubleVectorAverage(const DoubleVector& array, int startIndex, int length);
double DoubleVectorSum(const DoubleVector& array);
double DoubleVectorSquareSum(const DoubleVector& array);
double DoubleVectorMean(const DoubleVector& array);
// The population standard deviation (divided by N).
double DoubleVectorStdDev(const DoubleVector& array);
// 0 when either vector does not vary.
double PearsonCoeff(const DoubleVector& x, const DoubleVector& y);

DoubleVector operator-(const DoubleVector& a, double b);
DoubleVector operator*(const DoubleVector& a, const DoubleVector& b);

// Crossings of peakPercent x the peak, searched within searchWidth / 2 of the
// peak (-1: the whole array); peakIndex -1 finds the peak.
FWHMData DoubleVectorFWHM(const DoubleVector& array, int peakIndex, double peakPercent, int searchWidth);
// result[i] = array[i - s] - array[i + s], the ends repeating their neighbours.
DoubleVector DoubleVectorDerivative(const DoubleVector& array, int numIndicesToSkip);
DoubleVector DoubleVectorSubset(const DoubleVector& array, int startIndex, int length);
DoubleVector WLFactory(double startWL, double endWL, int count);

double EvalLineAtX(double m, double b, double atX);
double EvalLineAtX(double x0, double x1, double y0, double y1, double atX);
double EvalLineAtY(double m, double b, double atY);
double EvalLineAtY(double x0, double x1, double y0, double y1, double atY);
