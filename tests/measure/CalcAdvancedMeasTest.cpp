// The multi-colour calculation on reflectance cubes painted in process: every
// pixel of a region carries one known spectrum sampled at the centre
// wavelengths, so each extracted curve, the uniformity verdict and the
// L*a*b* image are checked against the spectra put in.
#include "measure/CalcAdvancedMeas.h"

#include "base/FileNames.h"
#include "base/MathHelper.h"
#include "base/ParamManager.h"
#include "camera/Aperture.h"
#include "lib/icce/src/lib/colorlib/ColorMath.h"
#include "support/StatusOf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
// The camera of the default geometry: 688 x 502 raw, so 344 x 251 grey.
constexpr int GRAY_W = 344;
constexpr int GRAY_H = 251;

using Spectrum = std::function<double(double)>; // percent at a wavelength

double Logistic(double wl, double edge, double width)
{
    return 1.0 / (1.0 + std::exp(-(wl - edge) / width));
}
double Bump(double wl, double centre, double width)
{
    return std::exp(-std::pow((wl - centre) / width, 2));
}
const Spectrum RED = [](double wl) { return 6.0 + 74.0 * Logistic(wl, 600.0, 12.0); };
const Spectrum BLUE = [](double wl) { return 8.0 + 52.0 * Bump(wl, 460.0, 35.0); };
const Spectrum GREEN = [](double wl) { return 7.0 + 45.0 * Bump(wl, 530.0, 30.0); };

DoubleVector Grid()
{
    DoubleVector grid;
    for (int t = 0; t < NUM_REFLS; ++t)
        grid.append(400.0 + 10.0 * t);
    return grid;
}

// A factory's centre wavelengths are a nanometre or so off the nominal ones.
DoubleVector ShiftedCWLs()
{
    DoubleVector cwls;
    for (int p = 0; p < NUM_REFLS; ++p)
        cwls.append(400.0 + 10.0 * p + 0.9 * std::sin(1.7 * p));
    return cwls;
}

DoubleVector OnGrid(const Spectrum& s)
{
    DoubleVector v;
    for (double wl : Grid())
        v.append(s(wl));
    return v;
}

CIELCHCOORD LchOf(const Spectrum& s)
{
    CIELCHCOORD lch;
    EXPECT_TRUE(ColorMath_ReflToCIELCH(OnGrid(s).constData(), D65_10, &lch));
    return lch;
}

ApertureGeometry Geometry()
{
    ApertureGeometry g;
    g.m_PreviewBorders = QRect(160, 78, 328, 328);
    g.m_GrayViewingWindow = QRect(63, 22, 200, 200);
    g.m_RawWidth = 2 * GRAY_W;
    g.m_GrayWidth = GRAY_W;
    g.m_PixelsPer_mm = 11.5;
    return g;
}

// Which spectrum a grey pixel (x, y) carries.
using Regions = std::function<int(int x, int y)>;

class CalcAdvancedMeasTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Aperture::SetGeometry(Geometry());
        m_Aperture = std::make_unique<Aperture>();
        m_Cube = std::make_unique<ImageCubeMeasurement>(m_Aperture.get());
        ICCE_Init();
    }
    void TearDown() override
    {
        // Back to the defaults for the next test.
        const std::pair<const char*, int32_t> defaults[] = {{"DISABLENORMALMAP", 1},
                                                            {"OUTPUTLCHDATA", 0},
                                                            {"ADVANCEDMEASNUMDCECOLORS", 3},
                                                            {"ADVANCEDMEASUNIFORMITYTHRESHOLD", 350}};
        for (const auto& d : defaults)
            ParamManager::Instance()->SetInt(QLatin1String(d.first), d.second);
    }

    // Every position but 690 nm measured; pixel values from the regions'
    // spectra (a region past the last spectrum takes the last), with a camera's relative noise of up to
    // `noise` either way.
    void Paint(const Regions& regions, const std::vector<Spectrum>& spectra, const DoubleVector& cwls,
               double noise = 0.01)
    {
        std::mt19937 random(11);
        std::uniform_real_distribution<double> jitter(1.0 - noise, 1.0 + noise);
        for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
        {
            if (p == eFilterWheel690)
                continue;
            ZEL_Wavelength_Packet& packet = m_Cube->m_MeasImages[p];
            if (!packet.IsWavelengthInUse())
                packet.AppendCameraRawFrame(CameraRawFrame());
            CompChainImage& image = packet.m_pCompChainImage[0];
            image.m_Width = GRAY_W;
            image.m_Height = GRAY_H;
            std::vector<double> values;
            for (const Spectrum& s : spectra)
                values.push_back(s(cwls[p]));
            for (int y = 0; y < GRAY_H; ++y)
                for (int x = 0; x < GRAY_W; ++x)
                    image.SetImageData(uint32_t(y * GRAY_W + x),
                                       values[std::min(size_t(regions(x, y)), values.size() - 1)] *
                                           (noise > 0.0 ? jitter(random) : 1.0));
        }
    }

