// The per-filter pipeline on a 4 x 4 Bayer frame (a 2 x 2 gray image) whose
// every value is known: the step table as one table of masks, the side-sensor
// arithmetic, the zero guards, and what a side-sensor calibration stores.
#include "measure/CalcPipeline.h"

#include "base/FileNames.h"
#include "base/InstrumentHelpers.h"
#include "camera/Aperture.h"
#include "factory/FactoryDataManager.h"
#include "image/ImageHelper.h"
#include "measure/ProcessMask.h"
#include "support/ResidentPages.h"
#include "support/StatusOf.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr uint32_t W = 4;
constexpr uint32_t H = 4;
constexpr int32_t PIXELS = W * H;
constexpr int32_t GRAY = PIXELS / 4;
constexpr uint32_t RAW_TRACKER = 0x5;

QSize TinyGray()
{
    return QSize(W / 2, H / 2);
}

// The world of the frames: lit counts, bias, unlit counts, exposures.
uint16_t LitRaw(int i)
{
    // Pixel 0 below the bias, pixel 1 equal to it: neither is linearised.
    return i == 0 ? 5 : i == 1 ? 11 : static_cast<uint16_t>(100 + 10 * i);
}
uint16_t Bias(int i)
{
    return static_cast<uint16_t>(10 + i);
}
uint16_t UnlitRaw(int i)
{
    return static_cast<uint16_t>(20 + i); // 10 above the bias everywhere
}
constexpr double LIT_EXPOSURE = 0.040;
constexpr double UNLIT_EXPOSURE = 0.020;
constexpr double AMBIENT_RATIO = LIT_EXPOSURE / UNLIT_EXPOSURE;

// The linearity tables: distinct per colour, never 0.
double LutR(int n)
{
    return 2 * n + 1;
}
double LutG(int n)
{
    return 3 * n + 1;
}
double LutB(int n)
{
    return 5 * n + 1;
}

QByteArray LutBytes()
{
    QByteArray bytes(FactoryDataManager::LUT_BYTES, '\0');
    auto* data = reinterpret_cast<uint8_t*>(bytes.data());
    for (int n = 0; n < FactoryDataManager::LUT_ENTRIES; ++n)
    {
        PutFrameField<uint16_t>(data + 2 * n, static_cast<uint16_t>(LutR(n)));
        PutFrameField<uint16_t>(data + 2 * (FactoryDataManager::LUT_ENTRIES + n),
                                static_cast<uint16_t>(LutG(n)));
        PutFrameField<uint16_t>(data + 2 * (2 * FactoryDataManager::LUT_ENTRIES + n),
                                static_cast<uint16_t>(LutB(n)));
    }
    return bytes;
}

// Factory cubes of the tiny gray size: flat field 1 + 0.1 x pixel, plaque 90 - pixel.
double FlatField(int g)
{
    return 1.0 + 0.1 * g;
}
double Plaque(int g)
{
    return 90.0 - g;
}

void WriteAndLoadCube(eFactoryReflCube cube, const char* name, const std::function<double(int)>& value)
{
    QByteArray bytes(4, '\0');
    PutFrameField<uint32_t>(reinterpret_cast<uint8_t*>(bytes.data()), FactoryDataManager::NUM_CUBE_SLOTS);
    for (int slot = 0; slot < FactoryDataManager::NUM_CUBE_SLOTS; ++slot)
    {
        ZEL_Calibrated_Reflectance_Image image(W / 2, H / 2);
        image.m_Width = W / 2;
        image.m_Height = H / 2;
        image.m_WaveLength = slot < 29 ? 400 + 10 * slot : 700;
        for (int g = 0; g < GRAY; ++g)
            image.SetImageData(g, value(g));
        QByteArray frame;
        image.GetFrame(frame);
        bytes += frame;
    }
    const QString path = FileNames::PathInVolume(fvFACTORY, QLatin1String(name));
    QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    FactoryDataManager::Instance()->LoadFactoryReflCube(cube, path);
}

PixelsInROI_Grayscale_Vector Range(int n)
{
    PixelsInROI_Grayscale_Vector list;
    for (int i = 0; i < n; ++i)
        list << i;
    return list;
}

// Calibration data of the tiny world.
struct TinySources final : CalcPipelineSources
{
    TinySources()
    {
        for (CompChainImage* image : {&white, &black})
        {
            image->m_Width = W / 2;
            image->m_Height = H / 2;
        }
        white.m_IntegrationTime = 0.020;
        black.m_IntegrationTime = 0.010;
        white.m_SideSensor = 300.0;
        for (int g = 0; g < GRAY; ++g)
        {
            black.SetImageData(g, 2.0 + g);
            white.SetImageData(g, 400.0 + 50 * g);
        }
    }
    const ZEL_Double_Image* GetWhiteCalCubeFramePointer(eFilterWheel) const override
    {
        if (!whiteValid)
            throw STATUS_CAL_NEEDS_WHITE;
        return &white;
    }
    const ZEL_Double_Image* GetBlackCalCubeFramePointer(eFilterWheel) const override
    {
        if (!blackValid)
            throw STATUS_CAL_NEEDS_BLACK;
        return &black;
    }
    double GetMasterWhiteMeasWindowAverage(eFilterWheel) const override { return mfw; }
    double GetMasterBlackMeasWindowAverage(eFilterWheel) const override { return mfb; }
    double GetMasterWhiteFOVSS_Average(eFilterWheel) const override { return ssfw; }
    double GetMasterBlackFOVSS_Average(eFilterWheel) const override { return ssfb; }
    PixelsInROI_Grayscale_Vector GetFovssROI_Grayscale() const override { return {0, 1}; }
    PixelsInROI_Grayscale_Vector GetFovssL_ROI_Grayscale() const override { return {0}; }
    PixelsInROI_Grayscale_Vector GetFovssR_ROI_Grayscale() const override { return {1}; }
    PixelsInROI_Grayscale_Vector GetMeasWindowROI_Grayscale() const override { return {2, 3}; }

