// The simulated factory's files read back through the image loaders: counts,
// sizes, types and trailers, the reflectance values the world holds, and raw
// frames whose levels are those of the plaque and the trap they show.

#include "sim/factory/SimFactory.h"

#include "core/InstrumentHelpers.h"
#include "core/image/ImageHelper.h"
#include "support/TempRoot.h"

#include <QFile>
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
} // namespace

class FactoryCubesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_Dir = new QString(TempRoot::Path() + "/factory");
        SimFactory::Options options;
        options.knobs.cwlOffsetNm = 1.3;
        ASSERT_EQ(SimFactory::Write(*s_Dir, options), QString());
    }
    static void TearDownTestSuite() { delete s_Dir; }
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
    for (const Case& c :
         {Case{"mastercalwhitecube.bin", true, 0.885}, Case{"mastercalblackcube.bin", true, 0.005},
          Case{"calblackcube.bin", false, 0.005}})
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
    // in the colour the white brings nearest its 2500 counts.
    for (uint32_t nm : {400u, 500u, 550u, 600u, 700u})
    {
        const auto& white = levels["mastercalwhitecube.bin"];
        const auto& black = levels["calblackcube.bin"];
        int c = 0;
        for (int k = 1; k < 4; ++k)
            if (white.at({nm, 7})[k] > white.at({nm, 7})[c])
                c = k;
        EXPECT_NEAR(white.at({nm, 7})[c], 2500, 25) << nm;
        EXPECT_NEAR((black.at({nm, 7})[c] - black.at({nm, 0})[c]) /
                        (white.at({nm, 7})[c] - white.at({nm, 0})[c]),
                    0.005 / 0.885, 3e-4)
            << nm;
    }
}

TEST_F(FactoryCubesTest, TheStoreHoldsTheFiltersCentreWavelengths)
{
    QSettings ini(*s_Dir + "/factorymanager.ini", QSettings::IniFormat);
    EXPECT_DOUBLE_EQ(ini.value("CWL_400").toDouble(), 401.3);
    EXPECT_DOUBLE_EQ(ini.value("CWL_690").toDouble(), 691.3);
    EXPECT_DOUBLE_EQ(ini.value("CWL_700").toDouble(), 701.3);
}
