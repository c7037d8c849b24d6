// The frame format byte for byte, the reader's refusals, all-or-nothing
// assignment and the managed frame file.

#include "image/ImageHelper.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
// Builds frames field by field, independently of the classes' writer.
struct FrameBytes
{
    QByteArray bytes;
    // The width written is the size of T, in the host's byte order, so a caller has to fix the
    // type: arithmetic on uint16_t promotes to int and without a cast would append 4 bytes, not 2.
    template <typename T> FrameBytes& Put(T value)
    {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
        return *this;
    }
    // Twenty bytes with the size at offset 0, image type at 4, data type at 8, height at 12 and
    // width at 16. Height goes before width.
    FrameBytes& Header(uint32_t size, int32_t imageType, int32_t dataType, uint32_t h, uint32_t w)
    {
        return Put(size).Put(imageType).Put(dataType).Put(h).Put(w);
    }
};

// The count is written as given and not compared with the list, which lets the tests build files
// that promise more frames than they hold.
QByteArray Managed(uint32_t count, const QList<QByteArray>& frames)
{
    FrameBytes file;
    file.Put(count);
    for (const QByteArray& frame : frames)
        file.bytes.append(frame);
    return file.bytes;
}

// The capacity is 32 pixels, the frame uses 8. Pixel i holds 0x0100 * i + 7, so pixel 1 is 0x0107
// and pixel 7 is 0x0707, and the record fields all differ, so a swapped or skipped field shows up
// in a byte comparison.
ZEL_Camera_Raw_Image RawFrame4x2()
{
    ZEL_Camera_Raw_Image image(8, 4);
    image.m_Width = 4;
    image.m_Height = 2;
    for (uint32_t i = 0; i < 8; ++i)
        image.SetImageData(i, static_cast<uint16_t>(0x0100 * i + 7));
    image.m_WaveLength = 550;
    image.m_IntegrationTime = 0.02;
    image.m_Temp = 31.5;
    image.m_TimeStamp = 0x0123456789ABull;
    image.m_SideSensor = -2.25;
    image.m_ProcessMaskTracker = 0x00FF0010;
    image.m_LampState = 5;
    return image;
}
} // namespace

TEST(ImageFrame, RawFrameBytesAreTheFormat)
{
    const ZEL_Camera_Raw_Image image = RawFrame4x2();
    FrameBytes expected;
    // 80 = 20 header bytes + 8 pixels of 2 bytes + 44 trailer bytes.
    expected.Header(80, 0, 1, 2, 4);
    for (uint16_t i = 0; i < 8; ++i)
        expected.Put(static_cast<uint16_t>(0x0100 * i + 7));
    // Trailer order matters here: wavelength, integration time, temperature, time stamp, side
    // sensor, then the mask tracker and lamp state on the next line, 4 + 8 + 8 + 8 + 8 + 4 + 4
    // bytes with no padding between them.
    expected.Put<uint32_t>(550).Put(0.02).Put(31.5).Put<uint64_t>(0x0123456789ABull).Put(-2.25);
    expected.Put<uint32_t>(0x00FF0010).Put<uint32_t>(5);

    QByteArray frame;
    EXPECT_EQ(image.GetFrame(frame), 80u);
    EXPECT_EQ(frame.toHex(), expected.bytes.toHex());

    ZEL_Camera_Raw_Image back(8, 4);
    const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
    // Success is reported as the address just past the frame; a refusal hands back the start
    // address instead.
    EXPECT_EQ(back.SetFromFrame(p, 80), p + 80);
    EXPECT_EQ(back.m_FrameSize, 80u);
    QByteArray again;
    back.GetFrame(again);
    EXPECT_EQ(again, frame);
}