    CompChainImage white;
    CompChainImage black;
    bool whiteValid = true;
    bool blackValid = true;
    double mfb = 10.0, ssfb = 20.0, mfw = 400.0, ssfw = 200.0;
};

class CalcPipelineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FactoryDataManager::SetGraySizeSource(&TinyGray);
        FactoryDataManager* factory = FactoryDataManager::Instance();
        factory->LoadLUT_RGB(LutBytes());
        WriteAndLoadCube(eFactoryCubeMeasPlaneFlatFieldReflCube, FactoryDataManager::MEAS_PLANE_FF_CUBE_FILE,
                         FlatField);
        WriteAndLoadCube(eFactoryCubeCalPlaqueReflCube, FactoryDataManager::CAL_PLAQUE_CUBE_FILE, Plaque);
        CalcPipeline::SetSources(&m_Sources);

        ApertureGeometry geometry;
        geometry.m_PreviewBorders = QRect(0, 0, W, H);
        geometry.m_GrayViewingWindow = QRect(0, 0, W / 2, H / 2);
        geometry.m_RawWidth = W;
        geometry.m_GrayWidth = W / 2;
        Aperture::SetGeometry(geometry);
        m_Aperture.SetROI_Grayscale({0, 1, 3});
        m_Cube.m_pAperture = &m_Aperture;
        m_Cube.m_PixelsOfInterestROI_Bayer = Range(PIXELS);
        m_Cube.m_PixelsOfInterestROI_BayerFull = Range(PIXELS);
        m_Cube.m_PixelsOfInterestROI_Grayscale = Range(GRAY);
        m_Cube.m_PixelsOfInterestROI_GrayscaleFull = Range(GRAY);
    }
    void TearDown() override { CalcPipeline::SetSources(nullptr); }

    static void Fill(CameraRawFrame& frame, eFilterWheel position, double exposure, uint16_t (*value)(int))
    {
        frame.m_Width = W;
        frame.m_Height = H;
        frame.m_WaveLength = WavelengthValueFromFilterWheelEnum(position);
        frame.m_IntegrationTime = exposure;
        frame.m_ProcessMaskTracker = RAW_TRACKER;
        frame.m_SideSensor = 150.0;
        for (int i = 0; i < PIXELS; ++i)
            frame.SetImageData(i, value(i));
    }

    void Frames(eFilterWheel position)
    {
        CameraRawFrame frame;
        Fill(frame, eFilterWheelBIAS, 0.001, Bias);
        m_Cube.m_LampOffImages[eFilterWheelBIAS].AppendCameraRawFrame(frame);
        Fill(frame, position, LIT_EXPOSURE, LitRaw);
        m_Cube.m_MeasImages[position].AppendCameraRawFrame(frame);
        Fill(frame, position, UNLIT_EXPOSURE, UnlitRaw);
        m_Cube.m_LampOffImages[position].AppendCameraRawFrame(frame);
    }

    CompChainImage& Lit(eFilterWheel position) { return m_Cube.m_MeasImages[position].m_pCompChainImage[0]; }

public:
    TinySources m_Sources;
    Aperture m_Aperture;
    ImageCubeMeasurement m_Cube;
    CalcPipeline m_Pipeline;
};

// Linearity: the tables blended by wavelength (t from 450, 550 nm), applied
// to counts above 0 only.
double Linear(int n, double wl)
{
    if (n <= 0)
        return n;
    if (wl < 450)
        return LutB(n);
    if (wl < 550)
    {
        const double t = (wl - 450) / 100;
        return t * LutG(n) + (1 - t) * LutB(n);
    }
    if (wl < 650)
    {
        const double t = (wl - 550) / 100;
        return t * LutR(n) + (1 - t) * LutG(n);
    }
    return LutR(n);
}

struct StepCase
{
    const char* what;
    eFilterWheel position;
    uint32_t mask;
    std::function<double(int i, double wl)> bayer; // expected lit Bayer pixel i (steps 0 to 4 only)
    uint32_t tracker;                              // expected bits in the lit image's tracker
};

