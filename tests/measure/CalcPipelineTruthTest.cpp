// The pipeline against the simulated world: the factory cubes of a
// provisioned unit, a white and a black calibration image made by the
// pipeline itself from the master white and factory black frames, and frames
// of a sample rendered by the camera's renderer; the position's reflectance
// over the aperture against the truth of the filter as rendered.
#include "measure/CalcPipeline.h"

#include "sim/board/chips/SimScene.h"
#include "sim/factory/SimFactory.h"

#include "base/InstrumentHelpers.h"
#include "camera/Aperture.h"
#include "factory/FactoryDataManager.h"
#include "image/ImageHelper.h"
#include "measure/ProcessMask.h"
#include "support/ProvisionedFactory.h"
#include "support/TempRoot.h"

#include <QFile>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
constexpr uint32_t W = SimFactory::FRAME_WIDTH;
constexpr uint32_t H = SimFactory::FRAME_HEIGHT;
constexpr uint32_t GW = W / 2;
constexpr uint32_t GH = H / 2;

QSize CubeGray()
{
    return QSize(GW, GH);
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

PixelsInROI_Grayscale_Vector GrayBox(uint32_t left, uint32_t top, uint32_t size)
{
    PixelsInROI_Grayscale_Vector list;
    for (uint32_t y = top; y < top + size; ++y)
        for (uint32_t x = left; x < left + size; ++x)
            list << static_cast<int32_t>(y * GW + x);
    return list;
}

// The calibration images the pipeline made; the side-sensor strip is the
// left one the renderer lights with the lamps alone, the window the centre.
struct SimSources final : CalcPipelineSources
{
    const ZEL_Double_Image* GetWhiteCalCubeFramePointer(eFilterWheel) const override { return &white; }
    const ZEL_Double_Image* GetBlackCalCubeFramePointer(eFilterWheel) const override { return &black; }
    // Masters of equal FOVSS level: the strips see no sample light, so the
    // compensation removes nothing.
    double GetMasterWhiteMeasWindowAverage(eFilterWheel) const override { return 2.0; }
    double GetMasterBlackMeasWindowAverage(eFilterWheel) const override { return 1.0; }
    double GetMasterWhiteFOVSS_Average(eFilterWheel) const override { return 1.0; }
    double GetMasterBlackFOVSS_Average(eFilterWheel) const override { return 1.0; }
    PixelsInROI_Grayscale_Vector GetFovssROI_Grayscale() const override { return strip; }
    PixelsInROI_Grayscale_Vector GetFovssL_ROI_Grayscale() const override { return strip; }
    PixelsInROI_Grayscale_Vector GetFovssR_ROI_Grayscale() const override { return strip; }
    PixelsInROI_Grayscale_Vector GetMeasWindowROI_Grayscale() const override { return window; }

    CompChainImage white;
    CompChainImage black;
    PixelsInROI_Grayscale_Vector strip = GrayBox(20, 117, 10);
    PixelsInROI_Grayscale_Vector window = GrayBox(153, 112, 20);
};

class CalcPipelineTruthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ProvisionedRoot::WriteFactoryCubes(TempRoot::Path());
        FactoryDataManager::SetGraySizeSource(&CubeGray);
        FactoryDataManager* factory = FactoryDataManager::Instance();
        // The factory's linearity table, which undoes the simulated sensor's response.
        const QByteArray lut = Read(TempRoot::Path() + "/factory/lutrgb.bin");
        ASSERT_EQ(lut.size(), FactoryDataManager::LUT_BYTES);
        factory->SetLUT_RGB(lut);
        factory->SetFovssCalScaleFactory(eFilterWheel400, 1.0);
        CalcPipeline::SetSources(&m_Sources);

        ApertureGeometry geometry;
        geometry.m_PreviewBorders = QRect(162, 80, 328, 328);
        geometry.m_GrayViewingWindow = QRect(0, 0, GW, GH);
        geometry.m_RawWidth = W;
        geometry.m_GrayWidth = GW;
        Aperture::SetGeometry(geometry);
        m_Aperture.SetROI_Grayscale(m_Sources.window);

        m_White = Read(TempRoot::Path() + "/factory/mastercalwhitecube.bin");
        m_Black = Read(TempRoot::Path() + "/factory/calblackcube.bin");
    }
    void TearDown() override { CalcPipeline::SetSources(nullptr); }

    // A cube of one position's lit and unlit frames and the bias frame.
    std::unique_ptr<ImageCubeMeasurement> Cube(const CameraRawFrame& lit, const CameraRawFrame& unlit)
    {
        auto cube = std::make_unique<ImageCubeMeasurement>(&m_Aperture);
        PixelsInROI_Grayscale_Vector all;
        for (uint32_t g = 0; g < GW * GH; ++g)
            all << static_cast<int32_t>(g);
        cube->m_PixelsOfInterestROI_Grayscale = cube->m_PixelsOfInterestROI_GrayscaleFull = all;
        cube->m_PixelsOfInterestROI_Bayer = cube->m_PixelsOfInterestROI_BayerFull =
            ConvertGrayscaleROI_ToBayerROI(GW, all);
        cube->m_LampOffImages[eFilterWheelBIAS].AppendCameraRawFrame(Frame(m_White, 0));
        const eFilterWheel position = FilterWheelEnumFromWaveLengthValue(lit.m_WaveLength);
        cube->m_MeasImages[position].AppendCameraRawFrame(lit);
        cube->m_LampOffImages[position].AppendCameraRawFrame(unlit);
        return cube;
    }

    // Frame n of a raw cube file.
    static CameraRawFrame Frame(const QByteArray& bytes, uint16_t n)
    {
        CameraRawFrame frame;
        InjectManagedFrameFromFile(bytes, n, frame);
        return frame;
    }

    // The lit and unlit frames of a wavelength in a raw cube file.
    static void FramesOf(const QByteArray& bytes, uint32_t nm, CameraRawFrame* lit, CameraRawFrame* unlit)
    {
        for (uint16_t n = 0; n < SimFactory::RAW_FRAMES; ++n)
        {
            CameraRawFrame frame = Frame(bytes, n);
            if (frame.m_WaveLength == nm)
                *(frame.m_LampState != 0 ? lit : unlit) = frame;
        }
    }

    // The lit comp-chain image 0 of a calibration run on a raw cube's frames.
    void Calibrate(const QByteArray& bytes, uint32_t nm, uint32_t mask, CompChainImage* image)
    {
        CameraRawFrame lit, unlit;
        FramesOf(bytes, nm, &lit, &unlit);
        std::unique_ptr<ImageCubeMeasurement> cube = Cube(lit, unlit);
        const eFilterWheel position = FilterWheelEnumFromWaveLengthValue(nm);
        ASSERT_EQ(m_Pipeline.Calc(position, mask, cube.get()), STATUS_OK) << nm;
        *image = cube->m_MeasImages[position].m_pCompChainImage[0];
    }

    static CameraRawFrame Rendered(const std::shared_ptr<const SimScene>& scene, uint32_t nm, bool lit,
                                   double exposure)
    {
        std::vector<uint16_t> pixels(W * H);
        SimFrameRenderer(
            SimFactory::MeasurementInputs(scene, SimOptics::Knobs(), static_cast<int>(nm), lit, exposure))
            .Render(pixels.data());
        CameraRawFrame frame;
        frame.m_Width = W;
        frame.m_Height = H;
        frame.m_WaveLength = nm;
        frame.m_IntegrationTime = exposure;
        frame.m_LampState = lit ? 7 : 0;
        for (uint32_t i = 0; i < W * H; ++i)
            frame.SetImageData(i, static_cast<uint16_t>(pixels[i] >> 4)); // the sensor's 12 bits
        return frame;
    }

    SimSources m_Sources;
    Aperture m_Aperture;
    CalcPipeline m_Pipeline;
    QByteArray m_White;
    QByteArray m_Black;
};

