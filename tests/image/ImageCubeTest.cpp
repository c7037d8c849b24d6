// Wavelength packets and the image cube: capacity, frame selection, frames
// placed by wavelength and lamp state, the three cube files and the pixel
// lists, checked against the frames the test made.

#include "image/ImageCubeMeasurement.h"
#include "support/StatusOf.h"
#include "support/TaggedFrame.h"
#include "support/TempRoot.h"

#include "base/FileManager.h"
#include "base/InstrumentHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace
{

QByteArray FrameBytes(const Image& image)
{
    QByteArray bytes;
    image.GetFrame(bytes);
    return bytes;
}

QByteArray ManagedFile(const std::vector<CameraRawFrame>& frames)
{
    // The count goes first and the frames follow without gaps, the layout that InjectData reads
    // and the cube writers produce.
    QByteArray file = ManagedFrameCount(static_cast<uint32_t>(frames.size()));
    for (const CameraRawFrame& frame : frames)
        file.append(FrameBytes(frame));
    return file;
}

uint32_t CountOf(const QByteArray& bytes)
{
    return static_cast<uint32_t>(GetNumberOfFramesInFile(bytes));
}

// One packet's slot as frame bytes, for comparing with what was put in.
QByteArray Slot(const ZEL_Wavelength_Packet& packet, int32_t i)
{
    return FrameBytes(packet.m_pCameraImages[i]);
}

QString PathOf(const char* name)
{
    return TempRoot::Path() + QLatin1Char('/') + QLatin1String(name);
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// A full measurement's frames: BIAS, then a lit and an unlit frame at each filter but 690 nm.
std::vector<CameraRawFrame> MeasurementFrames()
{
    // There are 31 steps from 400 to 700, less 690, with two frames each, plus BIAS: 61 frames in
    // all, in the order the saved cube is expected to have.
    std::vector<CameraRawFrame> frames = {TaggedFrame(3, 0, 1)};
    for (uint32_t nm = 400; nm <= 700; nm += 10)
    {
        if (nm == 690)
            continue;
        // The third argument differs from frame to frame: 400 and 401, then 410 and 411, and so
        // on. A frame put in the wrong place is then seen by comparing bytes.
        frames.push_back(TaggedFrame(nm, 1, static_cast<uint16_t>(nm)));
        frames.push_back(TaggedFrame(nm, 0, static_cast<uint16_t>(nm + 1)));
    }
    return frames;
}
} // namespace

TEST(WavelengthPacket, CapacityAndFrameSelection)
{
    EXPECT_EQ(ZEL_Wavelength_Packet().m_MaxRawFrameImages, 1); // "MAXHDRIMAGES" default
    EXPECT_EQ(ZEL_Wavelength_Packet_LampOff().m_MaxRawFrameImages, 1);

    ZEL_Wavelength_Packet packet(3);
    EXPECT_FALSE(packet.IsWavelengthInUse());
    const CameraRawFrame a = TaggedFrame(550, 1, 1), b = TaggedFrame(550, 1, 2);
    packet.AppendCameraRawFrame(a);
    EXPECT_TRUE(packet.IsWavelengthInUse());
    EXPECT_EQ(Slot(packet, 0), FrameBytes(a));

    struct Case
    {
        const char* name;
        // Bit i selects frame i, and -1, with every bit set, means all frames held. Naming a frame
        // that isn't held is an error, while 0 is a valid request for none.
        int32_t mask;
        STATUS_T status;
        std::vector<QByteArray> frames;
    };
    QByteArray out;
    // One frame held.
    for (const Case& c : std::vector<Case>{{"mask 0", 0, STATUS_OK, {}},
                                           {"all", -1, STATUS_OK, {FrameBytes(a)}},
                                           {"frame 0", 1, STATUS_OK, {FrameBytes(a)}},
                                           {"frame 1 not held", 2, STATUS_BAD_CMD_ARG, {}}})
    {
        SCOPED_TRACE(c.name);
        // Starting from -1, a value no successful call should return, shows that the count really
        // was assigned.
        int32_t count = -1;
        ASSERT_EQ(StatusOf([&] { count = packet.GetManagedOutputRawData(c.mask, out); }), c.status);
        // After a refusal there is no count or output to compare, so the case ends at the status.
        if (c.status != STATUS_OK)
            continue;
        QByteArray expected = ManagedFrameCount(static_cast<uint32_t>(c.frames.size()));
        for (const QByteArray& f : c.frames)
            expected.append(f);
        EXPECT_EQ(count, int32_t(c.frames.size()));
        EXPECT_EQ(out, expected);
    }
    packet.AppendCameraRawFrame(b);
    // Mask 2 is bit 1, the second frame. This variant writes the frames alone, without the leading
    // count that GetManagedOutputRawData puts in front.
    EXPECT_EQ(packet.GetOutputRawData(2, out), 1);
    EXPECT_EQ(out, FrameBytes(b));
    EXPECT_EQ(packet.GetOutputRawData(-1, out), 2);
    EXPECT_EQ(out, FrameBytes(a) + FrameBytes(b));
    // Mask 4 asks for a third frame: the packet has room for it but holds only two, so what counts
    // is the number held, not the capacity.
    EXPECT_EQ(StatusOf([&] { packet.GetOutputRawData(4, out); }), STATUS_BAD_CMD_ARG);

    // The argument here is an index, not a mask: 1 is the second frame, and -1 doesn't mean all.
    EXPECT_EQ(packet.PrintFrameData(1), b.PrintFrameData());
    EXPECT_EQ(StatusOf([&] { packet.PrintFrameData(2); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(StatusOf([&] { packet.PrintFrameData(-1); }), STATUS_BAD_CMD_ARG);

    packet.AppendCameraRawFrame(a);
    // The packet is full at three. The refused append must not raise the count either, which the
    // next check covers.
    EXPECT_EQ(StatusOf([&] { packet.AppendCameraRawFrame(a); }), STATUS_BOOM_BAD_INDEX);
    EXPECT_EQ(packet.m_NumRawFrameImages, 3);

    packet.m_UFCSF = 0.5;
    packet.m_Refl = 0.25;
    packet.Clear();
    // Clear is selective: the reflectance goes back to zero and the frames are emptied, but
    // m_UFCSF keeps its value. The filter position becomes the number of positions, one past the
    // last valid one, so it names no filter.
    EXPECT_FALSE(packet.IsWavelengthInUse());
    EXPECT_EQ(packet.m_Refl, 0.0);
    EXPECT_EQ(packet.m_UFCSF, 0.5);
    EXPECT_EQ(packet.m_FilterWheel, NUM_FILTER_WHEEL_POSITIONS);
    EXPECT_EQ(packet.m_pCameraImages[0].m_Width, 0u);
}

TEST(ImageCube, InjectionByWavelengthAndLampState)
{
    ImageCubeMeasurement cube;
    // The arguments are wavelength, lamp state and a value that tells the frames apart. The list
    // mixes special wavelengths from 0 to 3 with real filters, lit and unlit.
    const std::vector<CameraRawFrame> frames = {
        TaggedFrame(1, 1, 1),   TaggedFrame(2, 0, 2),   TaggedFrame(3, 1, 3), TaggedFrame(550, 1, 4),
        TaggedFrame(550, 0, 5), TaggedFrame(700, 6, 6), TaggedFrame(0, 1, 7)};
    cube.InjectData(ManagedFile(frames));
    // 1 (OPEN, also written for 690 nm) and 0 (BLANK) are skipped; 2 and 3 are BIAS.
    EXPECT_EQ(Slot(cube.m_LampOffImages[eFilterWheelBIAS], 0), FrameBytes(frames[1]));
    EXPECT_EQ(Slot(cube.m_MeasImages[eFilterWheelBIAS], 0), FrameBytes(frames[2]));
    EXPECT_EQ(Slot(cube.m_MeasImages[eFilterWheel550], 0), FrameBytes(frames[3]));
    EXPECT_EQ(Slot(cube.m_LampOffImages[eFilterWheel550], 0), FrameBytes(frames[4]));
    // This frame has lamp state 6, and lands among the lit ones: anything but 0 counts as lit
    // here.
    EXPECT_EQ(Slot(cube.m_MeasImages[eFilterWheel700], 0), FrameBytes(frames[5]));
    int held = 0;
    for (int p = 0; p < ImageCubeMeasurement::NUM_CUBE_POSITIONS; ++p)
        held += cube.m_MeasImages[p].m_NumRawFrameImages + cube.m_LampOffImages[p].m_NumRawFrameImages;
    // Seven frames less the two skipped. Summing over all positions also catches a skipped frame
    // that ended up somewhere unexpected.
    EXPECT_EQ(held, 5);
    EXPECT_FALSE(cube.m_MeasImages[eFilterWheel690].IsWavelengthInUse());

    // Not cleared first: the same frames again fill the packets, and the first
    // full one stops the load; the frames before stay.
    EXPECT_EQ(StatusOf(
                  [&] {
                      // The 450 nm packet is still empty and takes its frame; the unlit BIAS
                      // packet has room for one and already holds it, so the second frame fails.
                      // The load isn't rolled back, and callers who want a fresh cube must call
                      // Clear first.
                      cube.InjectData(ManagedFile({TaggedFrame(450, 1, 8), TaggedFrame(2, 0, 9)}));
                  }),
              STATUS_BOOM_BAD_INDEX);
    EXPECT_EQ(Slot(cube.m_MeasImages[eFilterWheel450], 0), FrameBytes(TaggedFrame(450, 1, 8)));
    EXPECT_EQ(Slot(cube.m_LampOffImages[eFilterWheelBIAS], 0), FrameBytes(frames[1]));

    // 455 lies between two filter positions and is refused rather than rounded to the nearest one.
    EXPECT_EQ(StatusOf([&] { cube.InjectData(ManagedFile({TaggedFrame(455, 1, 1)})); }),
              STATUS_BAD_INCOMING_DATA);
    // Two bytes can't even hold the 4-byte frame count.
    EXPECT_EQ(StatusOf([&] { cube.InjectData(QByteArray(2, '\0')); }), STATUS_BAD_INCOMING_DATA);

    cube.Clear();
    for (int p = 0; p < ImageCubeMeasurement::NUM_CUBE_POSITIONS; ++p)
        EXPECT_FALSE(cube.m_MeasImages[p].IsWavelengthInUse() || cube.m_LampOffImages[p].IsWavelengthInUse());
}

TEST(ImageCube, PositionOutputLitThenUnlit)
{
    ImageCubeMeasurement cube;
    const CameraRawFrame lit = TaggedFrame(600, 1, 1), unlit = TaggedFrame(600, 0, 2);
    cube.m_MeasImages[eFilterWheel600].AppendCameraRawFrame(lit);
    QByteArray out;
    cube.GetManagedOutputRawData(eFilterWheel600, -1, out);
    EXPECT_EQ(out, ManagedFrameCount(1) + FrameBytes(lit));
    cube.m_LampOffImages[eFilterWheel600].AppendCameraRawFrame(unlit);
    // One call covers both lamp states at the position: the count is their sum, and the lit frame
    // comes first whichever was appended first.
    cube.GetManagedOutputRawData(eFilterWheel600, -1, out);
    EXPECT_EQ(out, ManagedFrameCount(2) + FrameBytes(lit) + FrameBytes(unlit));
    // -1 is fine as a frame mask but not as a position, so the two arguments can't be swapped
    // unnoticed.
    for (const int32_t position : {-1, 32, 35})
        EXPECT_EQ(StatusOf([&] { cube.GetManagedOutputRawData(position, -1, out); }), STATUS_BAD_CMD_ARG);
}

TEST(ImageCube, RawCubeSavesAndLoadsBackIntoTheSamePackets)
{
    const std::vector<CameraRawFrame> frames = MeasurementFrames();
    ASSERT_EQ(frames.size(), 61u);
    ImageCubeMeasurement cube;
    cube.InjectData(ManagedFile(frames));
    const QString path = PathOf("raw.cube");
    cube.SaveRawCubeToFile(path);
    const QByteArray file = Read(path);
    EXPECT_EQ(CountOf(file), 61u);
    // BIAS first, then each filter's lit and unlit frame.
    EXPECT_EQ(file.mid(4, 80), FrameBytes(frames[0]));
    // Each tagged frame takes 80 bytes, so frame n starts at 4 + 80 * n, and the whole file is 4 +
    // 61 * 80 = 4884 bytes.
    EXPECT_EQ(file.mid(4 + 80, 80), FrameBytes(frames[1]));
    EXPECT_EQ(file.mid(4 + 160, 80), FrameBytes(frames[2]));
    EXPECT_EQ(file.size(), 4 + 61 * 80);

    ImageCubeMeasurement back;
    back.InjectData(file);
    for (int p = 0; p < ImageCubeMeasurement::NUM_CUBE_POSITIONS; ++p)
    {
        SCOPED_TRACE(p);
        // Equal counts are required before any slot is compared; otherwise a packet that lost its
        // frame could be compared by its stale or empty slot.
        ASSERT_EQ(back.m_MeasImages[p].m_NumRawFrameImages, cube.m_MeasImages[p].m_NumRawFrameImages);
        ASSERT_EQ(back.m_LampOffImages[p].m_NumRawFrameImages, cube.m_LampOffImages[p].m_NumRawFrameImages);
        if (cube.m_MeasImages[p].IsWavelengthInUse())
        {
            EXPECT_EQ(Slot(back.m_MeasImages[p], 0), Slot(cube.m_MeasImages[p], 0));
        }
        if (cube.m_LampOffImages[p].IsWavelengthInUse())
        {
            EXPECT_EQ(Slot(back.m_LampOffImages[p], 0), Slot(cube.m_LampOffImages[p], 0));
        }
    }

    // A cube of fewer frames says so in its count, and reads back too.
    ImageCubeMeasurement few;
    few.InjectData(ManagedFile({TaggedFrame(3, 1, 1), TaggedFrame(480, 1, 2), TaggedFrame(480, 0, 3)}));
    // Saved over the 61-frame file on purpose: a count of 3 afterwards shows that the earlier cube
    // was replaced.
    few.SaveRawCubeToFile(path);
    const QByteArray small = Read(path);
    EXPECT_EQ(CountOf(small), 3u);
    ImageCubeMeasurement fewBack;
    fewBack.InjectData(small);
    EXPECT_EQ(Slot(fewBack.m_LampOffImages[eFilterWheel480], 0), FrameBytes(TaggedFrame(480, 0, 3)));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(TempRoot::Path())
                  .entryList(QStringList() << QStringLiteral(".raw.cube*"), QDir::Files | QDir::Hidden),
              QStringList());
}

TEST(ImageCube, CompChainAndReflectanceCubes)
{
    ImageCubeMeasurement cube;
    const QString comp = PathOf("comp.cube"), refl = PathOf("refl.cube");
    cube.SaveCompCubeToFile(comp);
    // With no packet in use the file is still written, and consists of a count of zero.
    EXPECT_EQ(Read(comp), ManagedFrameCount(0));

    // Two lit packets in use, with their double images.
    for (const eFilterWheel p : {eFilterWheel420, eFilterWheel650})
    {
        // The raw frame is needed although this file holds only the double images: a packet counts
        // as in use through its raw frames, and packets not in use are passed over.
        cube.m_MeasImages[p].AppendCameraRawFrame(TaggedFrame(WavelengthValueFromFilterWheelEnum(p), 1, 1));
        CompChainImage& image = cube.m_MeasImages[p].m_pCompChainImage[0];
        image.m_Width = 3;
        image.m_Height = 2;
        image.m_WaveLength = WavelengthValueFromFilterWheelEnum(p);
        // Adding the position to eighths gives each pixel of both packets its own value, and
        // eighths are exact in binary, so the comparisons below can ask for equality.
        for (uint32_t i = 0; i < 6; ++i)
            image.SetImageData(i, p + i / 8.0);
    }
    // An unlit frame alone does not put a position in use.
    cube.m_LampOffImages[eFilterWheel500].AppendCameraRawFrame(TaggedFrame(500, 0, 1));
    cube.SaveCompCubeToFile(comp);
    EXPECT_EQ(Read(comp), ManagedFrameCount(2) +
                              FrameBytes(cube.m_MeasImages[eFilterWheel420].m_pCompChainImage[0]) +
                              FrameBytes(cube.m_MeasImages[eFilterWheel650].m_pCompChainImage[0]));

    cube.SaveCompCubeToReflFile(refl);
    const QByteArray file = Read(refl);
    // Each frame has a 20-byte header, six doubles and a 4-byte wavelength: 20 + 48 + 4 = 72
    // bytes.
    ASSERT_EQ(file.size(), 4 + 2 * (24 + 48));
    EXPECT_EQ(CountOf(file), 2u);
    const auto* frame = reinterpret_cast<const uint8_t*>(file.constData()) + 4;
    EXPECT_EQ(GetFrameField<uint32_t>(frame), 72u);
    EXPECT_EQ(GetFrameField<int32_t>(frame + 4), eImageCalibratedReflectance);
    EXPECT_EQ(GetFrameField<int32_t>(frame + 8), eDataType_double);
    EXPECT_EQ(GetFrameField<uint32_t>(frame + 12), 2u);
    EXPECT_EQ(GetFrameField<uint32_t>(frame + 16), 3u);
    // The last of the six pixels, index 5, at 20 + 40 = 60; the wavelength follows directly at 68.
    EXPECT_EQ(GetFrameField<double>(frame + 20 + 5 * 8), eFilterWheel420 + 5 / 8.0);
    EXPECT_EQ(GetFrameField<uint32_t>(frame + 68), 420u);

    // A packet that cannot be written half way: the old file stays, whole, and no temporary one is left.
    cube.m_MeasImages[eFilterWheel650].m_pCompChainImage[0].m_eDataType = eDataType_uint16_t;
    // The data type no longer matches the doubles. The 420 nm packet before it is still good, so
    // the failure comes after output has begun, which is what puts the old file at risk.
    EXPECT_EQ(StatusOf([&] { cube.SaveCompCubeToReflFile(refl); }), STATUS_BAD_CAMERA_FRAME);
    EXPECT_EQ(Read(refl), file);
    EXPECT_EQ(QDir(TempRoot::Path())
                  .entryList(QStringList() << QStringLiteral(".refl.cube*"), QDir::Files | QDir::Hidden),
              QStringList());

    // Back into the double images of a fresh cube.
    ImageCubeMeasurement back;
    // The packets are found by the wavelength in each frame. Position in the file wouldn't do,
    // since just two filters are present.
    back.InjectReflCube(file);
    for (const eFilterWheel p : {eFilterWheel420, eFilterWheel650})
    {
        const CompChainImage& image = back.m_MeasImages[p].m_pCompChainImage[0];
        ASSERT_EQ(image.m_Width, 3u);
        ASSERT_EQ(image.m_Height, 2u);
        EXPECT_EQ(image.m_WaveLength, WavelengthValueFromFilterWheelEnum(p));
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(image.GetImageData()[i], p + i / 8.0);
    }
}

TEST(ImageCube, NormalMapFramesIntoTheThreeImages)
{
    CompChainImage images[NUM_ILLUMINATORS];
    for (int k = 0; k < NUM_ILLUMINATORS; ++k)
    {
        images[k].m_Width = 2;
        images[k].m_Height = 2;
        // Image k holds 10 * k to 10 * k + 3, so the three ranges never overlap and a mixed-up
        // order shows.
        for (uint32_t i = 0; i < 4; ++i)
            images[k].SetImageData(i, 10 * k + i);
    }
    QByteArray file;
    ASSERT_EQ(ConvertNormalMapImagesToManagedFrameImages(images, file), 1);
    ImageCubeMeasurement cube;
    // A cube whose normal maps gave no factor scales nothing.
    for (int k = 0; k < NUM_ILLUMINATORS; ++k)
        EXPECT_EQ(cube.m_NormalMapFactors[k], 1.0);
    cube.InjectNormalMap(file);
    for (int k = 0; k < NUM_ILLUMINATORS; ++k)
    {
        ASSERT_EQ(cube.m_NormalMapImages[k].m_Width, 2u);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(cube.m_NormalMapImages[k].GetImageData()[i], 10.0 * k + i);
    }
}

TEST(ImageCube, PixelListsForMeasurementsAndCalibrations)
{
    ImageCubeMeasurement cube;
    CameraRegionLists camera;
    camera.m_FovssBayer = {1, 5, 9};
    camera.m_MeasWindowBayer = {2, 5, 10};
    camera.m_FullBayer = {0, 1, 2, 3};
    camera.m_FovssGrayscale = {7, 3};
    camera.m_FullGrayscale = {0, 1};
    // The second argument is the grayscale measurement window. It is passed separately, whereas
    // the Bayer window comes with the camera's lists.
    cube.UpdateROIs(camera, {3, 2, 8});
    // A measurement gets the union of aperture and window, sorted and without repeats: {1, 5, 9}
    // with {2, 5, 10} gives 5 once. The grayscale inputs are unsorted, {7, 3} and {3, 2, 8}, and
    // still come out in order.
    EXPECT_EQ(cube.GetPixelsOfInterestROI_Bayer(0x3FFF00), PixelsInROI_Bayer_Vector({1, 2, 5, 9, 10}));
    EXPECT_EQ(cube.GetPixelsOfInterestROI_Grayscale(0x3FFF00), PixelsInROI_Grayscale_Vector({2, 3, 7, 8}));
    // A calibration's mask (white calibration) takes the whole window.
    EXPECT_EQ(cube.GetPixelsOfInterestROI_Bayer(0x02000000), camera.m_FullBayer);
    EXPECT_EQ(cube.GetPixelsOfInterestROI_Grayscale(0x02000000), camera.m_FullGrayscale);

    // Two empty lists must leave nothing behind from the lists set above: an update replaces, it
    // doesn't add.
    cube.UpdateAperture({}, {});
    EXPECT_TRUE(cube.GetPixelsOfInterestROI_Grayscale(0).isEmpty());
    cube.UpdateAperture({4, 6}, {5, 6, 9});
    // Mask 0 selects the measurement list too, so the merged aperture and window come back here,
    // with the shared 6 once.
    EXPECT_EQ(cube.GetPixelsOfInterestROI_Grayscale(0), PixelsInROI_Grayscale_Vector({4, 5, 6, 9}));
}
