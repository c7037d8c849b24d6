// The multi-colour calculation on a two-colour cube of the default camera
// geometry (enclosing box 164 x 164 grey pixels): the whole check and
// calculation, and the per-pixel spectra with their colour conversion beside
// the plain per-pixel Lagrange interpolation of every pixel's own curve.

#include "base/MathHelper.h"
#include "camera/Aperture.h"
#include "lib/icce/src/lib/colorlib/ColorMath.h"
#include "measure/CalcAdvancedMeas.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{
// Grey-pixel dimensions of the default camera window. The raw width given to the geometry is twice
// GRAY_W, and the pixel loop takes a column as i % GRAY_W, so these must agree with the geometry
// below.
constexpr int GRAY_W = 344;
constexpr int GRAY_H = 251;

// The cube holds a raw pointer to the aperture, so aperture is declared first: members are
// destroyed in reverse order and the cube goes before what it points to.
struct Scene
{
    Scene()
    {
        ApertureGeometry g;
        g.m_PreviewBorders = QRect(160, 78, 328, 328);
        g.m_GrayViewingWindow = QRect(63, 22, 200, 200);
        g.m_RawWidth = 2 * GRAY_W;
        g.m_GrayWidth = GRAY_W;
        Aperture::SetGeometry(g);
        aperture = std::make_unique<Aperture>();
        cube = std::make_unique<ImageCubeMeasurement>(aperture.get());
        // Ten columns right of the box's centre, so red covers 20 more columns of the 12 mm box
        // than blue does and the two areas differ in size.
        const int split = aperture->Get12mmBoxGrayscale().center().x() + 10;
        // A camera's noise: the colour engine finds no colour in flat regions.
        std::mt19937 random(3);
        std::uniform_real_distribution<double> noise(0.99, 1.01);
        for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
        {
            // Appended before the 690 nm skip, so that cwls[p] keeps matching wheel position p.
            // The sine moves each centre off its nominal value by up to 0.9 nm: p = 1 gives
            // 410.89, which leaves real interpolation work to do.
            cwls.append(400.0 + 10.0 * p + 0.9 * std::sin(1.7 * p));
            if (p == eFilterWheel690)
                continue;
            ZEL_Wavelength_Packet& packet = cube->m_MeasImages[p];
            // An empty raw frame is enough, since only the computed image is filled, but the
            // append has to come before element 0 is taken.
            packet.AppendCameraRawFrame(CameraRawFrame());
            CompChainImage& image = packet.m_pCompChainImage[0];
            image.m_Width = GRAY_W;
            image.m_Height = GRAY_H;
            const double wl = cwls[p];
            // A step from about 6 to 80 with its midpoint, 43, at 600 nm; the blue curve peaks at
            // 60 near 460 nm and falls back to 8.
            const double red = 6.0 + 74.0 / (1.0 + std::exp(-(wl - 600.0) / 12.0));
            const double blue = 8.0 + 52.0 * std::exp(-std::pow((wl - 460.0) / 35.0, 2));
            for (int i = 0; i < GRAY_W * GRAY_H; ++i)
                image.SetImageData(uint32_t(i), ((i % GRAY_W) < split ? red : blue) * noise(random));
        }
        ICCE_Init();
    }
    std::unique_ptr<Aperture> aperture;
    std::unique_ptr<ImageCubeMeasurement> cube;
    DoubleVector cwls;
};

Scene& TheScene()
{
    // Built on first use, so after main has set ZEL_ROOT and outside the timed loops. The colour
    // library is initialised with it, so a benchmark calls this before any conversion.
    static Scene scene;
    return scene;
}

void BM_AdvancedCheckAndCalculation(benchmark::State& state)
{
    Scene& s = TheScene();
    CalcAdvancedMeas calc;
    for (auto _ : state)
    {
        double uniformity = 0.0;
        QVector<Refls> refls;
        calc.DoAdvancedMeasurementCheck(*s.cube, s.cwls, &uniformity);
        calc.DoAdvancedMeasurementCalculations(*s.cube, s.cwls, &refls);
        // Any other count means the cube was not split into its red and blue parts, and the time
        // would stand for different work.
        if (refls.size() != 2)
            state.SkipWithError("not two colours");
        benchmark::DoNotOptimize(refls.data());
    }
}
BENCHMARK(BM_AdvancedCheckAndCalculation)->Unit(benchmark::kMillisecond);