public:
    // The x below which `fraction` of the aperture's pixels lie.
    int SplitColumn(double fraction) const
    {
        std::vector<int> xs;
        for (int32_t g : m_Aperture->GetROI_Grayscale())
            xs.push_back(g % GRAY_W);
        std::sort(xs.begin(), xs.end());
        return fraction >= 1.0 ? GRAY_W : xs[size_t(fraction * xs.size())];
    }

    // The aperture's pixels as indices of the 12 mm box, worked out here.
    PixelsInROI_Grayscale_Vector BoxLocalAperture() const
    {
        const QRect box = m_Aperture->Get12mmBoxGrayscale();
        PixelsInROI_Grayscale_Vector out;
        for (int32_t g : m_Aperture->GetROI_Grayscale())
        {
            const int x = g % GRAY_W;
            const int y = g / GRAY_W;
            if (box.contains(x, y))
                out.append((y - box.top()) * box.width() + (x - box.left()));
        }
        return out;
    }
    QPoint Centre() const { return m_Aperture->Get12mmBoxGrayscale().center(); }
    int ApertureCount() const { return m_Aperture->GetROI_Grayscale().size(); }

protected:
    QVector<Refls> Calculate(const DoubleVector& cwls)
    {
        QVector<Refls> refls;
        EXPECT_EQ(m_Calc.DoAdvancedMeasurementCalculations(*m_Cube, cwls, &refls), STATUS_OK);
        return refls;
    }

    double Uniformity(const DoubleVector& cwls)
    {
        double u = -1.0;
        EXPECT_EQ(m_Calc.DoAdvancedMeasurementCheck(*m_Cube, cwls, &u), STATUS_OK);
        return u;
    }

    // The spectra of the curves in the order the calculation must give them:
    // the colour engine's colours for the LCH image (each named by the
    // spectrum nearest its hue), by their extracted pixel counts, largest
    // first, ties in the order found.
    std::vector<int> EngineOrder(const std::vector<Spectrum>& spectra, int32_t maxColors)
    {
        const PixelsInROI_Grayscale_Vector local = BoxLocalAperture();
        std::vector<LCH_Bounds> bounds(static_cast<size_t>(maxColors));
        int32_t found = 0;
        EXPECT_EQ(ICCE_ComputeDominantHuesImage(m_Calc.GetLCH_Image(), local.constData(), local.size(),
                                                maxColors, &found, bounds.data()),
                  ICCE_OK);
        std::vector<std::pair<int32_t, int>> counted; // (pixels, spectrum)
        for (int32_t k = 0; k < found; ++k)
        {
            std::vector<int32_t> out(size_t(local.size()));
            int32_t n = 0;
            double scale = 0.0;
            if (ICCE_DominantColorExtractImage(m_Calc.GetLCH_Image(), local.constData(), local.size(),
                                               bounds[size_t(k)], out.data(), &n, &scale) != ICCE_OK ||
                n == 0)
                continue;
            int nearest = 0;
            double best = 1e9;
            for (size_t s = 0; s < spectra.size(); ++s)
            {
                const double d =
                    std::fabs(std::remainder(LchOf(spectra[s]).h - bounds[size_t(k)].hue, 360.0));
                if (d < best)
                {
                    best = d;
                    nearest = int(s);
                }
            }
            counted.emplace_back(n, nearest);
        }
        std::stable_sort(counted.begin(), counted.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<int> order;
        for (const auto& c : counted)
            order.push_back(c.second);
        return order;
    }

    // Each curve is the spectrum of its colour, in the engine's order.
    void ExpectCurvesOf(const QVector<Refls>& refls, const std::vector<Spectrum>& spectra,
                        const DoubleVector& cwls, int32_t maxColors)
    {
        const std::vector<int> order = EngineOrder(spectra, maxColors);
        ASSERT_EQ(refls.size(), int(order.size()));
        for (size_t k = 0; k < order.size(); ++k)
            ExpectCurve(refls[int(k)], spectra[size_t(order[k])], cwls,
                        k == 0 ? "first curve" : "later curve");
    }

    static void ExpectCurve(const Refls& curve, const Spectrum& truth, const DoubleVector& cwls,
                            const char* what)
    {
        SCOPED_TRACE(what);
        ASSERT_EQ(curve.m_Refls.size(), 30);
        ASSERT_EQ(curve.m_Wavelengths.size(), 30);
        int k = 0;
        for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
        {
            if (p == eFilterWheel690)
                continue;
            EXPECT_EQ(curve.m_Wavelengths[k], cwls[p]);
            EXPECT_NEAR(curve.m_Refls[k], truth(cwls[p]), 1.0) << "at " << cwls[p] << " nm";
            ++k;
        }
    }

    std::unique_ptr<Aperture> m_Aperture;
    std::unique_ptr<ImageCubeMeasurement> m_Cube;
    CalcAdvancedMeas m_Calc;
};

