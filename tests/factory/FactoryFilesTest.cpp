// The factory store's own files: bias frame, reflectance and raw cubes, the
// RGB table; what a short or wrong file leaves in force, the cube
// interpolation against curves whose values at every wavelength are known,
// and the cubes and averages set from a measurement.
#include "base/ErrorLog.h"
#include "base/FileNames.h"
#include "base/ParamManager.h"
#include "factory/FactoryDataManager.h"
#include "image/ImageCubeMeasurement.h"
#include "image/ImageHelper.h"
#include "support/StatusOf.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
// Width and height differ so that a mix-up of the two can't pass. A frame has 24 pixels, numbered
// 0 to 23.
constexpr int W = 6;
constexpr int H = 4;

// Stands in for the camera's gray image size; the fixture hands it to the store, which measures
// every loaded frame against it.
QSize SmallGray()
{
    return QSize(W, H);
}

QString FactoryFile(const char* name)
{
    return FileNames::PathInVolume(fvFACTORY, QLatin1String(name));
}

// Creates the factory directory if needed and replaces any earlier file. The second ASSERT makes
// sure that a case about a damaged file fails through its chosen bytes and not through a short
// write.
void Write(const char* name, const QByteArray& bytes)
{
    QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
    QFile file(FactoryFile(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Builds the layout of a factory file: a 32-bit frame count, then the frames one after another
// without gaps. The count is taken from the list, so tests that need a wrong one change the number
// of frames or cut the bytes.
QByteArray Managed(const QVector<QByteArray>& frames)
{
    QByteArray bytes(4, '\0');
    PutFrameField<uint32_t>(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(frames.size()));
    for (const QByteArray& frame : frames)
        bytes += frame;
    return bytes;
}

// A smooth curve per pixel, quadratic in the wavelength: three- and
// four-point Lagrange polynomials reproduce it exactly.
double Truth(int pixel, double wl)
{
    // At 550 nm x is 0 and the value is simply 40 + pixel, so pixel 4 gives 44. At 700 nm x is 1.5
    // and pixel 0 gives 40 + 4.5 + 4.5 = 49.
    const double x = (wl - 550) / 100;
    return 40 + pixel + (3 - 0.25 * pixel) * x + (2 + 0.1 * pixel) * x * x;
}

// The 30 nominal wavelengths of the cube slots: 400 to 680 nm and 700 nm.
QVector<uint32_t> Nominal()
{
    // 29 wavelengths up to 680 nm and then 700, so the index in this list is the slot number: 550
    // nm is slot 15 and 700 nm is slot 29, not 30.
    QVector<uint32_t> wls;
    for (uint32_t wl = 400; wl <= 680; wl += 10)
        wls << wl;
    wls << 700;
    return wls;
}

// Produces the bytes of one reflectance frame. Size and pixel values can be replaced to spoil a
// single frame of an otherwise good cube; without a value function the pixels follow Truth().
QByteArray ReflFrame(uint32_t wl, int w = W, int h = H, const std::function<double(int)>& value = {})
{
    ZEL_Calibrated_Reflectance_Image image(w, h);
    image.m_Width = w;
    image.m_Height = h;
    image.m_WaveLength = wl;
    for (int p = 0; p < w * h; ++p)
        image.SetImageData(p, value ? value(p) : Truth(p, wl));
    QByteArray frame;
    image.GetFrame(frame);
    return frame;
}

QVector<QByteArray> ReflFrames()
{
    QVector<QByteArray> frames;
    for (uint32_t wl : Nominal())
        frames << ReflFrame(wl);
    return frames;
}

// Looks for a part of a message in everything the log still holds. A test that runs several cases
// has to clear the log between them, or an earlier message would answer for a later one.
bool Logged(const QString& text)
{
    for (const QString& line : ErrorLog::Instance()->GetErrorsAll())
        if (line.contains(text))
            return true;
    return false;
}

class FactoryFilesTest : public ::testing::Test
{
protected:
    // Runs before the body of each test and so before its first Instance() call, because the files
    // are already read and their frame sizes checked when the store starts.
    void SetUp() override { FactoryDataManager::SetGraySizeSource(&SmallGray); }
};
} // namespace

TEST_F(FactoryFilesTest, AGoodReflectanceCubeLoadsAndMapsPositionsToSlots)
{
    // Has to be in place before Instance(), which loads the cube without a further call.
    Write(FactoryDataManager::CAL_PLAQUE_CUBE_FILE, Managed(ReflFrames()));
    FactoryDataManager* factory = FactoryDataManager::Instance();
    // Pixels are kept as doubles in the file as well, so the comparison can be exact. The three
    // positions are slot 0, slot 28 and, past the gap at 690 nm, slot 29.
    EXPECT_EQ(factory->GetReflCubePixel(eFactoryCubeCalPlaqueReflCube, eFilterWheel400, 5), Truth(5, 400));
    EXPECT_EQ(factory->GetReflCubePixel(eFactoryCubeCalPlaqueReflCube, eFilterWheel680, 23), Truth(23, 680));
    EXPECT_EQ(factory->GetReflCubePixel(eFactoryCubeCalPlaqueReflCube, eFilterWheel700, 0), Truth(0, 700));
    const struct
    {
        eFilterWheel position;
        uint32_t index;
        // The two statuses keep the causes apart: a position without a slot is a bad index, while
        // a pixel number past the frame, here 24, is reported as a bad camera file.
        STATUS_T status;
    } refused[] = {{eFilterWheel690, 0, STATUS_BOOM_BAD_INDEX},
                   {eFilterWheelBIAS, 0, STATUS_BOOM_BAD_INDEX},
                   {static_cast<eFilterWheel>(-1), 0, STATUS_BOOM_BAD_INDEX},
                   {eFilterWheel400, W * H, STATUS_BAD_CAMERA_FILE}};
    for (const auto& r : refused)
        EXPECT_EQ(
            StatusOf([&] { factory->GetReflCubePixel(eFactoryCubeCalPlaqueReflCube, r.position, r.index); }),
            r.status)
            << r.position;
    // The third argument is the number of pixels the caller is going to read. All 24 are granted;
    // 25 is refused below, before a pointer is handed out.
    const double* pixels = factory->GetReflCubePixels(eFactoryCubeCalPlaqueReflCube, eFilterWheel700, W * H);
    EXPECT_EQ(pixels[W * H - 1], Truth(W * H - 1, 700));
    EXPECT_EQ(
        StatusOf([&]
                 { factory->GetReflCubePixels(eFactoryCubeCalPlaqueReflCube, eFilterWheel400, W * H + 1); }),
        STATUS_BAD_CAMERA_FILE);
    // The other cube has no file: every pixel is out of range.
    EXPECT_EQ(
        StatusOf([&]
                 { factory->GetReflCubePixel(eFactoryCubeMeasPlaneFlatFieldReflCube, eFilterWheel400, 0); }),
        STATUS_BAD_CAMERA_FILE);
    // A cube the factory has not installed yet is no error.
    EXPECT_FALSE(Logged("Couldn't find file"));

    ZEL_Calibrated_Reflectance_Image copy;
    factory->GetReflCubeFrame(eFactoryCubeCalPlaqueReflCube, eFilterWheel700, copy);
    EXPECT_EQ(copy.m_WaveLength, 700u);
    EXPECT_EQ(copy.GetImageData()[7], Truth(7, 700));

    // Saved anew, the file holds what was loaded.
    const QString path = FactoryFile("copy.bin");
    factory->SaveFactoryReflCube(eFactoryCubeCalPlaqueReflCube, path);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Byte for byte, so the count, the order of the frames and their headers have to survive
    // loading and saving, not just the pixels.
    EXPECT_EQ(saved.readAll(), Managed(ReflFrames()));
}

// Every refused cube file leaves the cube as it was (here: none) and says why.
TEST_F(FactoryFilesTest, ADamagedReflectanceCubeIsRefusedWhole)
{
    QVector<QByteArray> wrongSize = ReflFrames();
    // Slot 12 is 400 + 120 = 520 nm. It is one pixel narrower than the rest and stands behind
    // twelve good frames.
    wrongSize[12] = ReflFrame(520, W - 1, H);
    QVector<QByteArray> sameWavelength = ReflFrames();
    // Slot 3 should be 430 nm. With 400 a second time the count and sizes are still right, and
    // only the number of distinct wavelengths, 29, gives the file away.
    sameWavelength[3] = ReflFrame(400);
    QVector<QByteArray> rawFrame = ReflFrames();
    {
        CameraRawFrame raw(W, H);
        raw.m_Width = W;
        raw.m_Height = H;
        // The raw frame takes the last slot, so 29 frames can be read before the failure appears.
        // A loader that filled the cube in use as it went would be caught here.
        raw.GetFrame(rawFrame[29]);
    }
    QVector<QByteArray> thirtyOne = ReflFrames();
    thirtyOne << ReflFrame(690);
    QByteArray truncated = Managed(ReflFrames());
    // The count at the start still says 30; the last frame is what comes out too short.
    truncated.chop(9);
    const struct
    {
        const char* what;
        QByteArray bytes;
        const char* logged;
    } cases[] = {
        {"a frame of another size", Managed(wrongSize), "frame 12 is 5 x 4, not the camera's 6 x 4"},
        {"two frames of one wavelength", Managed(sameWavelength), "has 29 distinct wavelengths"},
        {"a frame of 16-bit pixels", Managed(rawFrame), "Couldn't inject factory data"},
        {"31 frames", Managed(thirtyOne), "number of frames in file 31 doesn't match expected 30"},
        {"a truncated file", truncated, "Couldn't inject factory data"},
        {"three bytes", QByteArray(3, '\x1e'), "Couldn't inject factory data"},
    };
    for (const auto& c : cases)
    {
        Write(FactoryDataManager::MEAS_PLANE_FF_CUBE_FILE, c.bytes);
        // Several cases expect the same text, so the log must be empty before each one.
        ErrorLog::Instance()->Clear();
        // Called explicitly because the store loads its files by itself only when it starts, which
        // happens in the first round alone.
        FactoryDataManager::Instance()->LoadFactoryReflCube(
            eFactoryCubeMeasPlaneFlatFieldReflCube, FactoryFile(FactoryDataManager::MEAS_PLANE_FF_CUBE_FILE));
        EXPECT_TRUE(Logged(c.logged)) << c.what;
        EXPECT_EQ(StatusOf(
                      [&]
                      {
                          FactoryDataManager::Instance()->GetReflCubePixel(
                              eFactoryCubeMeasPlaneFlatFieldReflCube, eFilterWheel400, 0);
                      }),
                  STATUS_BAD_CAMERA_FILE)
            << c.what;
    }
    // A good cube in use stays in use when a damaged file replaces its own.
    Write(FactoryDataManager::MEAS_PLANE_FF_CUBE_FILE, Managed(ReflFrames()));
    FactoryDataManager* factory = FactoryDataManager::Instance();
    factory->LoadFactoryReflCube(eFactoryCubeMeasPlaneFlatFieldReflCube,
                                 FactoryFile(FactoryDataManager::MEAS_PLANE_FF_CUBE_FILE));
    // The good cube is now in memory only, since its file has been overwritten. The values checked
    // after the load can't have come from the disk.
    Write(FactoryDataManager::MEAS_PLANE_FF_CUBE_FILE, truncated);
    factory->LoadFactoryReflCube(eFactoryCubeMeasPlaneFlatFieldReflCube,
                                 FactoryFile(FactoryDataManager::MEAS_PLANE_FF_CUBE_FILE));
    EXPECT_EQ(factory->GetReflCubePixel(eFactoryCubeMeasPlaneFlatFieldReflCube, eFilterWheel550, 3),
              Truth(3, 550));

    // A good file over the cube in use is taken into it whole: every slot, every pixel.
    QVector<QByteArray> halved;
    // Each pixel is half of what the cube in use holds, so any slot or pixel left over from the
    // old cube would differ.
    for (uint32_t wl : Nominal())
        halved << ReflFrame(wl, W, H, [wl](int p) { return Truth(p, wl) / 2; });
    Write(FactoryDataManager::MEAS_PLANE_FF_CUBE_FILE, Managed(halved));
    factory->LoadFactoryReflCube(eFactoryCubeMeasPlaneFlatFieldReflCube,
                                 FactoryFile(FactoryDataManager::MEAS_PLANE_FF_CUBE_FILE));
    // The wavelength follows from the position number, 400 + 10 * 30 = 700, and not from the slot
    // number, which is 29 there.
    for (const eFilterWheel p : {eFilterWheel400, eFilterWheel550, eFilterWheel700})
        for (int pixel : {0, W * H - 1})
            EXPECT_EQ(factory->GetReflCubePixel(eFactoryCubeMeasPlaneFlatFieldReflCube, p, pixel),
                      Truth(pixel, 400 + 10 * (p - eFilterWheel400)) / 2)
                << p << " " << pixel;
}

TEST_F(FactoryFilesTest, DamagedFramesAndTablesLeaveTheirDefaultsAndTheStoreStarts)
{
    CameraRawFrame bias(W, H);
    bias.m_Width = W;
    bias.m_Height = H;
    for (int p = 0; p < W * H; ++p)
        bias.SetImageData(p, static_cast<uint16_t>(100 + p));
    QByteArray biasFile;
    CreateManagedSingleFrame(bias, biasFile);
    // One missing byte at the very end is enough for the frame to be refused.
    biasFile.chop(1);
    Write(FactoryDataManager::BIAS_FRAME_FILE, biasFile);
    // The full table has 3 colours * 4096 entries * 2 bytes = 24576 bytes; this one is a byte
    // short.
    Write(FactoryDataManager::LUT_RGB_FILE, QByteArray(24575, '\x01'));

    FactoryDataManager* factory = FactoryDataManager::Instance();
    // Without a frame even pixel 0 is out of range, and the getter reports it instead of returning
    // a value.
    EXPECT_EQ(StatusOf([&] { factory->GetBiasPixel(0); }), STATUS_BOOM_BAD_INDEX);
    EXPECT_TRUE(Logged("Couldn't load frame file " + FactoryFile(FactoryDataManager::BIAS_FRAME_FILE)));
    EXPECT_TRUE(Logged("0x02 - STATUS_BAD_CMD_ARG - LoadLUT_RGB: Couldn't load file " +
                       FactoryFile(FactoryDataManager::LUT_RGB_FILE)));
    // The default table maps each input to itself. The sample includes both ends, 0 and 4095.
    for (uint32_t n : {0u, 1u, 2049u, 4095u})
        EXPECT_EQ(factory->GetLUT_RGB_Value(eBLUE, n), n);

    // Set, the frame and the table come back from their files.
    factory->SetBiasFrame(bias);
    EXPECT_EQ(factory->GetBiasPixel(W * H - 1), 100 + W * H - 1);
    EXPECT_EQ(StatusOf([&] { factory->GetBiasPixel(W * H); }), STATUS_BOOM_BAD_INDEX);
    // Full length. The entries of colour 0 come first, then those of colours 1 and 2, with 4096
    // each.
    QByteArray table(24576, '\0');
    for (int c = 0; c < 3; ++c)
        for (int n = 0; n < 4096; ++n)
        {
            // The thousands name the colour and the rest follows the input, at most 3000 + 4095 /
            // 4 = 4023, which fits in 16 bits and keeps the three colours apart.
            const uint16_t v = static_cast<uint16_t>((c + 1) * 1000 + n / 4);
            // Low byte first, then the high byte: entry n of colour c starts at byte 2 * (4096 * c
            // + n).
            table[2 * (4096 * c + n)] = static_cast<char>(v & 0xFF);
            table[2 * (4096 * c + n) + 1] = static_cast<char>(v >> 8);
        }
    factory->SetLUT_RGB(table);
    // One byte too many is refused, and the table set just before stays, as the comparison after
    // Load() shows.
    EXPECT_EQ(StatusOf([&] { factory->SetLUT_RGB(table + "x"); }), STATUS_BAD_CMD_ARG);
    factory->Load();
    EXPECT_EQ(factory->GetBiasPixel(7), 107);
    EXPECT_EQ(factory->GetLUT_RGB(), table);
    EXPECT_EQ(factory->GetLUT_RGB_Value(eRED, 8), 1002);
    // Inputs above 4095 are held at the last entry: 5000 reads entry 4095 of green, 2000 + 1023 =
    // 3023. A wrong colour, by contrast, is an error.
    EXPECT_EQ(factory->GetLUT_RGB_Value(eGREEN, 5000), 2000 + 4095 / 4);
    EXPECT_EQ(StatusOf([&] { factory->GetLUT_RGB_Value(static_cast<eRGB>(3), 0); }), STATUS_BOOM_BAD_INDEX);

    // Puts the table that maps each input to itself back in force. Load() follows so that the
    // check also proves that it was written to the file.
    factory->GenerateLUT_RGB();
    factory->Load();
    EXPECT_EQ(factory->GetLUT_RGB_Value(eGREEN, 1234), 1234);
}

TEST_F(FactoryFilesTest, TheBlackRawCubeNeedsItsSixtyOneFrames)
{
    QVector<QByteArray> frames;
    // The slot number goes into both the exposure and the pixels, so a value read back tells which
    // slot it came from.
    for (int slot = 0; slot < 61; ++slot)
    {
        CameraRawFrame frame(W, H);
        frame.m_Width = W;
        frame.m_Height = H;
        frame.m_IntegrationTime = 0.001 * slot;
        for (int p = 0; p < W * H; ++p)
            frame.SetImageData(p, static_cast<uint16_t>(slot * 10 + p));
        QByteArray bytes;
        frame.GetFrame(bytes);
        frames << bytes;
    }
    // One frame short, and written before Instance(), so the refusal happens while the store
    // starts and its message must already be in the log.
    Write(FactoryDataManager::CAL_BLACK_CUBE_FILE, Managed(frames.mid(0, 60)));
    FactoryDataManager* factory = FactoryDataManager::Instance();
    EXPECT_TRUE(Logged("LoadFactoryRawCube: 0 number of frames in file 60 doesn't match expected 61"));
    EXPECT_EQ(StatusOf([&] { factory->GetRawCubePixel(eFactoryCubeCalBlackRawCube, eFilterWheel400, 0); }),
              STATUS_BAD_CAMERA_FILE);

    Write(FactoryDataManager::CAL_BLACK_CUBE_FILE, Managed(frames));
    // The new file isn't noticed by itself; the cube has to be loaded again.
    factory->LoadFactoryRawCube(eFactoryCubeCalBlackRawCube,
                                FactoryFile(FactoryDataManager::CAL_BLACK_CUBE_FILE));
    // A position leads to the slot of the same number up to 680 nm: 410 nm is slot 1, and 1 * 10 +
    // 3 = 13. For 700 nm it is slot 29, hence 290.
    EXPECT_EQ(factory->GetRawCubePixel(eFactoryCubeCalBlackRawCube, eFilterWheel410, 3), 13);
    EXPECT_EQ(factory->GetRawCubePixel(eFactoryCubeCalBlackRawCube, eFilterWheel700, 0), 290);
    EXPECT_DOUBLE_EQ(factory->GetRawCubeExposure(eFactoryCubeCalBlackRawCube, eFilterWheel420), 0.002);
    EXPECT_EQ(StatusOf([&] { factory->GetRawCubePixel(eFactoryCubeCalBlackRawCube, eFilterWheel690, 0); }),
              STATUS_BOOM_BAD_INDEX);
}

namespace
{
// Holds 30 reflectance images outside the store, for the interpolation function that works on any
// such row of images.
struct Cube
{
    Cube()
    {
        for (int k = 0; k < 30; ++k)
        {
            images.emplace_back(W, H);
            // Goes through the bytes of a frame, so the size, wavelength and pixels are taken over
            // together.
            images.back().SetFromFrame(ReflFrame(Nominal()[k]));
        }
    }
    double At(int slot, int p) const { return images[slot].GetImageData()[p]; }
    // The vector keeps the images next to each other in memory, which the interpolation needs: it
    // receives only a pointer to the first.
    std::vector<ZEL_Calibrated_Reflectance_Image> images;
};

DoubleVector AsDoubles(const QVector<uint32_t>& wls)
{
    DoubleVector out;
    for (uint32_t wl : wls)
        out << wl;
    return out;
}

// The nominal wavelengths moved by the same amount, in nm. Used as targets, or as the actual
// wavelengths of filters that are slightly off.
DoubleVector Shifted(double by)
{
    DoubleVector out = AsDoubles(Nominal());
    for (double& wl : out)
        wl += by;
    return out;
}
} // namespace

TEST_F(FactoryFilesTest, InterpolationReachesTheCurveAtEveryTargetWavelength)
{
    Cube cube;
    // Targets inside the ends (four points), at the ends (three) and at the points themselves.
    DoubleVector targets = Shifted(3.5);
    targets[0] = 400;
    // Beyond the last point at 700 nm, so the curve has to be continued past its end; for a
    // quadratic that is still exact.
    targets[29] = 702;
    // The results replace the images the curves are read from. All inputs of a pixel must be read
    // before its outputs are written, or slot 2 at 423.5 nm would be fitted through the new value
    // of slot 1.
    FactoryDataManager::InterpolateFactoryReflCube(cube.images.data(), AsDoubles(Nominal()), targets);
    for (int k = 0; k < 30; ++k)
        for (int p = 0; p < W * H; ++p)
            EXPECT_NEAR(cube.At(k, p), Truth(p, targets[k]), 1e-9) << "slot " << k << " pixel " << p;

    // Each pixel's factor applies before the curve is fitted; results at or
    // below 0.001 are floored there.
    Cube scaled;
    // With the targets equal to the starting points a polynomial returns the point itself, so each
    // slot shows its own factor and nothing of its neighbours.
    DoubleVector factors(30, 2.0);
    factors[0] = -10; // slot 0 only reaches the target at 400 nm
    FactoryDataManager::InterpolateFactoryReflCube(scaled.images.data(), AsDoubles(Nominal()),
                                                   AsDoubles(Nominal()), factors);
    // Ten times the curve with a negative sign lies far below the floor, so exactly 0.001 must be
    // stored.
    EXPECT_EQ(scaled.At(0, 4), 0.001);
    // Slot 15 is 550 nm, where pixel 4 is 44; doubled, it gives 88.
    EXPECT_NEAR(scaled.At(15, 4), 2 * Truth(4, 550), 1e-9);
}

TEST_F(FactoryFilesTest, InterpolationThatCannotBeDoneChangesNoPixel)
{
    Cube cube;
    const Cube untouched;
    DoubleVector twice = AsDoubles(Nominal());
    // Slots 4 and 5 both claim 440 nm. The Lagrange weights divide by the difference of two
    // wavelengths, which would be zero here.
    twice[5] = twice[4];
    const struct
    {
        const char* what;
        DoubleVector starting, ending, factors;
        // Wrong starting points or factors count as bad incoming data, a wrong number of targets
        // as a bad camera frame. Each case breaks one thing; the 29 wavelengths come with 29
        // factors so that these two lengths agree.
        STATUS_T status;
    } cases[] = {
        {"31 factors", AsDoubles(Nominal()), Shifted(1), DoubleVector(31, 1.0), STATUS_BAD_INCOMING_DATA},
        {"29 wavelengths", AsDoubles(Nominal()).mid(0, 29), Shifted(1), DoubleVector(29, 1.0),
         STATUS_BAD_INCOMING_DATA},
        {"a wavelength twice", twice, Shifted(1), DoubleVector(30, 1.0), STATUS_BAD_INCOMING_DATA},
        {"a NaN factor", AsDoubles(Nominal()), Shifted(1), DoubleVector(30, std::nan("")),
         STATUS_BAD_INCOMING_DATA},
        {"31 targets", AsDoubles(Nominal()), Shifted(1) << 710, DoubleVector(30, 1.0),
         STATUS_BAD_CAMERA_FRAME},
    };
    // One cube serves all cases, so a pixel changed by one of them would spoil the rest. That is
    // why the comparison below is an ASSERT.
    for (const auto& c : cases)
    {
        EXPECT_EQ(StatusOf(
                      [&] {
                          FactoryDataManager::InterpolateFactoryReflCube(cube.images.data(), c.starting,
                                                                         c.ending, c.factors);
                      }),
                  c.status)
            << c.what;
        for (int k = 0; k < 30; ++k)
            for (int p = 0; p < W * H; ++p)
                ASSERT_EQ(cube.At(k, p), untouched.At(k, p)) << c.what;
    }
    // A slot smaller than the first.
    cube.images[7].m_Width = W - 1;
    EXPECT_EQ(StatusOf(
                  [&] {
                      FactoryDataManager::InterpolateFactoryReflCube(cube.images.data(), AsDoubles(Nominal()),
                                                                     Shifted(1));
                  }),
              STATUS_BAD_CAMERA_FRAME);
}

TEST_F(FactoryFilesTest, ThePlaqueCubeIsBroughtToTheActualWavelengthsInMemoryOnly)
{
    Write(FactoryDataManager::CAL_PLAQUE_CUBE_FILE, Managed(ReflFrames()));
    FactoryDataManager* factory = FactoryDataManager::Instance();
    QVector<eFilterWheel> filters;
    // 690 nm has no slot. Leaving it out gives 30 filters, one for each value in the two lists set
    // below.
    for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
        if (p != eFilterWheel690)
            filters << static_cast<eFilterWheel>(p);
    DoubleVector actual = Shifted(-2.5);
    // The interpolation takes its targets from these stored wavelengths and its factors from the
    // white scale, so both have to be set before it is called.
    factory->SetValues(eFactoryCWL, filters, actual);
    factory->SetValues(eFactoryCalWhiteScale, filters, DoubleVector(30, 0.5));

    factory->InterpolateCalPlaqueCube();
    // 400 - 2.5 = 397.5 nm lies below the first point, and 697.5 nm just inside the last one. Both
    // results carry the factor 0.5.
    EXPECT_NEAR(factory->GetReflCubePixel(eFactoryCubeCalPlaqueReflCube, eFilterWheel400, 2),
                0.5 * Truth(2, 397.5), 1e-9);
    EXPECT_NEAR(factory->GetReflCubePixel(eFactoryCubeCalPlaqueReflCube, eFilterWheel700, 9),
                0.5 * Truth(9, 697.5), 1e-9);

    // Again from the file, not from the result of the first run.
    ParamManager::Instance()->SetInt("DISABLECALWHITESCALE", 1);
    // The parameter switches the white scale off. Had the run started from the earlier result, the
    // 0.5 would still be in the pixels and the wavelengths would have been moved twice.
    factory->InterpolateCalPlaqueCube();
    EXPECT_NEAR(factory->GetReflCubePixel(eFactoryCubeCalPlaqueReflCube, eFilterWheel550, 11),
                Truth(11, 547.5), 1e-9);
    QFile file(FactoryFile(FactoryDataManager::CAL_PLAQUE_CUBE_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Neither run may touch the file. It has to keep the nominal cube, because each run begins
    // from it.
    EXPECT_EQ(file.readAll(), Managed(ReflFrames()));
}

namespace
{
// The slot positions: 400 to 680 nm and 700 nm.
QVector<eFilterWheel> SlotPositions()
{
    // Matches Nominal() entry by entry, so one index k serves both lists. Entry 29 is the position
    // numbered 30.
    QVector<eFilterWheel> positions;
    for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
        if (p != eFilterWheel690)
            positions << static_cast<eFilterWheel>(p);
    return positions;
}

// A measured cube: each lit packet's double image holds the truth at the
// filter's actual wavelength and carries the nominal one.
void MeasuredAt(ImageCubeMeasurement& cube, const DoubleVector& actual)
{
    const QVector<eFilterWheel> positions = SlotPositions();
    for (int k = 0; k < positions.size(); ++k)
    {
        // Packets are indexed by position and not by slot, hence the detour through positions[k].
        CompChainImage& image = cube.m_MeasImages[positions[k]].m_pCompChainImage[0];
        image.m_Width = W;
        image.m_Height = H;
        // The label is nominal while the pixels belong to the actual wavelength. The store can
        // learn the difference only from the filter wavelengths set in it.
        image.m_WaveLength = Nominal()[k];
        for (int p = 0; p < W * H; ++p)
            image.SetImageData(p, Truth(p, actual[k]));
    }
    // 690 nm is never measured: whatever its packet holds is no part of the cube.
    cube.m_MeasImages[eFilterWheel690].m_pCompChainImage[0].m_Width = W + 1;
}

// Of the packets' own capacity, which takes only such frames.
CameraRawFrame Tagged(uint32_t waveLength, uint32_t lampState, int tag)
{
    CameraRawFrame frame;
    frame.m_Width = W;
    frame.m_Height = H;
    frame.m_WaveLength = waveLength;
    frame.m_LampState = lampState;
    // The tag goes into the exposure and the pixels. Frames are 50 apart and have 24 pixels, so no
    // two tags share a pixel value.
    frame.m_IntegrationTime = tag / 1000.0;
    for (int p = 0; p < W * H; ++p)
        frame.SetImageData(p, static_cast<uint16_t>(tag * 50 + p));
    return frame;
}

QByteArray FrameOf(const Image& image)
{
    QByteArray bytes;
    image.GetFrame(bytes);
    return bytes;
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    // EXPECT and not ASSERT, since an ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}
} // namespace

TEST_F(FactoryFilesTest, AMeasuredReflectanceCubeIsStoredAtNominalWavelengths)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    const DoubleVector actual = Shifted(2.0);
    // Has to come before SetCalPlaqueCube(), which starts from these wavelengths. This is the
    // opposite way to InterpolateCalPlaqueCube(): here from the actual to the nominal ones.
    factory->SetValues(eFactoryCWL, SlotPositions(), actual);
    auto cube = std::make_unique<ImageCubeMeasurement>();
    MeasuredAt(*cube, actual);

    factory->SetCalPlaqueCube(*cube);
    // Samples the first pixel, one in the second row and the last. It is run after setting, after
    // loading and after each refusal, with a label that tells which of them failed.
    const auto expectNominal = [&](const char* when)
    {
        const QVector<eFilterWheel> positions = SlotPositions();
        for (int k = 0; k < positions.size(); ++k)
            for (int p : {0, 7, W * H - 1})
                EXPECT_NEAR(factory->GetReflCubePixel(eFactoryCubeCalPlaqueReflCube, positions[k], p),
                            Truth(p, Nominal()[k]), 1e-9)
                    << when << " " << positions[k];
    };
    expectNominal("set");
    const QByteArray file = Read(FactoryFile(FactoryDataManager::CAL_PLAQUE_CUBE_FILE));
    EXPECT_EQ(GetNumberOfFramesInFile(file), 30);
    // Looks at the first stored frame directly, because the loader's checks alone would not show
    // which image type and wavelength were written.
    ZEL_Calibrated_Reflectance_Image first(W, H);
    InjectManagedFrameFromFile(file, 0, first);
    EXPECT_EQ(first.m_eImageType, eImageCalibratedReflectance);
    EXPECT_EQ(first.m_WaveLength, 400u);
    // Replaces the cube in memory with the one on disk, so the second round of checks proves that
    // the file holds the interpolated values too.
    factory->LoadFactoryReflCube(eFactoryCubeCalPlaqueReflCube,
                                 FactoryFile(FactoryDataManager::CAL_PLAQUE_CUBE_FILE));
    expectNominal("loaded");

    // Refused whole: the cube in use and its file stay.
    const struct
    {
        const char* what;
        std::function<void(ImageCubeMeasurement&)> spoil;
    } refusals[] = {
        {"a frame not of the gray size", [](ImageCubeMeasurement& c)
         { c.m_MeasImages[eFilterWheel700].m_pCompChainImage[0].m_Height = H - 1; }},
        {"two frames of one wavelength", [](ImageCubeMeasurement& c)
         { c.m_MeasImages[eFilterWheel410].m_pCompChainImage[0].m_WaveLength = 400; }},
        {"a frame of another data type", [](ImageCubeMeasurement& c)
         { c.m_MeasImages[eFilterWheel500].m_pCompChainImage[0].m_eDataType = eDataType_uint16_t; }},
    };
    for (const auto& r : refusals)
    {
        auto bad = std::make_unique<ImageCubeMeasurement>();
        // Measured at other wavelengths than the good cube, so even a partly accepted cube would
        // move pixels away from the nominal values.
        MeasuredAt(*bad, Shifted(-5.0));
        // Comes after the filling, which would otherwise set the size and wavelength right again.
        r.spoil(*bad);
        EXPECT_EQ(StatusOf([&] { factory->SetCalPlaqueCube(*bad); }), STATUS_BAD_CAMERA_FRAME) << r.what;
        expectNominal(r.what);
        EXPECT_EQ(Read(FactoryFile(FactoryDataManager::CAL_PLAQUE_CUBE_FILE)), file) << r.what;
    }
}

TEST_F(FactoryFilesTest, AMeasuredRawCubeTakesThePacketsFirstFramesInOrder)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    // The first round leaves the packet of 690 nm empty and fills exactly 61 slots; the second one
    // has two frames too many.
    for (bool with690 : {false, true})
    {
        auto cube = std::make_unique<ImageCubeMeasurement>();
        // Every packet's first frames as the slots should see them: lit then
        // unlit, BIAS (position 31) without its lit frame.
        QVector<QByteArray> expected;
        for (int p = 0; p < ImageCubeMeasurement::NUM_CUBE_POSITIONS; ++p)
        {
            if (p == eFilterWheel690 && !with690)
                continue;
            const uint32_t wl = p == eFilterWheelBIAS ? 3 : 400 + 10 * p;
            // Lit frames have odd tags and unlit ones even tags: position 0 gets 1 and 2, position
            // 1 gets 3 and 4. A swap of the two or a shift by one slot would show in the bytes.
            const CameraRawFrame lit = Tagged(wl, 7, 2 * p + 1);
            const CameraRawFrame unlit = Tagged(wl, 0, 2 * p + 2);
            cube->m_MeasImages[p].AppendCameraRawFrame(lit);
            cube->m_LampOffImages[p].AppendCameraRawFrame(unlit);
            // The lit BIAS frame is put into its packet all the same, to show that the cube passes
            // over it.
            if (p != eFilterWheelBIAS)
                expected << FrameOf(lit);
            expected << FrameOf(unlit);
        }
        // 61 frames without 690 nm; with it, the last two find no slot.
        ASSERT_EQ(expected.size(), with690 ? 63 : 61);
        factory->SetCalBlackCube(*cube);
        // With 690 nm, the frames from 400 to 700 nm alone are 62. The slots then end with the lit
        // 700 nm frame, and its unlit frame and that of BIAS are dropped.
        EXPECT_EQ(Read(FactoryFile(FactoryDataManager::CAL_BLACK_CUBE_FILE)), Managed(expected.mid(0, 61)))
            << with690;
        factory->LoadFactoryRawCube(eFactoryCubeCalBlackRawCube,
                                    FactoryFile(FactoryDataManager::CAL_BLACK_CUBE_FILE));
        // Slot 1 (the 410 nm position) is the 400 nm unlit frame.
        EXPECT_EQ(factory->GetRawCubePixel(eFactoryCubeCalBlackRawCube, eFilterWheel410, 0), 2 * 50);
    }
    auto bad = std::make_unique<ImageCubeMeasurement>();
    bad->m_MeasImages[eFilterWheel400].AppendCameraRawFrame(Tagged(400, 7, 9));
    // Changed only after the frame has been appended, so that the fault is met by
    // SetCalBlackCube() and not earlier by the packet.
    bad->m_MeasImages[eFilterWheel400].m_pCameraImages[0].m_eDataType = eDataType_double;
    const QByteArray before = Read(FactoryFile(FactoryDataManager::CAL_BLACK_CUBE_FILE));
    EXPECT_EQ(StatusOf([&] { factory->SetCalBlackCube(*bad); }), STATUS_BAD_CAMERA_FRAME);
    EXPECT_EQ(Read(FactoryFile(FactoryDataManager::CAL_BLACK_CUBE_FILE)), before);
    EXPECT_EQ(factory->GetRawCubePixel(eFactoryCubeCalBlackRawCube, eFilterWheel410, 0), 2 * 50);
}

TEST_F(FactoryFilesTest, BiasAveragesAreTheCentreCellsOfTheFrame)
{
    // Each Bayer colour at its own level: G1 top left, R top right, B bottom left, G2 bottom right.
    CameraRawFrame bias(W, H);
    bias.m_Width = W;
    bias.m_Height = H;
    // Repeats one 2 x 2 cell over the frame with the values 101 and 202 above 303 and 404. As
    // every cell is alike, the averages must equal these numbers whichever cells count as the
    // centre.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            bias.SetImageData(y * W + x, static_cast<uint16_t>(y % 2 == 0 ? (x % 2 == 0 ? 101 : 202)
                                                                          : (x % 2 == 0 ? 303 : 404)));
    FactoryDataManager* factory = FactoryDataManager::Instance();
    factory->SetBiasFrame(bias);
    // The first pass checks the averages made by SetBiasFrame(), the second those made by the
    // Load() at the end of the first pass.
    for (const char* when : {"set", "loaded"})
    {
        const PixelAverages averages = factory->GetBiasPixelAverages();
        EXPECT_EQ(averages.m_AverageG1, 101u) << when;
        EXPECT_EQ(averages.m_AverageR, 202u) << when;
        EXPECT_EQ(averages.m_AverageB, 303u) << when;
        EXPECT_EQ(averages.m_AverageG2, 404u) << when;
        factory->Load();
    }
    // A frame too small for a centre cell, and a damaged file: no averages, no failure.
    CameraRawFrame tiny(W, H);
    // The image keeps its room for 6 x 4 pixels, but its stated size is 1 x 1 and holds no
    // complete 2 x 2 cell.
    tiny.m_Width = 1;
    tiny.m_Height = 1;
    factory->SetBiasFrame(tiny);
    EXPECT_EQ(factory->GetBiasPixelAverages().m_AverageR, 0u);
    // Brings a good file and averages other than zero back first. The zero after the damaged load
    // then proves that old averages are cleared and not kept.
    factory->SetBiasFrame(bias);
    QByteArray damaged = Read(FactoryFile(FactoryDataManager::BIAS_FRAME_FILE));
    damaged.chop(1);
    Write(FactoryDataManager::BIAS_FRAME_FILE, damaged);
    factory->Load();
    EXPECT_EQ(factory->GetBiasPixelAverages().m_AverageB, 0u);
}