// The XYZ image over the enclosing box and the L*C*h image over the 12 mm box.
void BM_PixelSpectra_WeightMatrix(benchmark::State& state)
{
    Scene& s = TheScene();
    CalcAdvancedMeas calc;
    XYZ_Image xyz{0, 0, nullptr};
    LCH_Image lch{0, 0, nullptr};
    const DoubleVector ones;
    for (auto _ : state)
    {
        calc.ConvertCompReflCubeToXYZ_Image(*s.cube, s.cwls, xyz);
        calc.ConvertCompReflCubeToLCH_Image(*s.cube, s.cwls, s.aperture->GetROI_12mmBoxGrayscale(),
                                            s.aperture->Get12mmBoxGrayscale(), lch, ones);
        benchmark::DoNotOptimize(xyz.pixels);
        benchmark::DoNotOptimize(lch.pixels);
    }
    // The bench owns both pixel arrays; the pointers start as null, which delete[] accepts.
    delete[] xyz.pixels;
    delete[] lch.pixels;
}
BENCHMARK(BM_PixelSpectra_WeightMatrix)->Unit(benchmark::kMillisecond);

// The anchor: each pixel's curve gathered and interpolated on its own.
void BM_PixelSpectra_NaiveLagrange(benchmark::State& state)
{
    Scene& s = TheScene();
    DoubleVector grid;
    for (int t = 0; t < NUM_REFLS; ++t)
        grid.append(400.0 + 10.0 * t);
    const PixelsInROI_Grayscale_Vector boxList = s.aperture->GetROI_MinEnclosingBoxGrayscale();
    const PixelsInROI_Grayscale_Vector list12 = s.aperture->GetROI_12mmBoxGrayscale();
    std::vector<XYZ_Pixel> xyz(size_t(boxList.size()));
    std::vector<LCH_Pixel> lch(size_t(list12.size()));
    const auto curveOf = [&](int32_t g)
    {
        Refls curve;
        for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
        {
            const ZEL_Wavelength_Packet& packet = s.cube->m_MeasImages[p];
            // Wavelength and value are skipped together, so the two vectors stay equally long; the
            // 690 nm grid point is then interpolated from its neighbours.
            if (!packet.IsWavelengthInUse())
                continue;
            curve.m_Refls.append(packet.m_pCompChainImage[0].GetImageData()[g]);
            curve.m_Wavelengths.append(s.cwls[p]);
        }
        return InterpRefls(curve.m_Wavelengths, curve.m_Refls, grid, true, 0.001);
    };
    for (auto _ : state)
    {
        // No curve is kept between the two loops: a pixel on both lists is gathered and
        // interpolated twice.
        for (int i = 0; i < boxList.size(); ++i)
        {
            XYZCOORD c;
            if (ColorMath_ReflToXYZ(curveOf(boxList[i]).constData(), D65_10, &c))
                xyz[size_t(i)] = XYZ_Pixel{c.X, c.Y, c.Z};
        }
        for (int i = 0; i < list12.size(); ++i)
        {
            CIELCHCOORD c;
            if (ColorMath_ReflToCIELCH(curveOf(list12[i]).constData(), D65_10, &c))
                lch[size_t(i)] = LCH_Pixel{c.L, c.C, c.h};
        }
        benchmark::DoNotOptimize(xyz.data());
        benchmark::DoNotOptimize(lch.data());
    }
}
BENCHMARK(BM_PixelSpectra_NaiveLagrange)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // The parameters live under a root of the bench's own.
    QTemporaryDir root;
    // Set before any benchmark runs, because the scene is built inside the first one. The
    // directory is declared before the application and so outlives it.
    qputenv("ZEL_ROOT", root.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