// --- The multi-colour scenes -------------------------------------------------

struct SceneCase
{
    const char* name;
    std::function<Regions(CalcAdvancedMeasTest&)> regions;
    std::vector<Spectrum> spectra;
    bool uniform;
    int32_t maxColors;      // "ADVANCEDMEASNUMDCECOLORS"
    std::vector<int> found; // the spectra whose curves the result holds, in any order
};

TEST_F(CalcAdvancedMeasTest, EachColourGivesItsSpectrum)
{
    const auto bands = [](double a, double b)
    {
        return [a, b](CalcAdvancedMeasTest& t)
        {
            const int x1 = t.SplitColumn(a);
            const int x2 = t.SplitColumn(b);
            return Regions([x1, x2](int x, int) { return x < x1 ? 0 : x < x2 ? 1 : 2; });
        };
    };
    const auto speck = [](CalcAdvancedMeasTest& t)
    {
        const QPoint c = t.Centre() + QPoint(20, -15);
        const double r2 = 0.02 * t.ApertureCount() / M_PI;
        return Regions([c, r2](int x, int y)
                       { return (x - c.x()) * (x - c.x()) + (y - c.y()) * (y - c.y()) <= r2 ? 1 : 0; });
    };
    const std::vector<SceneCase> cases = {
        {"uniform", bands(1.0, 1.0), {GREEN}, true, 3, {0}},
        {"two colours 60/40", bands(0.6, 1.0), {RED, BLUE}, false, 3, {0, 1}},
        {"two colours 40/60", bands(0.4, 1.0), {RED, BLUE}, false, 3, {0, 1}},
        {"three colours 20/50/30", bands(0.2, 0.7), {GREEN, RED, BLUE}, false, 3, {0, 1, 2}},
        {"three colours, two asked for", bands(0.2, 0.7), {GREEN, RED, BLUE}, false, 2, {1, 2}},
        // The speck is below the engine's smallest colour: one curve, the main colour's.
        {"one colour with a 2 % speck", speck, {BLUE, RED}, false, 3, {0}},
    };
    const DoubleVector cwls = ShiftedCWLs();
    for (const SceneCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParamManager::Instance()->SetInt("ADVANCEDMEASNUMDCECOLORS", c.maxColors);
        Paint(c.regions(*this), c.spectra, cwls);
        EXPECT_EQ(CalcAdvancedMeas::IsUniform(Uniformity(cwls)), c.uniform);
        const QVector<Refls> refls = Calculate(cwls);
        std::vector<int> order = EngineOrder(c.spectra, c.maxColors);
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, c.found);
        ExpectCurvesOf(refls, c.spectra, cwls, c.maxColors);
        // "DISABLENORMALMAP" 1: a factor of 1 per pixel of the 12 mm box.
        const DoubleVector& factors = m_Calc.GetCompensationFactors();
        EXPECT_EQ(factors.size(), m_Aperture->GetROI_12mmBoxGrayscale().size());
        EXPECT_EQ(std::count(factors.begin(), factors.end(), 1.0), factors.size());
    }
}

