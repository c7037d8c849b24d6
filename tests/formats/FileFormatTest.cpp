// The files one build writes are the files every other build reads: frames,
// cube files and the EEPROM image hold fixed-width little-endian fields, never
// a `long`, a `size_t` or a pointer's width. Each build writes the same
// content into ZEL_FORMAT_EXCHANGE/<its processor> and reads what the other
// builds left there (scripts/test --board and CI: the native build writes its
// files, the board's suites under emulation write theirs and read the native
// ones, then the native build reads the board's).

#include "image/ImageCubeMeasurement.h"
#include "image/ImageHelper.h"
#include "instrument/OdometerManager.h"
#include "sim/board/SimBoard.h"
#include "sim/board/chips/SimEeprom.h"
#include "support/TaggedFrame.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr const char* FRAME_FILE = "frame.bin";
constexpr const char* CUBE_FILE = "rawcube.bin";
constexpr const char* REFL_FILE = "reflcube.bin";
constexpr const char* EEPROM_FILE = "eeprom.bin";

// Values past 2^31 and 2^32 and with fractions: what a narrower field or a
// float in place of a double would change.
constexpr uint32_t ODOMETERS[NUM_ODOMETERS] = {1, 0x80000001u, 0xFFFFFFFEu, 12345678, 0x7FFFFFFF, 4096};

CameraRawFrame BigRecordFrame()
{
    CameraRawFrame frame = TaggedFrame(530, 1, 7);
    frame.m_TimeStamp = 0x1234567890ABCDEFull;
    frame.m_IntegrationTime = 0.1 + 1e-12;
    frame.m_Temp = -12.345678901234567;
    frame.m_SideSensor = 4097.000000001;
    frame.m_ProcessMaskTracker = 0xFF3FFF00u;
    return frame;
}

