// Reflectance to L*a*b* in blocks: the weights as doubles, four spectra per vector and a cube
// root without a library call, so a plane of spectra costs a few tens of cycles each.
#include "ColorMathPlanes.h"

#include <cmath>
#include <cstring>

#include "ColorMathInternal.h"

// With GCC on x86 the block loops are built twice, for AVX2 with FMA and for the baseline, and
// the loader picks one for the processor; elsewhere the vectors map onto the native ones. The
// vector helpers are always inlined, so no vector crosses a call and the ABI note is moot.
// Under ThreadSanitizer the loader would run the instrumented resolver before the sanitizer's
// runtime exists, so that build keeps the baseline only.
#pragma GCC diagnostic ignored "-Wpsabi"
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ZEL_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ZEL_VECTOR_CLONES
#endif
#define ZEL_INLINE inline __attribute__((always_inline))

namespace
{

typedef double v4d __attribute__((vector_size(32)));
typedef uint64_t v4u __attribute__((vector_size(32)));
typedef int64_t v4i __attribute__((vector_size(32)));

constexpr size_t kBlock = 64; // spectra whose XYZ are held before the cube roots
constexpr int kPadded = 32;   // bands rounded up to whole vectors
constexpr double kLabThreshold = 0.008856;

// The integer weights of both sets as doubles, padded with zeros, built once.
struct DoubleWeights
{
    double w[2][eILLUM_OBS_NumOf][3][kPadded];
    DoubleWeights() : w()
    {
        const XYZ_WEIGHTS_T* sets[2] = {ILLOBS_WEIGHTS_TABLE5, ILLOBS_WEIGHTS_TABLE6};
        for (int s = 0; s < 2; ++s)
            for (int p = 0; p < eILLUM_OBS_NumOf; ++p)
                for (int i = 0; i < NUM_REFLS; ++i)
                {
                    w[s][p][0][i] = sets[s][p].XWeight[i];
                    w[s][p][1][i] = sets[s][p].YWeight[i];
                    w[s][p][2][i] = sets[s][p].ZWeight[i];
                }
    }
};

const double (*WeightsInForce(int illumobsnr))[kPadded]
{
    static const DoubleWeights table;
    return table.w[pILLOBS_TABLE == ILLOBS_WEIGHTS_TABLE6 ? 1 : 0][illumobsnr];
}

ZEL_INLINE v4d Load(const double* p)
{
    v4d v;
    memcpy(&v, p, sizeof(v));
    return v;
}

ZEL_INLINE v4d Splat(double d)
{
    return v4d{d, d, d, d};
}

ZEL_INLINE v4u Bits(v4d v)
{
    v4u u;
    memcpy(&u, &v, sizeof(u));
    return u;
}

ZEL_INLINE v4d FromBits(v4u u)
{
    v4d v;
    memcpy(&v, &u, sizeof(v));
    return v;
}

ZEL_INLINE v4d Select(v4i mask, v4d a, v4d b)
{
    return FromBits((Bits(a) & (v4u)mask) | (Bits(b) & ~(v4u)mask));
}

// Cube root of positive, finite, normal x to within an ulp or two: a guess from the exponent
// bits (the high word divided by 3), a polynomial to about 23 bits, then one Halley step (a
// Newton step would leave about 1e-13, which a* and b* magnify past 1e-12).
ZEL_INLINE v4d Cbrt4(v4d x)
{
    const double two52 = 4503599627370496.0;
    const v4u magic = Bits(Splat(two52));
    const v4u hx = Bits(x) >> 32;
    const v4d q = (FromBits(hx | magic) - two52) * (1.0 / 3.0) + two52; // hx / 3, rounded
    const v4u third =
        Bits(q) & (v4u){0xFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFull};
    v4d t = FromBits((third + 715094163u) << 32);
    // Polynomial refinement (coefficients of the classic fdlibm/musl cbrt).
    const v4d r = (t * t) * (t / x);
    t = t * ((1.87595182427177009643 + r * (-1.88497979543377169875 + r * 1.621429720105354466140)) +
             ((r * r) * r) * (-0.758397934778766047437 + r * 0.145996192886612446982));
    const v4d rr = x / (t * t);
    return t + t * ((rr - t) / ((t + t) + rr));
}

ZEL_INLINE v4d LabF4(v4d t)
{
    const v4i above = t > kLabThreshold;
    const v4d root = Cbrt4(Select(above, t, Splat(1.0)));
    return Select(above, root, 7.787 * t + 0.137931034);
}

// L*a*b* of n (at most kBlock) raw weighted sums, scaled and clamped as ColorMath_ReflToXYZ
// does. A sum that is not finite (NaN or infinity in the spectrum) leaves its result unwritten;
// returns whether all were written.
ZEL_INLINE bool LabBlock(const double* X, const double* Y, const double* Z, size_t n, double Xn, double Yn,
                         double Zn, LPCIELABCOORD out)
{
    alignas(32) double L[kBlock + 3], A[kBlock + 3], B[kBlock + 3];
    alignas(32) int64_t ok[kBlock + 3];
    const v4d zero = Splat(0.0), one = Splat(1.0);
    for (size_t k = 0; k < n; k += 4)
    {
        v4d x = Load(X + k) / 100000.0, y = Load(Y + k) / 100000.0, z = Load(Z + k) / 100000.0;
        const v4d sum = x + y + z;
        const v4i finite = (sum - sum) == zero; // false for NaN and infinity
        x = Select(finite, Select(x < zero, zero, x), one);
        y = Select(finite, Select(y < zero, zero, y), one);
        z = Select(finite, Select(z < zero, zero, z), one);
        const v4d q = y / Yn;
        const v4d fy = LabF4(q);
        const v4d fx = LabF4(x / Xn);
        const v4d fz = LabF4(z / Zn);
        const v4d l = Select(q > kLabThreshold, 116.0 * fy - 16.0, 903.292 * q);
        const v4d a = 500.0 * (fx - fy), b = 200.0 * (fy - fz);
        memcpy(L + k, &l, sizeof(l));
        memcpy(A + k, &a, sizeof(a));
        memcpy(B + k, &b, sizeof(b));
        memcpy(ok + k, &finite, sizeof(finite));
    }
    bool all = true;
    for (size_t k = 0; k < n; ++k)
        if (ok[k])
        {
            out[k].L = L[k];
            out[k].a = A[k];
            out[k].b = B[k];
        }
        else
            all = false;
    return all;
}

ZEL_INLINE double Sum4(v4d v)
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}