// Curves of colours with equally many pixels keep the order in which the
// colours were found; a larger colour goes before them.
TEST_F(CalcAdvancedMeasTest, CurvesByPixelCountEqualCountsKeepTheirOrder)
{
    const struct
    {
        QVector<int32_t> counts;
        std::vector<int> order;
    } cases[] = {{{500, 500}, {0, 1}},
                 {{300, 700, 700, 100}, {1, 2, 0, 3}},
                 {{200, 900, 200, 900, 200}, {1, 3, 0, 2, 4}},
                 {{100, 200, 300}, {2, 1, 0}},
                 {{}, {}}};
    for (const auto& c : cases)
    {
        QVector<Refls> curves;
        for (int k = 0; k < c.counts.size(); ++k)
            curves.append(Refls{DoubleVector{double(k)}, DoubleVector{400.0}});
        const QVector<Refls> sorted = CalcAdvancedMeas::SortByPixelCount(curves, c.counts);
        std::vector<int> got;
        for (const Refls& r : sorted)
            got.push_back(int(r.m_Refls[0]));
        EXPECT_EQ(got, c.order);
    }
}

// --- The colour images ---------------------------------------------------------

// The L*a*b* image of a uniform patch is the colour-math library's value for
// its spectrum: exact when the centre wavelengths are the nominal ones, within
// the interpolation's error when they are not.
TEST_F(CalcAdvancedMeasTest, LabImageOfAUniformPatchIsItsSpectrumsColour)
{
    const DoubleVector nominal = Grid();
    struct Case
    {
        const char* name;
        DoubleVector cwls;
        Spectrum spectrum;
        double tolerance; // Delta E*ab
    } cases[] = {{"nominal wavelengths (690 nm interpolated)", nominal, RED, 1e-3},
                 {"shifted wavelengths, red", ShiftedCWLs(), RED, 0.1},
                 {"shifted wavelengths, blue", ShiftedCWLs(), BLUE, 0.1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Paint([](int, int) { return 0; }, {c.spectrum}, c.cwls, 0.0);
        CIELABCOORD truth;
        ASSERT_TRUE(ColorMath_ReflToCIELAB(OnGrid(c.spectrum).constData(), D65_10, &truth));
        LAB_Image lab;
        m_Calc.ConvertCompReflCubeToLab_Image(*m_Cube, c.cwls, lab);
        const QRect box = m_Aperture->GetMinEnclosingBoxGrayscale();
        ASSERT_EQ(lab.m_Width, uint32_t(box.width()));
        ASSERT_EQ(lab.m_Height, uint32_t(box.height()));
        double worst = 0.0;
        for (uint32_t i = 0; i < lab.m_Width * lab.m_Height; ++i)
        {
            CIELABCOORD got;
            got.L = lab.m_pL[i];
            got.a = lab.m_pA[i];
            got.b = lab.m_pB[i];
            double dE = 0.0;
            ASSERT_TRUE(ColorMath_LabToDElab(&got, &truth, &dE));
            worst = std::max(worst, dE);
        }
        EXPECT_LT(worst, c.tolerance);
    }
}

// The weight matrix with row gathers against the plain per-pixel Lagrange
// interpolation of every pixel's own curve, on a cube of random values.
TEST_F(CalcAdvancedMeasTest, PixelSpectraMatchPerPixelInterpolation)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(0.0, 100.0);
    const DoubleVector cwls = ShiftedCWLs();
    Paint([](int, int) { return 0; }, {[](double) { return 0.0; }}, cwls);
    DoubleVector measured;
    std::vector<const double*> images;
    for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
    {
        if (p == eFilterWheel690)
            continue;
        CompChainImage& image = m_Cube->m_MeasImages[p].m_pCompChainImage[0];
        for (int i = 0; i < GRAY_W * GRAY_H; ++i)
            image.SetImageData(uint32_t(i), value(random));
        measured.append(cwls[p]);
        images.push_back(image.GetImageData());
    }
    // An odd list: box rows, a stray pixel, one past the images.
    const QRect box = m_Aperture->Get12mmBoxGrayscale();
    PixelsInROI_Grayscale_Vector roi = ConvertGrayRect_ToGrayROI(GRAY_W, box);
    roi.insert(5, 7);
    roi.append(GRAY_W * GRAY_H);
    DoubleVector factors(roi.size() - 40, 0.0);
    for (double& f : factors)
        f = 0.5 + value(random) / 100.0;
    LCH_Image lch{0, 0, nullptr};
    m_Calc.ConvertCompReflCubeToLCH_Image(*m_Cube, cwls, roi, box, lch, factors);
    ASSERT_EQ(lch.width, uint32_t(box.width()));
    for (int i = 0; i < roi.size(); ++i)
    {
        CIELCHCOORD want{{0.0, 0.0, 0.0}};
        if (roi[i] < GRAY_W * GRAY_H)
        {
            DoubleVector curve;
            for (const double* image : images)
                curve.append(image[roi[i]] * (i < factors.size() ? factors[i] : 1.0));
            const DoubleVector s = InterpRefls(measured, curve, Grid(), true, 0.001);
            ASSERT_TRUE(ColorMath_ReflToCIELCH(s.constData(), D65_10, &want));
        }
        ASSERT_NEAR(lch.pixels[i].L, want.L, 1e-9) << "entry " << i;
        ASSERT_NEAR(lch.pixels[i].C, want.C, 1e-9) << "entry " << i;
        ASSERT_NEAR(lch.pixels[i].h, want.h, 1e-7) << "entry " << i;
    }
    delete[] lch.pixels;
}