TEST_F(CalcPipelineTest, TheFrontStepsOnTheBayerListAsTheMaskSelects)
{
    auto biased = [](int i) { return static_cast<int>(LitRaw(i)) - Bias(i); };
    const StepCase cases[] = {
        {"mask 0: the copy alone", eFilterWheel550, 0, [](int i, double) { return double(LitRaw(i)); }, 0},
        {"bias: a signed difference", eFilterWheel550, 0x100,
         [&](int i, double) { return double(biased(i)); }, 0x100},
        {"linearity at 440 nm: blue alone", eFilterWheel440, 0x500,
         [&](int i, double wl) { return Linear(biased(i), wl); }, 0x500},
        {"linearity at 450 nm: blue alone (t = 0)", eFilterWheel450, 0x500,
         [&](int i, double wl) { return Linear(biased(i), wl); }, 0x500},
        {"linearity at 500 nm: half green, half blue", eFilterWheel500, 0x500,
         [&](int i, double) { return biased(i) <= 0 ? biased(i) : 4.0 * biased(i) + 1; }, 0x500},
        {"linearity at 550 nm: green alone", eFilterWheel550, 0x500,
         [&](int i, double) { return biased(i) <= 0 ? biased(i) : LutG(biased(i)); }, 0x500},
        {"linearity at 650 nm: red alone", eFilterWheel650, 0x500,
         [&](int i, double) { return biased(i) <= 0 ? biased(i) : LutR(biased(i)); }, 0x500},
        {"linearity without bias: the raw counts", eFilterWheel700, 0x400,
         [&](int i, double) { return LutR(LitRaw(i)); }, 0x400},
        {"bias and the averaging alone: steps 0, 1 and 13", eFilterWheel550, 0x100100,
         [&](int i, double) { return double(biased(i)); }, 0x100100},
        {"ambient at the lit frame's exposure", eFilterWheel550, 0x900,
         [&](int i, double) { return biased(i) - AMBIENT_RATIO * 10; }, 0x900},
        {"bias, dark current, linearity, ambient", eFilterWheel600, 0xF00,
         [&](int i, double wl) { return Linear(biased(i), wl) - AMBIENT_RATIO * Linear(10, wl); }, 0xF00},
    };
    for (const StepCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Cube.Clear();
        Frames(c.position);
        ASSERT_EQ(m_Pipeline.Calc(c.position, c.mask, &m_Cube), STATUS_OK);
        const CompChainImage& lit = Lit(c.position);
        const double wl = WavelengthValueFromFilterWheelEnum(c.position);
        for (int i = 0; i < PIXELS; ++i)
            EXPECT_DOUBLE_EQ(lit.GetImageData()[i], c.bayer(i, wl)) << "pixel " << i;
        EXPECT_EQ(lit.m_ProcessMaskTracker, RAW_TRACKER | c.tracker);
        EXPECT_EQ(lit.m_Width, W);
        EXPECT_EQ(lit.m_IntegrationTime, LIT_EXPOSURE);
        // The unlit frame went through the same front steps, without ambient.
        const CompChainImage& unlit = m_Cube.m_LampOffImages[c.position].m_pCompChainImage[0];
        const int off = (c.mask & 0x100) ? 10 : UnlitRaw(5);
        EXPECT_DOUBLE_EQ(unlit.GetImageData()[5], (c.mask & 0x400) ? Linear(off, wl) : off);
    }
}

// Steps 8 to 12 on the gray image, and the averaging over the aperture.
TEST_F(CalcPipelineTest, TheGrayStepsFromConversionToReflectance)
{
    // 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000 with bias, at 550 nm.
    Frames(eFilterWheel550);
    const uint32_t mask = 0x100 | 0xF8000;
    ASSERT_EQ(m_Pipeline.Calc(eFilterWheel550, mask, &m_Cube), STATUS_OK);
    const CompChainImage& lit = Lit(eFilterWheel550);
    EXPECT_EQ(lit.m_Width, W / 2);
    EXPECT_EQ(lit.m_Height, H / 2);
    const double ratio = m_Sources.white.m_SideSensor / 150.0;
    for (int g = 0; g < GRAY; ++g)
    {
        // The cell of gray pixel g: green 1 at (2x, 2y), green 2 diagonally below.
        const int x = g % 2, y = g / 2;
        const int g1 = 2 * y * W + 2 * x, g2 = g1 + W + 1;
        const double gray = (double(LitRaw(g1)) - Bias(g1) + double(LitRaw(g2)) - Bias(g2)) / 2;
        const double m = gray * FlatField(g) * ratio;
        const double b = m_Sources.black.GetImageData()[g], w = m_Sources.white.GetImageData()[g];
        const double expected =
            (m - (LIT_EXPOSURE / 0.010) * b) / ((LIT_EXPOSURE / 0.020) * (w - 2.0 * b)) * Plaque(g);
        EXPECT_DOUBLE_EQ(lit.GetImageData()[g], expected) << "gray pixel " << g;
    }
    EXPECT_EQ(lit.m_ProcessMaskTracker, RAW_TRACKER | mask);

    // Only the averaging: the pixels stay, the mean over the aperture's list {0, 1, 3}.
    const double before[GRAY] = {lit.GetImageData()[0], lit.GetImageData()[1], lit.GetImageData()[2],
                                 lit.GetImageData()[3]};
    ASSERT_EQ(m_Pipeline.Calc(eFilterWheel550, 0x100000, &m_Cube), STATUS_OK);
    EXPECT_DOUBLE_EQ(m_Cube.m_MeasImages[eFilterWheel550].m_Refl, (before[0] + before[1] + before[3]) / 3);
    for (int g = 0; g < GRAY; ++g)
        EXPECT_EQ(lit.GetImageData()[g], before[g]);
    EXPECT_EQ(lit.m_ProcessMaskTracker, RAW_TRACKER | mask | 0x100000);
}