bool Prepare(int illumobsnr, double* Xn, double* Yn, double* Zn)
{
    return PairHasWeights(illumobsnr) && GetWhite(illumobsnr, Xn, Yn, Zn);
}

} // namespace

ZEL_VECTOR_CLONES bool_t ColorMath_ReflsToCIELab(const double* refls, size_t count, int illumobsnr,
                                                 LPCIELABCOORD pLab)
{
    double Xn, Yn, Zn;
    if (!refls || !pLab || !Prepare(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    const double(*w)[kPadded] = WeightsInForce(illumobsnr);
    bool all = true;
    alignas(32) double X[kBlock + 3] = {}, Y[kBlock + 3] = {}, Z[kBlock + 3] = {};
    for (size_t first = 0; first < count; first += kBlock)
    {
        const size_t n = count - first < kBlock ? count - first : kBlock;
        for (size_t k = 0; k < n; ++k)
        {
            const double* r = refls + (first + k) * NUM_REFLS;
            __builtin_prefetch(r + 32 * NUM_REFLS);
            __builtin_prefetch(r + 32 * NUM_REFLS + 8);
            __builtin_prefetch(r + 32 * NUM_REFLS + 16);
            __builtin_prefetch(r + 32 * NUM_REFLS + 24);
            v4d ax = Splat(0.0), ay = ax, az = ax;
#pragma GCC unroll 8
            for (int i = 0; i < 28; i += 4)
            {
                const v4d v = Load(r + i);
                ax += Load(w[0] + i) * v;
                ay += Load(w[1] + i) * v;
                az += Load(w[2] + i) * v;
            }
            // The last three bands, with a zero in the lane of the missing 32nd band.
            const v4d tail = {r[28], r[29], r[30], 0.0};
            ax += Load(w[0] + 28) * tail;
            ay += Load(w[1] + 28) * tail;
            az += Load(w[2] + 28) * tail;
            const double x = Sum4(ax), y = Sum4(ay), z = Sum4(az);
            X[k] = x;
            Y[k] = y;
            Z[k] = z;
        }
        all = LabBlock(X, Y, Z, n, Xn, Yn, Zn, pLab + first) && all;
    }
    return all ? 1 : 0;
}

ZEL_VECTOR_CLONES bool_t ColorMath_ReflPlanesToCIELab(const double* const planes[NUM_REFLS], size_t count,
                                                      int illumobsnr, LPCIELABCOORD pLab)
{
    double Xn, Yn, Zn;
    if (!planes || !pLab || !Prepare(illumobsnr, &Xn, &Yn, &Zn))
        return 0;
    for (int i = 0; i < NUM_REFLS; ++i)
        if (!planes[i])
            return 0;
    const double(*w)[kPadded] = WeightsInForce(illumobsnr);
    bool all = true;
    // Long runs of each plane keep the 31 streams few enough for the prefetchers.
    constexpr size_t kRun = 8 * kBlock;
    alignas(32) double x[kRun + 3], y[kRun + 3], z[kRun + 3];
    for (size_t first = 0; first < count; first += kRun)
    {
        const size_t n = count - first < kRun ? count - first : kRun;
        for (size_t k = 0; k < n + 3; ++k)
            x[k] = y[k] = z[k] = 0.0;
        // Band by band over the run, in the exact path's order of summation.
        for (int i = 0; i < NUM_REFLS; ++i)
        {
            const double* __restrict band = planes[i] + first;
            const double wx = w[0][i], wy = w[1][i], wz = w[2][i];
            for (size_t k = 0; k < n; ++k)
            {
                x[k] += wx * band[k];
                y[k] += wy * band[k];
                z[k] += wz * band[k];
            }
        }
        for (size_t k = 0; k < n; k += kBlock)
        {
            const size_t m = n - k < kBlock ? n - k : kBlock;
            all = LabBlock(x + k, y + k, z + k, m, Xn, Yn, Zn, pLab + first + k) && all;
        }
    }
    return all ? 1 : 0;
}