// --- Parameters, files and failures ---------------------------------------------

TEST_F(CalcAdvancedMeasTest, UniformityThresholdDecides)
{
    // 350 thousandths by default: at the threshold the sample is uniform.
    const struct
    {
        int32_t threshold;
        double uniformity;
        bool uniform;
    } cases[] = {
        {350, 0.350, true}, {350, 0.3501, false}, {350, 0.0, true}, {350, NAN, true}, {1000, 0.9, true}};
    for (const auto& c : cases)
    {
        ParamManager::Instance()->SetInt("ADVANCEDMEASUNIFORMITYTHRESHOLD", c.threshold);
        EXPECT_EQ(CalcAdvancedMeas::IsUniform(c.uniformity), c.uniform) << c.threshold << " " << c.uniformity;
    }
}

// The top half of the 12 mm box is tilted by 20 degrees: lit from 45
// degrees it looks darker by cos^2 of the tilt, which its normal maps tell,
// so each colour's curve is its spectrum again. With the normal map off the
// darker half pulls the curves down.
TEST_F(CalcAdvancedMeasTest, NormalMapFactorsUndoATilt)
{
    const int split = SplitColumn(0.6);
    const DoubleVector cwls = ShiftedCWLs();
    const QRect box = m_Aperture->Get12mmBoxGrayscale();
    const int tiltBelow = box.center().y();
    const double tilt = 20.0 * M_PI / 180.0;
    const double darker = std::cos(tilt) * std::cos(tilt);
    const std::vector<Spectrum> spectra = {RED, BLUE};
    Paint([split](int x, int) { return x < split ? 0 : 1; }, spectra, cwls);
    for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
    {
        if (p == eFilterWheel690)
            continue;
        CompChainImage& image = m_Cube->m_MeasImages[p].m_pCompChainImage[0];
        for (int y = box.top(); y < tiltBelow; ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                image.GetImageData()[y * GRAY_W + x] *= darker;
    }
    for (int k = 0; k < 3; ++k)
    {
        const double azimuth = k * 2.0 * M_PI / 3.0;
        CompChainImage& image = m_Cube->m_NormalMapImages[k];
        image.m_Width = uint32_t(box.width());
        image.m_Height = uint32_t(box.height());
        for (int y = 0; y < box.height(); ++y)
            for (int x = 0; x < box.width(); ++x)
            {
                // n . l for the normal tilted towards azimuth 0 or straight up.
                const double theta = box.top() + y < tiltBelow ? tilt : 0.0;
                const double dot = std::sin(theta) * std::sin(M_PI / 4) * std::cos(azimuth) +
                                   std::cos(theta) * std::cos(M_PI / 4);
                image.SetImageData(uint32_t(y * box.width() + x), 300.0 * dot);
            }
    }

    ParamManager::Instance()->SetInt("DISABLENORMALMAP", 0);
    QVector<Refls> refls = Calculate(cwls);
    EXPECT_EQ(refls.size(), 2);
    ExpectCurvesOf(refls, spectra, cwls, 3);
    const DoubleVector& factors = m_Calc.GetCompensationFactors();
    ASSERT_EQ(factors.size(), box.width() * box.height());
    EXPECT_NEAR(factors.first(), 1.0 / darker, 1e-9);
    EXPECT_NEAR(factors.last(), 1.0, 1e-9);

    ParamManager::Instance()->SetInt("DISABLENORMALMAP", 1);
    refls = Calculate(cwls);
    ASSERT_FALSE(refls.isEmpty());
    const double top = *std::max_element(refls[0].m_Refls.begin(), refls[0].m_Refls.end());
    EXPECT_GT(std::max(RED(700.0), BLUE(450.0)) - top, 1.0) << "the tilt left no mark";

    // Normal maps of another size than the box are refused.
    ParamManager::Instance()->SetInt("DISABLENORMALMAP", 0);
    m_Cube->m_NormalMapImages[0].m_Width -= 1;
    QVector<Refls> failed{Refls()};
    EXPECT_EQ(m_Calc.DoAdvancedMeasurementCalculations(*m_Cube, cwls, &failed),
              STATUS_ADVANCED_MEASURE_ERROR);
    EXPECT_TRUE(failed.isEmpty());

    // The helper weighs the lights by the calibrated intensities it is given:
    // 1 / (sqrt 2 cos(tilt) sum of w_m n . l_m); and gives factors of 1 with the
    // normal map off.
    const double cal[3] = {1.0, 2.0, 3.0};
    double weighted = 0.0;
    for (int k = 0; k < 3; ++k)
        weighted += cal[k] / 6.0 *
                    (std::sin(tilt) * std::sin(M_PI / 4) * std::cos(k * 2.0 * M_PI / 3.0) +
                     std::cos(tilt) * std::cos(M_PI / 4));
    DoubleVector helper;
    m_Cube->m_NormalMapImages[0].m_Width += 1;
    EXPECT_EQ(m_Calc.CalculateNormalMapCompensationFactors(uint32_t(box.width()), uint32_t(box.height()),
                                                           *m_Cube, cal, helper),
              STATUS_OK);
    ASSERT_EQ(helper.size(), box.width() * box.height());
    EXPECT_NEAR(helper.first(), 1.0 / (std::sqrt(2.0) * std::cos(tilt) * weighted), 1e-9);
    EXPECT_NEAR(helper.last(), 1.0, 1e-9);
    EXPECT_EQ(m_Calc.CalculateNormalMapCompensationFactors(2, 2, *m_Cube, cal, helper),
              STATUS_ADVANCED_MEASURE_ERROR);
    ParamManager::Instance()->SetInt("DISABLENORMALMAP", 1);
    EXPECT_EQ(m_Calc.CalculateNormalMapCompensationFactors(2, 2, *m_Cube, cal, helper), STATUS_OK);
    EXPECT_EQ(helper, DoubleVector(4, 1.0));
}

TEST_F(CalcAdvancedMeasTest, LchFileWrittenWholeAndNotWorldWritable)
{
    const QString path = FileNames::PathInVolume(fvDEV, CalcAdvancedMeas::LCH_FILE_NAME);
    QFile::remove(path);
    const DoubleVector cwls = ShiftedCWLs();
    Paint([](int, int) { return 0; }, {GREEN}, cwls);
    Calculate(cwls);
    EXPECT_FALSE(QFile::exists(path)) << "written with OUTPUTLCHDATA 0";

    ParamManager::Instance()->SetInt("OUTPUTLCHDATA", 1);
    Calculate(cwls);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(GetNumberOfFramesInFile(bytes), 3);
    QByteArray expected;
    ConvertLCH_ImageToManagedFrameImages(m_Calc.GetLCH_Image(), expected);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(QFileInfo(path).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser |
                                                 QFileDevice::ReadGroup | QFileDevice::ReadOther);
    EXPECT_TRUE(QFileInfo::exists(path));
    // No temporary file left beside it.
    const QStringList left = QFileInfo(path).dir().entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.filter(CalcAdvancedMeas::LCH_FILE_NAME).size(), 1) << left.join(" ").toStdString();

    // A file that cannot be written ends the calculation with no curves.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    QVector<Refls> refls{Refls()};
    EXPECT_EQ(StatusOf([&] { m_Calc.DoAdvancedMeasurementCalculations(*m_Cube, cwls, &refls); }),
              STATUS_FILE_WRITE_FAIL);
    EXPECT_TRUE(refls.isEmpty());
    QDir(path).removeRecursively();
}