// A lit image that one calibration run made gray and the next keeps at the
// raw size holds every pixel of the second run: the gray frame gave back the
// pages past it (they read as zeros), so a pixel left to an earlier run shows.
TEST_F(CalcPipelineTest, ARawSizeRunAfterAGrayOneHoldsEveryPixelOfItsOwn)
{
    // 32 KiB of doubles at the raw size, 8 KiB gray: whole pages past the gray frame.
    constexpr uint32_t SIDE = 64;
    constexpr int32_t RAW = SIDE * SIDE;
    m_Cube.m_PixelsOfInterestROI_BayerFull = Range(RAW);
    m_Cube.m_PixelsOfInterestROI_GrayscaleFull = Range(RAW / 4);
    const auto frames = [&](int run)
    {
        m_Cube.Clear();
        const auto append = [](ZEL_Wavelength_Packet& packet, eFilterWheel position, double exposure,
                               const std::function<uint16_t(int)>& value)
        {
            CameraRawFrame frame;
            frame.m_Width = SIDE;
            frame.m_Height = SIDE;
            frame.m_WaveLength = WavelengthValueFromFilterWheelEnum(position);
            frame.m_IntegrationTime = exposure;
            frame.m_LampState = position == eFilterWheelBIAS ? 0 : 1;
            for (int i = 0; i < RAW; ++i)
                frame.SetImageData(i, value(i));
            packet.AppendCameraRawFrame(frame);
        };
        append(m_Cube.m_LampOffImages[eFilterWheelBIAS], eFilterWheelBIAS, 0.001,
               [](int i) { return static_cast<uint16_t>(10 + i % 7); });
        append(m_Cube.m_MeasImages[eFilterWheel550], eFilterWheel550, LIT_EXPOSURE,
               [run](int i) { return static_cast<uint16_t>(1000 * run + i % 997); });
        append(m_Cube.m_LampOffImages[eFilterWheel550], eFilterWheel550, UNLIT_EXPOSURE,
               [run](int i) { return static_cast<uint16_t>(20 * run + i % 13); });
    };
    frames(1);
    ASSERT_EQ(m_Pipeline.Calc(eFilterWheel550, ProcessMask::CAL_BLACK | 0x8100, &m_Cube), STATUS_OK);
    ASSERT_EQ(Lit(eFilterWheel550).m_Width, SIDE / 2);

    frames(2);
    ASSERT_EQ(m_Pipeline.Calc(eFilterWheel550, ProcessMask::CAL_BLACK | 0x100, &m_Cube), STATUS_OK);
    const CompChainImage& lit = Lit(eFilterWheel550);
    const CompChainImage& unlit = m_Cube.m_LampOffImages[eFilterWheel550].m_pCompChainImage[0];
    ASSERT_EQ(lit.m_Width, SIDE);
    ASSERT_EQ(lit.m_Height, SIDE);
    int wrong = 0;
    for (int i = 0; i < RAW; ++i)
    {
        const double bias = 10 + i % 7;
        wrong += lit.GetImageData()[i] != 2000 + i % 997 - bias;
        wrong += unlit.GetImageData()[i] != 40 + i % 13 - bias;
    }
    EXPECT_EQ(wrong, 0);
}