// A cube of every measured position's lit and unlit frame and the bias, with
// a double image of each lit position.
void FillCube(ImageCubeMeasurement& cube)
{
    uint16_t tag = 1;
    std::vector<CameraRawFrame> frames;
    frames.push_back(TaggedFrame(2, 0, tag++));
    for (uint32_t nm = 400; nm <= 700; nm += 10)
    {
        if (nm == 690)
            continue;
        frames.push_back(TaggedFrame(nm, 1, tag++));
        frames.push_back(TaggedFrame(nm, 0, tag++));
    }
    QByteArray managed = ManagedFrameCount(static_cast<uint32_t>(frames.size()));
    for (const CameraRawFrame& frame : frames)
    {
        QByteArray bytes;
        frame.GetFrame(bytes);
        managed += bytes;
    }
    cube.InjectData(managed);
    for (int p = 0; p < ImageCubeMeasurement::NUM_CUBE_POSITIONS; ++p)
    {
        ZEL_Wavelength_Packet& packet = cube.m_MeasImages[p];
        if (!packet.IsWavelengthInUse())
            continue;
        CompChainImage& image = packet.m_pCompChainImage[0];
        image.m_Width = 4;
        image.m_Height = 2;
        image.m_WaveLength = packet.m_pCameraImages[0].m_WaveLength;
        for (uint32_t i = 0; i < 8; ++i)
            image.SetImageData(i, p + i / 7.0);
    }
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class FileFormatTest : public ::testing::Test
{
protected:
    // One board for the suite: the odometers and the EEPROM manager hold on
    // to the board they first found, for the rest of the process.
    static void SetUpTestSuite() { s_BoardUp = SimBoard::Start(); }
    static void TearDownTestSuite() { SimBoard::Stop(); }
    void SetUp() override { ASSERT_TRUE(s_BoardUp); }

    static bool s_BoardUp;

    static QString Exchange() { return qEnvironmentVariable("ZEL_FORMAT_EXCHANGE"); }
    static QString Own() { return QSysInfo::buildCpuArchitecture(); }

    // This build's four files, in `dir`.
    static void WriteAll(const QString& dir)
    {
        ASSERT_TRUE(QDir().mkpath(dir));
        QByteArray frame;
        BigRecordFrame().GetFrame(frame);
        ASSERT_TRUE(Write(dir + "/" + FRAME_FILE, ManagedFrameCount(1) + frame));
        ImageCubeMeasurement cube;
        FillCube(cube);
        cube.SaveRawCubeToFile(dir + "/" + CUBE_FILE);
        cube.SaveCompCubeToReflFile(dir + "/" + REFL_FILE);

        OdometerManager* odometers = OdometerManager::Instance();
        for (int i = 0; i < NUM_ODOMETERS; ++i)
            odometers->Set(static_cast<eODOMETER>(i), ODOMETERS[i]);
        odometers->Save();
        const std::vector<uint8_t> image = SimBoard::Eeprom().Image();
        ASSERT_TRUE(Write(dir + "/" + EEPROM_FILE, QByteArray(reinterpret_cast<const char*>(image.data()),
                                                              static_cast<int>(image.size()))));
    }
};

bool FileFormatTest::s_BoardUp = false;

// The files in `dir`, read back by this build's own readers.
void ExpectReadBack(const QString& dir)
{
    CameraRawFrame frame;
    const QByteArray frameFile = Read(dir + "/" + FRAME_FILE);
    ASSERT_GT(frameFile.size(), 4);
    frame.SetFromFrame(frameFile.mid(4));
    const CameraRawFrame expected = BigRecordFrame();
    EXPECT_EQ(frame.m_TimeStamp, expected.m_TimeStamp);
    EXPECT_EQ(frame.m_IntegrationTime, expected.m_IntegrationTime);
    EXPECT_EQ(frame.m_Temp, expected.m_Temp);
    EXPECT_EQ(frame.m_SideSensor, expected.m_SideSensor);
    EXPECT_EQ(frame.m_ProcessMaskTracker, expected.m_ProcessMaskTracker);
    EXPECT_EQ(frame.GetImageData()[7], expected.GetImageData()[7]);

    ImageCubeMeasurement cube;
    FillCube(cube);
    ImageCubeMeasurement back;
    back.InjectData(Read(dir + "/" + CUBE_FILE));
    back.InjectReflCube(Read(dir + "/" + REFL_FILE));
    for (int p = 0; p < ImageCubeMeasurement::NUM_CUBE_POSITIONS; ++p)
    {
        SCOPED_TRACE(p);
        ASSERT_EQ(back.m_MeasImages[p].m_NumRawFrameImages, cube.m_MeasImages[p].m_NumRawFrameImages);
        ASSERT_EQ(back.m_LampOffImages[p].m_NumRawFrameImages, cube.m_LampOffImages[p].m_NumRawFrameImages);
        if (!cube.m_MeasImages[p].IsWavelengthInUse())
            continue;
        EXPECT_EQ(back.m_MeasImages[p].m_pCameraImages[0].GetImageData()[5],
                  cube.m_MeasImages[p].m_pCameraImages[0].GetImageData()[5]);
        EXPECT_EQ(back.m_MeasImages[p].m_pCompChainImage[0].GetImageData()[6],
                  cube.m_MeasImages[p].m_pCompChainImage[0].GetImageData()[6]);
    }

    const QByteArray eeprom = Read(dir + "/" + EEPROM_FILE);
    SimBoard::Eeprom().SetImage(std::vector<uint8_t>(eeprom.cbegin(), eeprom.cend()));
    OdometerManager::Instance()->Load();
    for (int i = 0; i < NUM_ODOMETERS; ++i)
        EXPECT_EQ(OdometerManager::Instance()->Get(static_cast<eODOMETER>(i)), ODOMETERS[i]) << i;
}

// This build's files, left in the exchange when one is named (the other builds'
// runs read them), read back by this build.
TEST_F(FileFormatTest, OwnFilesReadBack)
{
    const QString own = Exchange().isEmpty() ? TempRoot::Path() + "/own" : Exchange() + "/" + Own();
    WriteAll(own);
    if (!HasFatalFailure())
        ExpectReadBack(own);
}

TEST_F(FileFormatTest, OtherBuildsFilesAreByteForByteOursAndReadBack)
{
    // This build's own copy stays in its temporary root: the exchange's copy
    // belongs to the case above, which may be writing it now.
    const QString own = TempRoot::Path() + "/own";
    WriteAll(own);
    ASSERT_FALSE(HasFatalFailure());
    if (Exchange().isEmpty())
        GTEST_SKIP() << "no other build's files: ZEL_FORMAT_EXCHANGE names none (scripts/test --board)";
    // An exchange was named: the other builds were to write their files there,
    // and an exchange without them is their writer's failure, not a pass.
    QStringList others;
    for (const QString& name : QDir(Exchange()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (name != Own())
            others << name;
    ASSERT_FALSE(others.isEmpty()) << "no other build's files in " << Exchange().toStdString()
                                   << " (only this build's, " << Own().toStdString() << ")";

    for (const QString& other : others)
    {
        SCOPED_TRACE(other.toStdString());
        const QString dir = Exchange() + "/" + other;
        for (const char* file : {FRAME_FILE, CUBE_FILE, REFL_FILE, EEPROM_FILE})
        {
            const QByteArray theirs = Read(dir + "/" + file);
            EXPECT_FALSE(theirs.isEmpty()) << file;
            EXPECT_TRUE(theirs == Read(own + "/" + file)) << file << " differs from " << Own().toStdString();
        }
        ExpectReadBack(dir);
    }
}
} // namespace