TEST_F(CalcAdvancedMeasTest, RefusalsLeaveNoCurves)
{
    const DoubleVector cwls = ShiftedCWLs();
    Paint([](int, int) { return 0; }, {GREEN}, cwls);
    QVector<Refls> refls{Refls()};
    // A measured position without a centre wavelength.
    EXPECT_EQ(StatusOf([&] { m_Calc.DoAdvancedMeasurementCalculations(*m_Cube, cwls.mid(0, 20), &refls); }),
              STATUS_ADVANCED_MEASURE_ERROR);
    EXPECT_TRUE(refls.isEmpty());
    double u = 0.0;
    EXPECT_EQ(StatusOf([&] { m_Calc.DoAdvancedMeasurementCheck(*m_Cube, cwls.mid(0, 20), &u); }),
              STATUS_ADVANCED_MEASURE_ERROR);
    // A cube without an aperture.
    ImageCubeMeasurement bare(nullptr);
    EXPECT_EQ(StatusOf([&] { m_Calc.DoAdvancedMeasurementCheck(bare, cwls, &u); }),
              STATUS_ADVANCED_MEASURE_ERROR);
}

// The pre-check's colours from a raw frame: red right of green 1, blue below it.
TEST_F(CalcAdvancedMeasTest, PreCheckReadsTheCellsColours)
{
    CameraRawFrame frame;
    frame.m_Width = 2 * GRAY_W;
    frame.m_Height = 2 * GRAY_H;
    for (uint32_t y = 0; y < frame.m_Height; ++y)
        for (uint32_t x = 0; x < frame.m_Width; ++x)
        {
            const bool odd = x % 2, low = y % 2;
            frame.SetImageData(y * frame.m_Width + x, !low ? (odd ? 3000 : 1000) : (odd ? 1002 : 2000));
        }
    RGB_Image rgb{0, 0, nullptr};
    CalcAdvancedMeas::ConvertRawFrameToRGB_Image(frame, *m_Aperture, &rgb);
    const QRect box = m_Aperture->GetMinEnclosingBoxGrayscale();
    ASSERT_EQ(rgb.width, uint32_t(box.width()));
    ASSERT_EQ(rgb.height, uint32_t(box.height()));
    for (uint32_t i = 0; i < rgb.width * rgb.height; ++i)
    {
        ASSERT_EQ(rgb.pixels[i].red, 3000);
        ASSERT_EQ(rgb.pixels[i].green, 1001);
        ASSERT_EQ(rgb.pixels[i].blue, 2000);
    }
    delete[] rgb.pixels;
    double u = -1.0;
    EXPECT_EQ(m_Calc.DoAdvancedMeasurementPreCheck(*m_Cube, frame, &u), STATUS_OK);
    EXPECT_EQ(u, 0.0);
}
} // namespace