// Gray runs at the camera's size, as a measurement's positions go one after
// the other: only the first faults the raw frame's pages in; each leaves its
// lit image holding the gray frame and no page past it, the unlit one its
// raw frame; a run that fails before the gray step leaves the front steps'
// raw frame. Once the working buffers are given back, the next run faults a
// raw frame's pages in again.
TEST_F(CalcPipelineTest, GrayRunsFaultNoRawFramePagesBackInUntilTheWorkBuffersAreGivenBack)
{
    constexpr uint32_t RAW_W = 652, RAW_H = 488, GRAY_W = RAW_W / 2;
    constexpr int32_t RAW = RAW_W * RAW_H;
    constexpr int32_t CELLS = RAW / 4;
    const int64_t RAW_PAGES = static_cast<int64_t>(RAW * sizeof(double) / PageBytes());
    m_Cube.m_PixelsOfInterestROI_BayerFull = Range(RAW);
    m_Cube.m_PixelsOfInterestROI_GrayscaleFull = Range(CELLS);
    const auto lit = [](int position, int i) { return static_cast<uint16_t>(1000 + 7 * position + i % 991); };
    const auto bias = [](int i) { return static_cast<uint16_t>(10 + i % 7); };
    const auto frames = [&](eFilterWheel position)
    {
        const auto append = [](ZEL_Wavelength_Packet& packet, eFilterWheel at, double exposure, uint32_t lamp,
                               const std::function<uint16_t(int)>& value)
        {
            CameraRawFrame frame;
            frame.m_Width = RAW_W;
            frame.m_Height = RAW_H;
            frame.m_WaveLength = WavelengthValueFromFilterWheelEnum(at);
            frame.m_IntegrationTime = exposure;
            frame.m_LampState = lamp;
            for (int i = 0; i < RAW; ++i)
                frame.SetImageData(i, value(i));
            packet.AppendCameraRawFrame(frame);
        };
        if (m_Cube.m_LampOffImages[eFilterWheelBIAS].m_NumRawFrameImages == 0)
            append(m_Cube.m_LampOffImages[eFilterWheelBIAS], eFilterWheelBIAS, 0.001, 0, bias);
        append(m_Cube.m_MeasImages[position], position, LIT_EXPOSURE, 1,
               [&](int i) { return lit(position, i); });
        append(m_Cube.m_LampOffImages[position], position, UNLIT_EXPOSURE, 0,
               [](int i) { return static_cast<uint16_t>(30 + i % 13); });
    };
    constexpr uint32_t GRAY_MASK = ProcessMask::CAL_BLACK | ProcessMask::STEP_GRAY | ProcessMask::STEP_BIAS;
    // The run's minor page faults.
    const auto run = [&](eFilterWheel position, uint32_t mask)
    {
        const int64_t before = MinorFaultsOfThisThread();
        EXPECT_EQ(m_Pipeline.Calc(position, mask, &m_Cube), STATUS_OK);
        return MinorFaultsOfThisThread() - before;
    };
    // 550 nm: a cell's gray value is the mean of its two greens.
    const auto checkGray = [&](eFilterWheel position)
    {
        const CompChainImage& image = Lit(position);
        ASSERT_EQ(image.m_Width, GRAY_W);
        int64_t wrong = 0;
        for (int32_t g = 0; g < CELLS; ++g)
        {
            const int g1 = 2 * (g / GRAY_W) * RAW_W + 2 * (g % GRAY_W), g2 = g1 + RAW_W + 1;
            wrong += image.GetImageData()[g] !=
                     (lit(position, g1) - bias(g1) + lit(position, g2) - bias(g2)) / 2.0;
        }
        EXPECT_EQ(wrong, 0);
        const size_t frame = static_cast<size_t>(CELLS) * sizeof(double);
        EXPECT_EQ(ResidentPages(image.GetImageData() + CELLS, image.GetPixelBufferBytes() - frame), 0);
        const CompChainImage& unlit = m_Cube.m_LampOffImages[position].m_pCompChainImage[0];
        EXPECT_EQ(unlit.m_Width, RAW_W);
        EXPECT_EQ(unlit.GetImageData()[RAW - 1], 30 + (RAW - 1) % 13 - bias(RAW - 1));
    };

    frames(eFilterWheel550);
    run(eFilterWheel550, GRAY_MASK);
    checkGray(eFilterWheel550);
    // The pipeline of the next position, as the handler runs them: the raw
    // frame's pages are those of the first run.
    frames(eFilterWheel560);
    CalcPipeline next;
    EXPECT_EQ(next.Calc(eFilterWheel560, GRAY_MASK, &m_Cube), STATUS_OK);
    m_Cube.Clear();
    frames(eFilterWheel550);
    EXPECT_LT(run(eFilterWheel550, GRAY_MASK), RAW_PAGES / 8);
    checkGray(eFilterWheel550);

    // Failing at the FOVSS step: the front steps' raw frame stays, then a gray run again.
    m_Cube.Clear();
    frames(eFilterWheel550);
    m_Sources.ssfb = 0.0;
    const uint32_t failing = GRAY_MASK | ProcessMask::STEP_SIDE_SENSOR | ProcessMask::STEP_FOVSS;
    EXPECT_EQ(m_Pipeline.Calc(eFilterWheel550, failing, &m_Cube), STATUS_BOOM_DIV_BY_0);
    ASSERT_EQ(Lit(eFilterWheel550).m_Width, RAW_W);
    int64_t wrong = 0;
    for (int i = 0; i < RAW; ++i)
        wrong += Lit(eFilterWheel550).GetImageData()[i] != lit(eFilterWheel550, i) - bias(i);
    EXPECT_EQ(wrong, 0);
    m_Cube.Clear();
    frames(eFilterWheel550);
    run(eFilterWheel550, GRAY_MASK);
    checkGray(eFilterWheel550);

    CalcPipeline::ReleaseWorkBuffers();
    m_Cube.Clear();
    frames(eFilterWheel550);
    EXPECT_GT(run(eFilterWheel550, GRAY_MASK), RAW_PAGES / 2);
    checkGray(eFilterWheel550);
}

