// The simulated factory's files read back through the image loaders: counts,
// sizes, types and trailers, the reflectance values the world holds, and raw
// frames whose levels are those of the plaque and the trap they show.

#include "sim/factory/SimFactory.h"

#include "sim/board/chips/SimScene.h"

#include "base/InstrumentHelpers.h"
#include "image/ImageHelper.h"
#include "support/ProvisionedFactory.h"
#include "support/TempRoot.h"

#include <QFile>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

namespace
{
QByteArray Read(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Each Bayer colour's mean over a 40 x 40 box about the frame's centre.
std::array<double, 4> Centre(const CameraRawFrame& frame)
{
    std::array<double, 4> sum{};
    for (uint32_t y = frame.m_Height / 2 - 20; y < frame.m_Height / 2 + 20; ++y)
        for (uint32_t x = frame.m_Width / 2 - 20; x < frame.m_Width / 2 + 20; ++x)
            sum[(y & 1) * 2 + (x & 1)] += frame.GetImageData()[y * frame.m_Width + x] / 400.0;
    return sum;
}
// The light of every colour over a box of the frame: each pixel's counts above
// the set-up's black 128 brought back through the sensor's response.
double Sum(const uint16_t* pixels, uint32_t left, uint32_t top, uint32_t size)
{
    double sum = 0;
    for (uint32_t y = top; y < top + size; ++y)
        for (uint32_t x = left; x < left + size; ++x)
            sum += SimFrameRenderer::Linear(pixels[y * SimFactory::FRAME_WIDTH + x] - 128.0);
    return sum;
}

struct Levels
{
    double window = 0; // the lamps' share over the window's centre
    double strip = 0;  // and over the left side-sensor strip
    double exposure = 0;
};

Levels LevelsOf(const uint16_t* lit, const uint16_t* unlit)
{
    Levels levels;
    levels.window = Sum(lit, 306, 224, 40) - Sum(unlit, 306, 224, 40);
    levels.strip = Sum(lit, 40, 234, 20) - Sum(unlit, 40, 234, 20);
    return levels;
}

// A raw cube's lit and unlit frames of a filter.
Levels CubeLevels(const QByteArray& bytes, uint32_t nm)
{
    CameraRawFrame lit(652, 488);
    CameraRawFrame unlit(652, 488);
    for (uint16_t n = 0; n < 61; ++n)
    {
        CameraRawFrame frame(652, 488);
        InjectManagedFrameFromFile(bytes, n, frame);
        if (frame.m_WaveLength == nm)
            (frame.m_LampState ? lit : unlit) = frame;
    }
    Levels levels = LevelsOf(lit.GetImageData(), unlit.GetImageData());
    levels.exposure = lit.m_IntegrationTime;
    return levels;
}
} // namespace

class FactoryCubesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_Dir = new QString(TempRoot::Path() + "/factory");
        SimOptics::Knobs knobs;
        knobs.cwlOffsetNm = CWL_OFFSET_NM;
        ProvisionedRoot::WriteFactoryCubes(TempRoot::Path(), knobs);
    }
    static void TearDownTestSuite() { delete s_Dir; }
    static constexpr double CWL_OFFSET_NM = 1.3;
    static QString* s_Dir;
};
QString* FactoryCubesTest::s_Dir = nullptr;

TEST_F(FactoryCubesTest, ReflectanceCubesHold30ImagesAtTheNominalWavelengths)
{
    struct Case
    {
        const char* file;
        double value;
    };
    for (const Case& c : {Case{"measplaneffcube.bin", 1.0}, Case{"calplaquecube.bin", 88.0}})
    {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = Read(*s_Dir + "/" + c.file);
        ASSERT_EQ(GetNumberOfFramesInFile(bytes), 30);
        for (uint16_t slot = 0; slot < 30; ++slot)
        {
            ZEL_Calibrated_Reflectance_Image image(SimFactory::CUBE_WIDTH, SimFactory::CUBE_HEIGHT);
            InjectManagedFrameFromFile(bytes, slot, image);
            EXPECT_EQ(image.m_eImageType, eImageCalibratedReflectance);
            EXPECT_EQ(image.m_eDataType, eDataType_double);
            EXPECT_EQ(image.m_Width, 326u);
            EXPECT_EQ(image.m_Height, 244u);
            EXPECT_EQ(image.m_WaveLength, slot < 29 ? 400u + 10 * slot : 700u);
            const double* pixels = image.GetImageData();
            EXPECT_TRUE(std::all_of(pixels, pixels + 326 * 244, [&c](double v) { return v == c.value; }));
        }
    }
}