TEST(ImageFrame, EveryClassWritesItsTrailerAfterThePixels)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<Image>()> make;
        // Header and trailer together, without pixels: 20 means no trailer at all, 24 a trailer of
        // 4 bytes, 36 one of 16 and 64 one of 44.
        uint32_t info;
        int32_t imageType;
        int32_t dataType;
    };
    const std::vector<Case> cases = {
        {"Image", [] { return std::make_unique<Image>(4, 4); }, 20, 0, 1},
        {"Base", [] { return std::make_unique<ZEL_Base_Image>(4, 4); }, 24, 0, 1},
        {"Raw", [] { return std::make_unique<ZEL_Raw_Image>(4, 4); }, 64, 0, 1},
        {"CameraRaw", [] { return std::make_unique<ZEL_Camera_Raw_Image>(4, 4); }, 64, 0, 1},
        {"Double", [] { return std::make_unique<ZEL_Double_Image>(); }, 64, 0, 9},
        {"Grayscale", [] { return std::make_unique<ZEL_Grayscale_Image>(); }, 64, 0, 5},
        {"HDR", [] { return std::make_unique<ZEL_HDR_Image>(); }, 64, 0, 8},
        {"Reflectance", [] { return std::make_unique<ZEL_Calibrated_Reflectance_Image>(4, 4); }, 24, 1, 9},
        {"Colorimetric", [] { return std::make_unique<ZEL_Colorimetric_Image>(4, 4); }, 36, 2, 9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Image> image = c.make();
        ASSERT_EQ(image->GetSizeOfFrameInfo(), c.info);
        image->m_Width = 2;
        image->m_Height = 1;
        // The element size comes from the object, so the same steps serve 2-, 4- and 8-byte
        // classes. A double image, for example, gets 16 pixel bytes and a frame of 64 + 16 = 80.
        const uint32_t element = image->GetDataTypeSize();
        // Two elements of recognisable bytes.
        std::vector<uint8_t> pixels(2 * element);
        for (uint32_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(0xA0 + i);
        // SetData takes an index in elements but reads raw bytes from the pointer, hence the step
        // of one element size for the second call. The bytes need not form meaningful numbers,
        // since only the frame's bytes are compared.
        image->SetData(0, pixels.data());
        image->SetData(1, pixels.data() + element);

        FrameBytes expected;
        expected.Header(c.info + 2 * element, c.imageType, c.dataType, 1, 2);
        expected.bytes.append(reinterpret_cast<const char*>(pixels.data()), static_cast<int>(pixels.size()));
        // A fresh object's trailer: every field 0.
        expected.bytes.append(QByteArray(static_cast<int>(c.info - 20), '\0'));
        QByteArray frame;
        EXPECT_EQ(image->GetFrame(frame), c.info + 2 * element);
        EXPECT_EQ(frame.toHex(), expected.bytes.toHex());
    }
}

TEST(ImageFrame, ColorimetricTrailerAndRoundTrip)
{
    ZEL_Colorimetric_Image image(2, 2);
    image.m_Width = 1;
    image.m_Height = 1;
    image.SetImageData(0, 52.5);
    image.m_colorSpace = 1;
    image.m_colorComponent = 4;
    image.m_illuminant = 2;
    image.m_obvserver = 0;
    FrameBytes expected;
    // 44 = 20 header bytes + one 8-byte double + four 4-byte trailer fields.
    expected.Header(44, 2, 9, 1, 1).Put(52.5).Put<int32_t>(1).Put<int32_t>(4).Put<int32_t>(2).Put<int32_t>(0);
    QByteArray frame;
    image.GetFrame(frame);
    EXPECT_EQ(frame.toHex(), expected.bytes.toHex());

    ZEL_Colorimetric_Image back(2, 2);
    // Anything but the start address means the frame was accepted.
    EXPECT_NE(back.SetFromFrame(frame), reinterpret_cast<const uint8_t*>(frame.constData()));
    EXPECT_EQ(back.m_colorComponent, 4);
    EXPECT_EQ(back.GetImageData()[0], 52.5);
}

TEST(ImageFrame, SetFromFrameRefusesWhatDoesNotFit)
{
    QByteArray good;
    RawFrame4x2().GetFrame(good);
    struct Case
    {
        const char* name;
        QByteArray frame;
        uint32_t len; // 0: the frame's own size
    };
    // Overwrites one 4-byte field of a copy. The non-const data() detaches the copy from the
    // shared QByteArray storage, so the good frame stays intact for the other cases.
    auto with = [&good](int offset, uint32_t value)
    {
        QByteArray changed = good;
        std::memcpy(changed.data() + offset, &value, 4);
        return changed;
    };
    // Each row breaks the 80-byte frame in its own way. Height 1 leaves 64 + 1 * 4 * 2 = 72 bytes,
    // not 80; width 40 asks for 80 pixels where 32 fit; height 0x80000000 times width 4 is 2^33,
    // which is 0 in 32 bits. In the last row the buffer really has only 80 bytes, so the refusal
    // must come before the claimed length is used for reading.
    const std::vector<Case> cases = {
        {"shorter than header and trailer", good.left(63), 0},
        {"size field not the length", with(0, 81), 0},
        {"length not the size field", good + QByteArray(4, '\0'), 0},
        {"pixels not the length", with(12, 1), 0},
        {"over the capacity", with(16, 40), 0},
        {"height x width wraps 32 bits", with(12, 0x80000000u), 0},
        {"elements larger than the buffer", with(8, 9), 0},
        {"negative length as signed", good, 0x80000000u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZEL_Camera_Raw_Image image(8, 4);
        // Clear puts the image in a known state: no size and a wavelength of 400. A header or
        // record stored before the checks finished would show as 4, 550 or a changed data type
        // below.
        image.Clear();
        const auto* p = reinterpret_cast<const uint8_t*>(c.frame.constData());
        const uint32_t len = c.len ? c.len : static_cast<uint32_t>(c.frame.size());
        EXPECT_EQ(image.SetFromFrame(p, len), p);
        EXPECT_EQ(image.m_Width, 0u);
        EXPECT_EQ(image.m_WaveLength, 400u);
        EXPECT_EQ(image.m_eDataType, eDataType_uint16_t);
    }
    // The double-type header of "elements larger than the buffer" fits a double image of that size.
    ZEL_Raw_Image wide(16, 4);
    QByteArray asDouble = with(8, 9);
    // A capacity of 64 pixels does not help: 4 x 2 elements of 8 bytes plus 64 would need 128
    // bytes, and the frame has 80.
    EXPECT_EQ(wide.SetFromFrame(asDouble), reinterpret_cast<const uint8_t*>(asDouble.constData()));
}

TEST(ImageAssign, AllOrNothing)
{
    const ZEL_Camera_Raw_Image source = RawFrame4x2();
    ZEL_Camera_Raw_Image same(4, 8); // same capacity, other shape
    same = source;
    EXPECT_EQ(same.m_Width, 4u);
    EXPECT_EQ(same.GetImageData()[7], 0x0707);
    EXPECT_EQ(same.m_LampState, 5u);

    // Capacity decides, not the frame: the 8 source pixels would fit into these 16, yet the
    // assignment throws because the source's capacity is 32.
    ZEL_Camera_Raw_Image smaller(4, 4);
    smaller.m_WaveLength = 700;
    EXPECT_THROW(smaller = source, STATUS_T);
    EXPECT_EQ(smaller.m_WaveLength, 700u);
    EXPECT_EQ(smaller.m_LampState, 0u);

    ZEL_Double_Image doubles;
    doubles.m_WaveLength = 410;
    try
    {
        // The cast picks the assignment of the common base class, which accepts a source of
        // another derived class; the mismatch can then only be found at run time.
        static_cast<ZEL_Raw_Image&>(doubles) = source;
        FAIL() << "element sizes differ";
    }
    catch (STATUS_T status)
    {
        EXPECT_EQ(status, STATUS_BAD_CAMERA_FRAME);
    }
    EXPECT_EQ(doubles.m_WaveLength, 410u);

    same = same; // self: nothing happens
    EXPECT_EQ(same.m_Width, 4u);
}

// Taking a frame is the assignment without the copy: the taker holds the
// frame's bytes exactly, the giver its own record over the taker's old pixels;
// a frame of another capacity is refused with both left as they were.
TEST(ImageAssign, TakingAFrameExchangesThePixelsAndCopiesTheRecord)
{
    // Taken from a separate image, because the giver's pixels change in the exchange.
    QByteArray expected;
    RawFrame4x2().GetFrame(expected);

    ZEL_Camera_Raw_Image giver = RawFrame4x2();
    ZEL_Camera_Raw_Image taker(4, 8);
    // A small frame with its own marker pixel, so the old buffer can be recognised once the giver
    // holds it.
    taker.m_Width = 2;
    taker.m_Height = 1;
    taker.SetImageData(0, 0x0AAA);
    taker.m_WaveLength = 700;
    taker.TakeImage(giver);
    QByteArray taken;
    taker.GetFrame(taken);
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(giver.m_Width, 4u);
    EXPECT_EQ(giver.m_LampState, 5u);
    EXPECT_EQ(giver.GetImageData()[0], 0x0AAA);

    ZEL_Camera_Raw_Image smaller(4, 4);
    smaller.m_WaveLength = 410;
    // 16 pixels against 32. The frame compared afterwards shows that the would-be giver lost
    // neither pixels nor record.
    EXPECT_THROW(smaller.TakeImage(taker), STATUS_T);
    EXPECT_EQ(smaller.m_WaveLength, 410u);
    QByteArray after;
    taker.GetFrame(after);
    EXPECT_EQ(after, expected);
}

TEST(ImageClasses, CapacitiesAndClear)
{
    // Defaults of "MAXCAMERAWIDTH" and "MAXCAMERAHEIGHT": 688 x 502.
    EXPECT_EQ(ZEL_Camera_Raw_Image().GetMaxDataSize(), 688 * 502);
    // GetMaxDataSize counts elements, not bytes. 344 x 251 is half of each camera dimension, so
    // the double image holds 690752 elements, twice the camera image's 345376, the grayscale one
    // 172688 and the HDR one 345376.
    EXPECT_EQ(ZEL_Double_Image().GetMaxDataSize(), 8 * 344 * 251);
    EXPECT_EQ(ZEL_Grayscale_Image().GetMaxDataSize(), 688 * 502 / 2);
    EXPECT_EQ(ZEL_HDR_Image().GetMaxDataSize(), 4 * 251 * 344);
    EXPECT_EQ(ZEL_Colorimetric_Image().m_eImageType, eImageColorimetricData);

    ZEL_Base_Image base(2, 2);
    // Construction and Clear differ: a new image has wavelength 0, a cleared one 400. The cleared
    // frame size of 24 is header plus trailer with no pixels.
    EXPECT_EQ(base.m_WaveLength, 0u);
    base.Clear();
    EXPECT_EQ(base.m_WaveLength, 400u);
    EXPECT_EQ(base.m_FrameSize, 24u);

    ZEL_Camera_Raw_Image raw = RawFrame4x2();
    raw.Clear();
    EXPECT_EQ(raw.m_IntegrationTime, 0.0);
    EXPECT_EQ(raw.m_TimeStamp, 0u);
    EXPECT_EQ(raw.GetImageData()[1], 0x0107); // pixels kept

    Image plain(4, 4);
    // A plain Image refuses to grow, here from 16 to 20 elements, but may shrink; the raw image
    // below does grow, from 32 to 200.
    EXPECT_THROW(plain.ResetMaxCameraSize(5, 4), STATUS_T);
    plain.ResetMaxCameraSize(2, 2);
    EXPECT_EQ(plain.GetMaxDataSize(), 4);
    raw.ResetMaxCameraSize(20, 10);
    EXPECT_EQ(raw.GetMaxDataSize(), 200);
    raw.m_Width = 20;
    raw.m_Height = 10;
    // Index 199 is the last element of the grown buffer, far beyond the former 32.
    raw.SetImageData(199, 1);

    for (int dataType = -1; dataType <= 10; ++dataType)
    {
        const uint32_t sizes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
        // Types outside 1 to 9, here -1, 0 and 10, count as one byte. The range test comes first,
        // so the table is never indexed out of bounds.
        const uint32_t expected = dataType >= 1 && dataType <= 9 ? sizes[dataType] : 1;
        EXPECT_EQ(GetImageDataTypeSize(static_cast<eDataType>(dataType)), expected) << dataType;
    }
}

TEST(ImageFrame, RawImagePayload)
{
    const ZEL_Camera_Raw_Image image = RawFrame4x2();
    QByteArray payload;
    EXPECT_EQ(image.GetFrameImageData(payload), 1);
    // Two 4-byte fields, height then width, and 16 pixel bytes; neither header nor trailer is
    // included.
    EXPECT_EQ(payload.size(), 24);
    EXPECT_EQ(static_cast<uint32_t>(payload.size()), image.GetFrameImageDataSize());
    FrameBytes expected;
    expected.Put<uint32_t>(2).Put<uint32_t>(4);
    for (uint16_t i = 0; i < 8; ++i)
        expected.Put(static_cast<uint16_t>(0x0100 * i + 7));
    EXPECT_EQ(payload, expected.bytes);

    ZEL_Camera_Raw_Image empty(4, 4);
    empty.Clear();
    QByteArray untouched("keep");
    // With no pixels the result is 0 and the caller's array is left alone rather than emptied.
    EXPECT_EQ(empty.GetFrameImageData(untouched), 0);
    EXPECT_EQ(untouched, QByteArray("keep"));
}

TEST(ManagedFrameFile, ReadsTheCountedFrames)
{
    QByteArray first;
    QByteArray second;
    ZEL_Camera_Raw_Image image = RawFrame4x2();
    image.GetFrame(first);
    image.m_WaveLength = 600;
    image.SetImageData(0, 0x0FFF);
    image.GetFrame(second);

    ZEL_Camera_Raw_Image loaded(8, 4);
    // The frame index starts at 0, so 1 selects the second frame. Frames follow the 4-byte count
    // back to back, which puts this one at offset 4 + 80 = 84.
    InjectManagedFrameFromFile(Managed(2, {first, second}), 1, loaded);
    EXPECT_EQ(loaded.m_WaveLength, 600u);
    EXPECT_EQ(loaded.GetImageData()[0], 0x0FFF);

    QByteArray single;
    CreateManagedSingleFrame(image, single);
    EXPECT_EQ(single, Managed(1, {second}));
    EXPECT_EQ(GetNumberOfFramesInFile(single), 1);
    EXPECT_THROW(GetNumberOfFramesInFile(QByteArray(3, '\0')), STATUS_T);
}

TEST(ManagedFrameFile, RefusalsAndTheNothingCases)
{
    QByteArray frame;
    RawFrame4x2().GetFrame(frame);
    QByteArray shortSize = frame;
    // Both patched sizes sit in the frame's first field: 12 is below the 64 bytes of header and
    // trailer, 4000 runs past the end of an 84-byte file.
    const uint32_t tiny = 12;
    std::memcpy(shortSize.data(), &tiny, 4);
    QByteArray pastEnd = frame;
    const uint32_t huge = 4000;
    std::memcpy(pastEnd.data(), &huge, 4);

    struct Case
    {
        const char* name;
        QByteArray file;
        uint16_t n;
        int expected; // -1: nothing thrown and the image untouched
    };
    // A count of 0 or one that is negative as a signed number is a quiet no-op. A count of 3 over
    // two frames is refused even for frame 0, which is itself complete, and with a count of 2 the
    // valid indices end at 1.
    const std::vector<Case> cases = {
        {"fewer than 4 bytes", QByteArray(3, '\x01'), 0, STATUS_BAD_INCOMING_DATA},
        {"count 0", Managed(0, {frame}), 0, -1},
        {"negative count", Managed(0xFFFFFFFFu, {frame}), 0, -1},
        {"count only", Managed(1, {}), 0, STATUS_BAD_CAMERA_FILE},
        {"count 3 with 2 frames, frame 0", Managed(3, {frame, frame}), 0, STATUS_BAD_CAMERA_FILE},
        {"count 3 with 2 frames, frame 1", Managed(3, {frame, frame}), 1, STATUS_BAD_CAMERA_FILE},
        {"n at the count", Managed(2, {frame, frame}), 2, STATUS_BAD_CAMERA_FILE},
        {"frame size below header and trailer", Managed(1, {shortSize}), 0, STATUS_BAD_CAMERA_FILE},
        {"frame size past the end", Managed(1, {pastEnd}), 0, STATUS_BAD_CAMERA_FILE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZEL_Camera_Raw_Image image(8, 4);
        // Values no frame here carries, so a partial load would be noticed after a throw as well
        // as after a no-op.
        image.m_Width = 3;
        image.m_WaveLength = 777;
        if (c.expected < 0)
        {
            EXPECT_NO_THROW(InjectManagedFrameFromFile(c.file, c.n, image));
        }
        else
        {
            try
            {
                InjectManagedFrameFromFile(c.file, c.n, image);
                // Non-fatal, so the image checks and the remaining cases still run.
                ADD_FAILURE() << "nothing thrown";
            }
            catch (STATUS_T status)
            {
                EXPECT_EQ(status, static_cast<STATUS_T>(c.expected));
            }
        }
        EXPECT_EQ(image.m_Width, 3u);
        EXPECT_EQ(image.m_WaveLength, 777u);
    }
}

// Here the file is well formed and the frame is found, but its image type 0 and 2-byte elements do
// not suit a colorimetric image. Unlike the file errors above, this one reports
// STATUS_BAD_CAMERA_FRAME and empties the image's size.
TEST(ManagedFrameFile, AFrameTheImageCannotTakeLeavesItEmpty)
{
    QByteArray frame;
    RawFrame4x2().GetFrame(frame);
    ZEL_Colorimetric_Image colours(8, 4);
    colours.m_Width = 3;
    try
    {
        InjectManagedFrameFromFile(Managed(1, {frame}), 0, colours);
        FAIL() << "a raw frame is not a colorimetric one";
    }
    catch (STATUS_T status)
    {
        EXPECT_EQ(status, STATUS_BAD_CAMERA_FRAME);
    }
    EXPECT_EQ(colours.m_Width, 0u);
    EXPECT_EQ(colours.m_Height, 0u);

    ZEL_Camera_Raw_Image raw(8, 4);
    // Unmanaged data is the bare frame, with no count in front.
    EXPECT_NO_THROW(InjectUnManagedFrameFromData(frame, raw));
    EXPECT_EQ(raw.m_LampState, 5u);
    EXPECT_THROW(InjectUnManagedFrameFromData(frame.left(8), raw), STATUS_T);
}