// The conversion combines each cell's colours by the filter's band, from the
// right places of the cell, in place, whatever order the list has.
TEST_F(CalcPipelineTest, GrayConversionTakesEachColourFromItsPlaceInTheCell)
{
    struct Band
    {
        eFilterWheel position;
        std::function<double(double r, double g1, double g2, double b)> gray;
    };
    const Band bands[] = {
        {eFilterWheel410, [](double, double, double, double b) { return b; }},
        {eFilterWheel510, [](double, double g1, double g2, double b) { return b + (g1 + g2) / 2; }},
        {eFilterWheel550, [](double, double g1, double g2, double) { return (g1 + g2) / 2; }},
        {eFilterWheel590, [](double r, double g1, double g2, double) { return r + (g1 + g2) / 2; }},
        {eFilterWheel620, [](double r, double, double, double) { return r; }},
        {eFilterWheel700, [](double r, double, double, double) { return r; }},
    };
    m_Cube.m_PixelsOfInterestROI_Grayscale = {3, 1, 2, 0};
    for (const Band& band : bands)
    {
        SCOPED_TRACE(WavelengthValueFromFilterWheelEnum(band.position));
        m_Cube.Clear();
        Frames(band.position);
        ASSERT_EQ(m_Pipeline.Calc(band.position, 0x8000, &m_Cube), STATUS_OK);
        const CompChainImage& lit = Lit(band.position);
        for (int g = 0; g < GRAY; ++g)
        {
            const int top = 2 * (g / 2) * W + 2 * (g % 2);
            const double g1 = LitRaw(top), r = LitRaw(top + 1), b = LitRaw(top + W), g2 = LitRaw(top + W + 1);
            EXPECT_DOUBLE_EQ(lit.GetImageData()[g], band.gray(r, g1, g2, b)) << "gray pixel " << g;
        }
    }
}

TEST_F(CalcPipelineTest, ScaleToWhiteGivesZeroWhereItsDenominatorIsZero)
{
    // White = 2 x black at pixels 1 and 3 (white exposure twice black's): zero denominators.
    m_Sources.white.SetImageData(1, 2.0 * m_Sources.black.GetImageData()[1]);
    m_Sources.white.SetImageData(3, 2.0 * m_Sources.black.GetImageData()[3]);
    Frames(eFilterWheel550);
    ASSERT_EQ(m_Pipeline.Calc(eFilterWheel550, 0x40000, &m_Cube), STATUS_OK);
    const CompChainImage& lit = Lit(eFilterWheel550);
    // Without the gray step the first four Bayer values are scaled as they stand.
    for (int g = 0; g < GRAY; ++g)
    {
        const double b = m_Sources.black.GetImageData()[g], w = m_Sources.white.GetImageData()[g];
        const double expected = (g == 1 || g == 3) ? 0.0
                                                   : (LitRaw(g) - (LIT_EXPOSURE / 0.010) * b) /
                                                         ((LIT_EXPOSURE / 0.020) * (w - 2.0 * b));
        EXPECT_DOUBLE_EQ(lit.GetImageData()[g], expected) << g;
    }
    EXPECT_EQ(lit.m_ProcessMaskTracker, RAW_TRACKER | 0x40000);
}