TEST_F(CalcPipelineTruthTest, ARenderedSampleMeasuresItsTruthAtEveryStepOfTheWay)
{
    for (const char* sample : {"TCS09", "step580", "black2", "flat95"})
    {
        QString error;
        const std::shared_ptr<const SimScene> scene =
            SimScene::Make(QJsonObject{{"type", "head"}, {"slider", "MEAS"}, {"sample", sample}}, &error);
        ASSERT_TRUE(scene) << error.toStdString();
        const SimOptics::Truth truth =
            SimOptics::TruthOf(scene->TruthRegions().at(0).spectrum, SimOptics::Knobs());
        for (int slot : {0, 5, 15, 18, 25, 29})
        {
            const uint32_t nm = slot < 29 ? 400 + 10 * slot : 700;
            SCOPED_TRACE(std::string(sample) + " " + std::to_string(nm));
            FactoryDataManager::Instance()->SetFovssCalScaleFactory(FilterWheelEnumFromWaveLengthValue(nm),
                                                                    1.0);
            Calibrate(m_White, nm, ProcessMask::DEFAULT_CAL_WHITE, &m_Sources.white);
            Calibrate(m_Black, nm, ProcessMask::DEFAULT_CAL_BLACK, &m_Sources.black);

            CameraRawFrame white, unused;
            FramesOf(m_White, nm, &white, &unused);
            std::unique_ptr<ImageCubeMeasurement> cube =
                Cube(Rendered(scene, nm, true, white.m_IntegrationTime),
                     Rendered(scene, nm, false, white.m_IntegrationTime));
            const eFilterWheel position = FilterWheelEnumFromWaveLengthValue(nm);
            ASSERT_EQ(m_Pipeline.Calc(position,
                                      ProcessMask::DEFAULT_MEAS & ~ProcessMask::STEP_APERTURE_AVERAGE,
                                      cube.get()),
                      STATUS_OK);
            ASSERT_EQ(m_Pipeline.Calc(position, ProcessMask::STEP_APERTURE_AVERAGE, cube.get()), STATUS_OK);
            // Noiseless frames keep each pixel's 12-bit rounding: a little under 0.1 % here.
            EXPECT_NEAR(cube->m_MeasImages[position].m_Refl, truth.filters[static_cast<size_t>(slot)], 0.1);
            EXPECT_EQ(cube->m_MeasImages[position].m_pCompChainImage[0].m_ProcessMaskTracker &
                          ProcessMask::STEPS,
                      ProcessMask::STEPS);
        }
    }
}
} // namespace