TEST_F(FactoryCubesTest, RawCubesHold61FramesOfThePlaqueAndTheTrap)
{
    struct Case
    {
        const char* file;
        bool biasFirst;
        double windowReflectance; // with the 0.5 % flare
    };
    std::map<QString, std::map<std::pair<uint32_t, uint32_t>, std::array<double, 4>>> levels;
    for (const Case& c : {Case{"mastercalwhitecube.bin", true, 0.885}, Case{"calwhitecube.bin", true, 0.885},
                          Case{"mastercalblackcube.bin", true, 0.005},
                          Case{"calsidesensorcube.bin", true, 0.005}, Case{"calblackcube.bin", false, 0.005}})
    {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = Read(*s_Dir + "/" + c.file);
        ASSERT_EQ(GetNumberOfFramesInFile(bytes), 61);
        ASSERT_EQ(bytes.size(), 4 + 61 * (652 * 488 * 2 + 64));
        int bias = -1;
        int lit = 0;
        for (uint16_t n = 0; n < 61; ++n)
        {
            CameraRawFrame frame(652, 488);
            InjectManagedFrameFromFile(bytes, n, frame);
            EXPECT_EQ(frame.m_Width, 652u);
            EXPECT_EQ(frame.m_Height, 488u);
            EXPECT_GT(frame.m_IntegrationTime, 0.0);
            EXPECT_LE(frame.m_IntegrationTime, 0.2);
            EXPECT_TRUE(frame.m_LampState == 0 || frame.m_LampState == 7);
            if (frame.m_WaveLength == WavelengthValueFromFilterWheelEnum(eFilterWheelBIAS))
            {
                bias = n;
                EXPECT_EQ(frame.m_LampState, 0u);
                continue;
            }
            EXPECT_NE(frame.m_WaveLength, 690u);
            lit += frame.m_LampState == 7;
            levels[c.file][{frame.m_WaveLength, frame.m_LampState}] = Centre(frame);
        }
        EXPECT_EQ(bias, c.biasFirst ? 0 : 60);
        EXPECT_EQ(lit, 30);
    }
    // The lamps' share of the window against the white's is the trap's flare against the plaque,
    // in the colour the white brings nearest its 2500 counts: for the master and factory
    // white against the factory black and the side sensor's trap.
    const std::pair<const char*, const char*> pairs[] = {{"mastercalwhitecube.bin", "calblackcube.bin"},
                                                         {"calwhitecube.bin", "calsidesensorcube.bin"}};
    for (const auto& pair : pairs)
        for (uint32_t nm : {400u, 500u, 550u, 600u, 700u})
        {
            const auto& white = levels[pair.first];
            const auto& black = levels[pair.second];
            int c = 0;
            for (int k = 1; k < 4; ++k)
                if (white.at({nm, 7})[k] > white.at({nm, 7})[c])
                    c = k;
            EXPECT_NEAR(white.at({nm, 7})[c], 2500, 25) << nm;
            // In the light's proportions: the counts above black 128 brought back through the sensor's response.
            // Each level keeps its 12-bit rounding: the trap's few counts may be one off.
            const auto light = [](double counts) { return SimFrameRenderer::Linear(counts - 128.0); };
            const double whiteLight = light(white.at({nm, 7})[c]) - light(white.at({nm, 0})[c]);
            EXPECT_NEAR((light(black.at({nm, 7})[c]) - light(black.at({nm, 0})[c])) / whiteLight, 0.005 / 0.885,
                        1.0 / whiteLight)
                << pair.first << " " << nm;
        }
}

TEST_F(FactoryCubesTest, TheStoreHoldsTheFiltersCentreWavelengths)
{
    QSettings ini(*s_Dir + "/factorymanager.ini", QSettings::IniFormat);
    EXPECT_DOUBLE_EQ(ini.value("CWL_400").toDouble(), 401.3);
    EXPECT_DOUBLE_EQ(ini.value("CWL_690").toDouble(), 691.3);
    EXPECT_DOUBLE_EQ(ini.value("CWL_700").toDouble(), 701.3);
}

TEST_F(FactoryCubesTest, CalibratingOnTheCubesGivesTheTruth)
{
    // A filter's reflectance as the calibration arithmetic makes it: the measured window
    // brought to the white's lamp level by the side-sensor strips, the black removed from
    // it and from the white, the ratio times the plaque cube's percentage.
    struct Case
    {
        const char* name;
        double lampDrift;
        double ambientPerS;
    };
    const QByteArray white = Read(*s_Dir + "/mastercalwhitecube.bin");
    const QByteArray black = Read(*s_Dir + "/calblackcube.bin");
    for (const Case& c :
         {Case{"as calibrated", 0.0, 120}, Case{"lamps -10 %", -0.1, 120}, Case{"ambient", 0.0, 5000}})
        for (const char* sample : {"TCS09", "TCS12", "step580", "peak530", "black2", "flat95"})
        {
            SCOPED_TRACE(std::string(c.name) + " " + sample);
            QString error;
            const std::shared_ptr<const SimScene> scene =
                SimScene::Make(QJsonObject{{"type", "head"}, {"slider", "MEAS"}, {"sample", sample}}, &error);
            SimOptics::Knobs knobs;
            knobs.cwlOffsetNm = CWL_OFFSET_NM;
            knobs.lampDrift = c.lampDrift;
            knobs.ambientPerS = c.ambientPerS;
            const SimOptics::Truth truth = SimOptics::TruthOf(scene->TruthRegions().at(0).spectrum, knobs);
            for (int f : {0, 5, 15, 18, 25, 29})
            {
                const uint32_t nm = f < 29 ? 400 + 10 * f : 700;
                const Levels w = CubeLevels(white, nm);
                const Levels b = CubeLevels(black, nm);
                std::vector<uint16_t> lit(652 * 488);
                std::vector<uint16_t> unlit(652 * 488);
                SimFrameRenderer(
                    SimFactory::MeasurementInputs(scene, knobs, static_cast<int>(nm), true, w.exposure))
                    .Render(lit.data());
                SimFrameRenderer(
                    SimFactory::MeasurementInputs(scene, knobs, static_cast<int>(nm), false, w.exposure))
                    .Render(unlit.data());
                for (uint16_t& v : lit)
                    v >>= 4;
                for (uint16_t& v : unlit)
                    v >>= 4;
                const Levels m = LevelsOf(lit.data(), unlit.data());
                const double reflectance =
                    (m.window * w.strip / m.strip - b.window) / (w.window - b.window) * 88.0;
                // Noiseless frames keep each pixel's rounding, which the bent response stretches
                // where it is steepest: up to about 0.1 % here.
                EXPECT_NEAR(reflectance, truth.filters[static_cast<size_t>(f)], 0.15) << nm;
            }
        }
}