// A failing step returns its status; the steps before it stay applied and
// tracked, the rest do not run.
TEST_F(CalcPipelineTest, AFailingStepEndsTheRunWithItsStatus)
{
    struct FailCase
    {
        const char* what;
        std::function<void(CalcPipelineTest&)> arrange;
        uint32_t mask;
        STATUS_T status;
        uint32_t tracked;
    };
    constexpr uint32_t NOT_CHECKED = 0xFFFFFFFF;
    const FailCase cases[] = {
        {"zero black exposure", [](CalcPipelineTest& t) { t.m_Sources.black.m_IntegrationTime = 0.0; },
         0x1F8100, STATUS_BOOM_DIV_BY_0, 0x38100},
        {"zero white exposure", [](CalcPipelineTest& t) { t.m_Sources.white.m_IntegrationTime = 0.0; },
         0x1F8100, STATUS_BOOM_DIV_BY_0, 0x38100},
        {"no black calibration", [](CalcPipelineTest& t) { t.m_Sources.blackValid = false; }, 0x1F8100,
         STATUS_CAL_NEEDS_BLACK, 0x38100},
        {"no white calibration at the lamp drift",
         [](CalcPipelineTest& t) { t.m_Sources.whiteValid = false; }, 0x1F8100, STATUS_CAL_NEEDS_WHITE,
         0x18100},
        {"zero side sensor at the lamp drift",
         [](CalcPipelineTest& t)
         { t.m_Cube.m_MeasImages[eFilterWheel550].m_pCameraImages[0].m_SideSensor = 0.0; },
         0x1F8100, STATUS_BOOM_DIV_BY_0, 0x18100},
        {"empty aperture list", [](CalcPipelineTest& t) { t.m_Aperture.SetROI_Grayscale({}); }, 0x100000,
         STATUS_BOOM_DIV_BY_0, NOT_CHECKED},
    };
    for (const FailCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TinySources fresh;
        m_Sources = fresh;
        m_Aperture.SetROI_Grayscale({0, 1, 3});
        m_Cube.Clear();
        Frames(eFilterWheel550);
        c.arrange(*this);
        EXPECT_EQ(m_Pipeline.Calc(eFilterWheel550, c.mask, &m_Cube), c.status);
        if (c.tracked != NOT_CHECKED)
        {
            EXPECT_EQ(Lit(eFilterWheel550).m_ProcessMaskTracker & ~RAW_TRACKER, c.tracked);
        }
    }
    // An empty lit packet (690 nm is never visited) and a missing cube run nothing.
    EXPECT_EQ(StatusOf([&] { m_Pipeline.Calc(eFilterWheel690, 0x3FFF00, &m_Cube); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(StatusOf([&] { m_Pipeline.Calc(eFilterWheel550, 0x3FFF00, nullptr); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(m_Pipeline.CalcNoThrow(eFilterWheel690, 0x3FFF00, &m_Cube), STATUS_BAD_CMD_ARG);
}

// The compensation removes the side-sensor error that grows with the window
// to FOVSS ratio: none at the black master's ratio, all of ssfw - ssfb at the
// white master's.
TEST_F(CalcPipelineTest, FovssCompensationBetweenTheMasters)
{
    const double mfb = 10, ssfb = 20, mfw = 400, ssfw = 200; // rB 0.5, rW 2
    EXPECT_DOUBLE_EQ(CalcPipeline::CalcFovssComp(mfb, ssfb, mfw, ssfw, 30, 60), 60);
    EXPECT_DOUBLE_EQ(CalcPipeline::CalcFovssComp(mfb, ssfb, mfw, ssfw, 400, 200), 200 - (ssfw - ssfb));
    struct Zero
    {
        double mfb, ssfb, mfw, ssfw, mm, ssm;
    };
    const Zero zeros[] = {
        {mfb, 0, mfw, ssfw, 30, 60},          {mfb, ssfb, mfw, 0, 30, 60},
        {mfb, ssfb, mfw, ssfw, 30, 0},        {10, 20, 100, 200, 30, 60} /* equal ratios */,
        {0, 20, 400, 200, 0, 60} /* fwM 0 */,
    };
    for (const Zero& z : zeros)
        EXPECT_EQ(StatusOf([&] { CalcPipeline::CalcFovssComp(z.mfb, z.ssfb, z.mfw, z.ssfw, z.mm, z.ssm); }),
                  STATUS_BOOM_DIV_BY_0);
}

// Steps 5 and 6 of a measurement: region values at the white calibration's
// exposure, then compensated and brought to the factory FOVSS scale.
TEST_F(CalcPipelineTest, SideSensorValuesOfAMeasurement)
{
    FactoryDataManager::Instance()->SetFovssCalScaleFactory(eFilterWheel550, 1.25);
    Frames(eFilterWheel550);
    ASSERT_EQ(m_Pipeline.Calc(eFilterWheel550, 0x1000, &m_Cube), STATUS_OK);
    const ZEL_Wavelength_Packet& lit = m_Cube.m_MeasImages[eFilterWheel550];
    // At 550 nm a cell's value is its green mean; raw counts, white exposure 0.020 over 0.040.
    auto green = [](int g)
    {
        const int top = 2 * (g / 2) * W + 2 * (g % 2);
        return (LitRaw(top) + LitRaw(top + W + 1)) / 2.0;
    };
    const double scale = 0.020 / LIT_EXPOSURE;
    const double fovss = scale * (green(0) + green(1)) / 2;
    const double window = scale * (green(2) + green(3)) / 2;
    EXPECT_DOUBLE_EQ(lit.m_pCompChainImage[0].m_SideSensor, fovss);
    EXPECT_DOUBLE_EQ(lit.m_pCameraImages[0].m_SideSensor, fovss);
    EXPECT_DOUBLE_EQ(lit.m_pMeasWindowAvg[0], window);
    EXPECT_DOUBLE_EQ(lit.m_Crud[eCrudLocationsL], scale * green(0));
    EXPECT_DOUBLE_EQ(lit.m_Crud[eCrudLocationsR], scale * green(1));

    // In a white calibration the frame's own exposure is the reference.
    ASSERT_EQ(m_Pipeline.Calc(eFilterWheel550, 0x02001000, &m_Cube), STATUS_OK);
    EXPECT_DOUBLE_EQ(lit.m_pCompChainImage[0].m_SideSensor, fovss / scale);

    ASSERT_EQ(m_Pipeline.Calc(eFilterWheel550, 0x3000, &m_Cube), STATUS_OK);
    const double compensated = CalcPipeline::CalcFovssComp(10, 20, 400, 200, window, fovss);
    EXPECT_DOUBLE_EQ(lit.m_UFCSF, m_Sources.white.m_SideSensor / compensated);
    EXPECT_DOUBLE_EQ(lit.m_pCompChainImage[0].m_SideSensor, 1.25 * compensated);
    EXPECT_DOUBLE_EQ(lit.m_pCameraImages[0].m_SideSensor, 1.25 * compensated);
    EXPECT_TRUE(std::isnan(m_Pipeline.PendingFovssCalScale()));
}

// Step 5 of a measurement and of a side-sensor calibration refuses a lit
// frame whose raw pixels of the position's gray colours sit at full scale in
// a region it reads: more than one of them (a lone hot pixel passes) ends the
// run with STATUS_CAM_EXPOSURE_ERROR. The white calibration keeps its own rule.
TEST_F(CalcPipelineTest, AFrameClippedAtFullScaleFailsTheSideSensorStep)
{
    struct ClipCase
    {
        const char* what;
        eFilterWheel position;
        uint32_t mask;
        std::vector<int> pixels; // raw indices set to `level`
        uint16_t level;
        STATUS_T status;
    };
    // Cells 0 and 1 are the side sensor, 2 and 3 the window; a cell's blue pixel is W below its
    // green 1, its red one to the right.
    const ClipCase cases[] = {
        {"two blue pixels of the side sensor",
         eFilterWheel410,
         0x1000,
         {4, 6},
         4095,
         STATUS_CAM_EXPOSURE_ERROR},
        {"in a side-sensor calibration",
         eFilterWheel410,
         0x04001000,
         {4, 6},
         4095,
         STATUS_CAM_EXPOSURE_ERROR},
        {"in a white calibration", eFilterWheel410, 0x02001000, {4, 6}, 4095, STATUS_OK},
        {"a lone hot pixel", eFilterWheel410, 0x1000, {4}, 4095, STATUS_OK},
        {"one count below full scale", eFilterWheel410, 0x1000, {4, 6}, 4094, STATUS_OK},
        {"red pixels at a blue position", eFilterWheel410, 0x1000, {1, 3}, 4095, STATUS_OK},
        {"red pixels at a red position", eFilterWheel620, 0x1000, {1, 3}, 4095, STATUS_CAM_EXPOSURE_ERROR},
        {"both greens of a cell at a green position",
         eFilterWheel550,
         0x1000,
         {0, 5},
         4095,
         STATUS_CAM_EXPOSURE_ERROR},
        {"blue and green at a blue-green position",
         eFilterWheel510,
         0x1000,
         {4, 2},
         4095,
         STATUS_CAM_EXPOSURE_ERROR},
        {"two blue pixels of the window", eFilterWheel410, 0x1000, {12, 14}, 4095, STATUS_CAM_EXPOSURE_ERROR},
        // The test is on the raw frame: linearised, these counts lie far above full scale.
        {"the whole front of a measurement",
         eFilterWheel410,
         0x1F00,
         {12, 14},
         4095,
         STATUS_CAM_EXPOSURE_ERROR},
        {"below full scale after the whole front", eFilterWheel410, 0x1F00, {12, 14}, 4094, STATUS_OK},
    };
    for (const ClipCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Cube.Clear();
        Frames(c.position);
        CameraRawFrame& raw = m_Cube.m_MeasImages[c.position].m_pCameraImages[0];
        for (const int i : c.pixels)
            raw.SetImageData(static_cast<uint32_t>(i), c.level);
        EXPECT_EQ(m_Pipeline.Calc(c.position, c.mask, &m_Cube), c.status);
        // A refused frame's step is not marked as done.
        EXPECT_EQ((Lit(c.position).m_ProcessMaskTracker & 0x1000) != 0, c.status == STATUS_OK);
    }
}

// A side-sensor calibration's pipelines only note their scale; the operation
// thread stores them all at once, the factory scale only for a factory run.
TEST_F(CalcPipelineTest, ASideSensorCalibrationStoresItsScalesOnce)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    factory->SetFovssCalScaleFactory(eFilterWheel550, 1.0);
    factory->SetFovssCalScaleMeas(eFilterWheel550, 1.0);
    Frames(eFilterWheel550);
    for (uint32_t kind : {0x04000000u, 0x0C000000u})
    {
        SCOPED_TRACE(kind);
        factory->SetFovssCalScaleMeas(eFilterWheel550, 1.0);
        ASSERT_EQ(m_Pipeline.Calc(eFilterWheel550, kind | 0x3000, &m_Cube), STATUS_OK);
        const double ff = Lit(eFilterWheel550).m_SideSensor;
        const double fs = m_Sources.white.m_SideSensor / ff;
        EXPECT_DOUBLE_EQ(m_Pipeline.PendingFovssCalScale(), fs);
        EXPECT_EQ(factory->GetFovssCalScaleMeas(eFilterWheel550), 1.0) << "nothing stored from the pipeline";
        // The averaging pass after the walk keeps the note.
        ASSERT_EQ(m_Pipeline.Calc(eFilterWheel550, 0x100000, &m_Cube), STATUS_OK);
        CalcPipeline::StoreFovssCalScales(&m_Pipeline, 1, kind | 0x3000);
        EXPECT_TRUE(std::isnan(m_Pipeline.PendingFovssCalScale()));
        EXPECT_DOUBLE_EQ(factory->GetFovssCalScaleMeas(eFilterWheel550), fs);
        EXPECT_DOUBLE_EQ(factory->GetFovssCalScaleFactory(eFilterWheel550), kind & 0x08000000 ? fs : 1.0);
    }
}

TEST_F(CalcPipelineTest, FlexFitEndsAtItsMissingThresholdAndTheCorrectionScalesTheAperture)
{
    for (int p = 0; p < 31; ++p)
        m_Cube.m_MeasImages[p].m_UFCSF = 1.0;
    m_Cube.m_FlexFitError[eFilterWheel550] = 0.5;
    EXPECT_EQ(StatusOf([&] { CalcPipeline::CalcSliderFE_Fit(&m_Cube); }), STATUS_PARAM_BAD_NAME);
    EXPECT_EQ(m_Cube.m_FlexFitError[eFilterWheel550], 0.5);

    CompChainImage image;
    image.m_Width = 2;
    image.m_Height = 2;
    for (int g = 0; g < 4; ++g)
        image.SetImageData(g, 10.0 + g);
    CalcPipeline::CalcApplyFlexCorrection(&image, {0, 3, 4, -1}, 2.0);
    EXPECT_EQ(image.GetImageData()[0], 20.0);
    EXPECT_EQ(image.GetImageData()[1], 11.0);
    EXPECT_EQ(image.GetImageData()[3], 26.0);
}
} // namespace
