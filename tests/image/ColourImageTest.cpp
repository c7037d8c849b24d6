// The colour rendering of raw frames (COLORIMAGE triples and the bitmap, read
// back by OpenCV's own decoder), LAB_Image's frames, the colorimetric writers
// and readers and the plain image files, checked byte by byte.

#include "image/ImageHelper.h"
#include "support/StatusOf.h"
#include "support/TempRoot.h"

#include "base/FileManager.h"

#include <gtest/gtest.h>

#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <memory>

namespace
{
QString PathOf(const char* name)
{
    return TempRoot::Path() + QLatin1Char('/') + QLatin1String(name);
}

// The file is flushed and closed when the QFile goes out of scope, so a loader can open the path
// right after the call. A failed open ends this helper, not the test that called it.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The offset counts bytes, not elements of T, so fields of different widths can be addressed from
// one base.
template <typename T> T FieldAt(const QByteArray& bytes, int at)
{
    return GetFrameField<T>(reinterpret_cast<const uint8_t*>(bytes.constData()) + at);
}

// The colour triple of a cell, by the rendering's rule: the top 8 of 12 bits.
std::array<uint8_t, 3> Triple(uint16_t g1, uint16_t r, uint16_t b, uint16_t g2)
{
    // Each green is cut to 8 bits before the two are averaged, and the average rounds down. For
    // greens 0x0123 and 0x0ABC that is (0x12 + 0xAB) >> 1 = 0x5E.
    return {static_cast<uint8_t>(r >> 4), static_cast<uint8_t>(((g1 >> 4) + (g2 >> 4)) >> 1),
            static_cast<uint8_t>(b >> 4)};
}

// Checks one colorimetric frame at `at`: its header, its values and its trailer.
void ExpectColorimetricFrame(const QByteArray& file, int at, uint32_t w, uint32_t h,
                             const std::vector<double>& values, int32_t space, int32_t component)
{
    // 36 is the 20-byte header plus the 16-byte trailer, and the size field counts itself. A 2 x 2
    // frame takes 36 + 32 = 68 bytes, so the next one starts 68 bytes after `at`. Note that height
    // comes before width in the header.
    const uint32_t size = 36 + 8 * w * h;
    EXPECT_EQ(FieldAt<uint32_t>(file, at), size);
    EXPECT_EQ(FieldAt<int32_t>(file, at + 4), 2);
    EXPECT_EQ(FieldAt<int32_t>(file, at + 8), 9);
    EXPECT_EQ(FieldAt<uint32_t>(file, at + 12), h);
    EXPECT_EQ(FieldAt<uint32_t>(file, at + 16), w);
    for (uint32_t i = 0; i < w * h; ++i)
        EXPECT_EQ(FieldAt<double>(file, at + 20 + 8 * i), values[i]) << i;
    const int trailer = at + 20 + 8 * w * h;
    EXPECT_EQ(FieldAt<int32_t>(file, trailer), space);
    EXPECT_EQ(FieldAt<int32_t>(file, trailer + 4), component);
    EXPECT_EQ(FieldAt<int32_t>(file, trailer + 8), 2);
    EXPECT_EQ(FieldAt<int32_t>(file, trailer + 12), 0);
}
} // namespace

TEST(ColourRendering, CellTriplesAndThePayload)
{
    CameraRawFrame frame(4, 2);
    frame.m_Width = 4;
    frame.m_Height = 2;
    // Cell 0: green 1 0x0FF0, red 0x0800, blue 0x0010, green 2 0x0FFF.
    const uint16_t pixels[8] = {0x0FF0, 0x0800, 0x0123, 0x0456, 0x0010, 0x0FFF, 0x0789, 0x0ABC};
    // The pixels lie row by row, so a cell takes two neighbours from each row: cell 0 uses indices
    // 0, 1, 4 and 5, cell 1 uses 2, 3, 6 and 7.
    std::copy(pixels, pixels + 8, frame.GetImageData());
    QByteArray out = "stale";
    EXPECT_EQ(frame.GetOutputFormatColorImage(out), 1);
    // Two 4-byte size fields plus 3 bytes for each of the two cells. The fields hold 2 and 4,
    // which match the raw height and width rather than the 2 x 1 cells.
    ASSERT_EQ(out.size(), 14);
    EXPECT_EQ(FieldAt<uint32_t>(out, 0), 2u);
    EXPECT_EQ(FieldAt<uint32_t>(out, 4), 4u);
    EXPECT_EQ(out.mid(8, 3), QByteArray::fromHex("80ff01"));
    const auto second = Triple(0x0123, 0x0456, 0x0789, 0x0ABC);
    EXPECT_EQ(out.mid(11, 3), QByteArray(reinterpret_cast<const char*>(second.data()), 3));

    // The same array is passed again: its 14 bytes must be replaced by the 6 bytes of triples,
    // without the size fields.
    EXPECT_EQ(frame.GetOutputColorImageData(out), 1);
    EXPECT_EQ(out,
              QByteArray::fromHex("80ff01") + QByteArray(reinterpret_cast<const char*>(second.data()), 3));
    QByteArray appended = "ab";
    // Unlike the two calls above, this one must keep what the array already holds.
    frame.AppendColorImageData(appended);
    EXPECT_EQ(appended, "ab" + out);
}

TEST(ColourRendering, BitmapDecodesToTheColorImageTriples)
{
    // 30 x 22 raw: 15 x 11 cells, so each bitmap row needs padding.
    CameraRawFrame frame(30, 22);
    frame.m_Width = 30;
    frame.m_Height = 22;
    // Multiplying the index by a large odd constant, with 32-bit wrap-around, scatters the values,
    // so a swapped row, column or channel is unlikely to go unnoticed. The mask keeps them within
    // 12 bits.
    for (uint32_t i = 0; i < 30 * 22; ++i)
        frame.SetImageData(i, static_cast<uint16_t>((i * 2654435761u >> 7) & 0x0FFF));
    QByteArray triples, bitmap;
    frame.GetOutputColorImageData(triples);
    // A row of 15 cells is 45 bytes, and bitmap rows are padded to a multiple of 4, here 48. A
    // wrong stride would shift every row after the first in the decoded picture.
    ASSERT_EQ(frame.GetOutputBitmap(bitmap), 1);
    ASSERT_TRUE(bitmap.startsWith("BM"));

    const std::vector<uchar> encoded(bitmap.begin(), bitmap.end());
    const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_COLOR);
    ASSERT_EQ(decoded.cols, 15);
    ASSERT_EQ(decoded.rows, 11);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 15; ++x)
        {
            // OpenCV decodes to blue, green, red, while the triples run red, green, blue; hence
            // the crossed indices below.
            const cv::Vec3b bgr = decoded.at<cv::Vec3b>(y, x);
            const int at = 3 * (y * 15 + x);
            ASSERT_EQ(bgr[2], uint8_t(triples[at])) << x << "," << y;
            ASSERT_EQ(bgr[1], uint8_t(triples[at + 1])) << x << "," << y;
            ASSERT_EQ(bgr[0], uint8_t(triples[at + 2])) << x << "," << y;
        }

    // No cell: nothing to draw, and that is not answered as a picture.
    frame.m_Width = 1;
    // One raw column is less than a cell, so the width in cells is 1 / 2 = 0.
    EXPECT_EQ(frame.GetOutputBitmap(bitmap), 0);
}

TEST(LabImage, ThreeFramesOfTheirPlanes)
{
    LAB_Image lab(2, 2);
    for (int i = 0; i < 4; ++i)
    {
        // The planes get different offsets and signs, so frames written in the wrong order or from
        // the wrong plane can't match.
        lab.m_pL[i] = 50 + i;
        lab.m_pA[i] = -10.5 + i;
        lab.m_pB[i] = 3.25 * i;
    }
    QByteArray file;
    ASSERT_EQ(lab.GetManagedFrames(file), 1);
    // 4 bytes of frame count plus three frames of 68 bytes each, which puts the frames at 4, 72
    // and 140.
    ASSERT_EQ(file.size(), 208);
    EXPECT_EQ(FieldAt<uint32_t>(file, 0), 3u);
    ExpectColorimetricFrame(file, 4, 2, 2, {50, 51, 52, 53}, 0, 0);
    // The last argument tells the planes apart: 0, 1 and 2 for L, a and b. The LCH file below uses
    // 0, 3 and 4.
    ExpectColorimetricFrame(file, 72, 2, 2, {-10.5, -9.5, -8.5, -7.5}, 0, 1);
    ExpectColorimetricFrame(file, 140, 2, 2, {0, 3.25, 6.5, 9.75}, 0, 2);

    // A smaller size keeps the planes; an empty image writes nothing.
    const double* planeL = lab.m_pL.get();
    // Two pixels fit in the room made for four, so the buffer must not be reallocated; comparing
    // the pointers shows that.
    lab.Resize(1, 2);
    EXPECT_EQ(lab.m_pL.get(), planeL);
    lab.Clear();
    QByteArray untouched = "keep";
    EXPECT_EQ(lab.GetManagedFrames(untouched), 0);
    EXPECT_EQ(untouched, "keep");
}

TEST(ColorimetricFiles, LchFramesWrittenAndReadBack)
{
    std::vector<LCH_Pixel> pixels = {{50, 10, 30}, {60, 20, 359.5}, {70, 0, 0}};
    // The record just points into the vector, which keeps ownership and must outlive it.
    const LCH_Image lch = {3, 1, pixels.data()};
    QByteArray file;
    ASSERT_EQ(ConvertLCH_ImageToManagedFrameImages(lch, file), 1);
    ASSERT_EQ(file.size(), 4 + 3 * (36 + 24));
    ExpectColorimetricFrame(file, 4, 3, 1, {50, 60, 70}, 0, 0);
    // The pixels are interleaved in memory but separate in the file: each frame gathers one
    // component of all three pixels. At 36 + 24 = 60 bytes a frame, they start at 4, 64 and 124.
    ExpectColorimetricFrame(file, 64, 3, 1, {10, 20, 0}, 0, 3);
    ExpectColorimetricFrame(file, 124, 3, 1, {30, 359.5, 0}, 0, 4);
    QByteArray untouched = "keep";
    EXPECT_EQ(ConvertLCH_ImageToManagedFrameImages(LCH_Image{0, 1, pixels.data()}, untouched), 0);
    EXPECT_EQ(untouched, "keep");

    const QString path = PathOf("lch.frames");
    Write(path, file);
    LCH_Image back = {0, 0, nullptr};
    LoadLCH_Image(path, back);
    // The loader allocates the array and leaves it to the caller. Taking ownership at once frees
    // it even when an ASSERT below returns early.
    std::unique_ptr<LCH_Pixel[]> owned(back.pixels);
    ASSERT_EQ(back.width, 3u);
    ASSERT_EQ(back.height, 1u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(back.pixels[i].L, pixels[i].L);
        EXPECT_EQ(back.pixels[i].C, pixels[i].C);
        EXPECT_EQ(back.pixels[i].h, pixels[i].h);
    }

    // Not three frames of one size: refused, the record left as it was.
    LAB_Image other(1, 1);
    QByteArray mixed;
    other.GetManagedFrames(mixed);
    const QByteArray twoFrames = ManagedFrameCount(2) + file.mid(4, 2 * 60);
    // The count of 3 is true here; what is wrong is the last frame, 1 x 1 and 44 bytes long, after
    // two 3 x 1 frames of 60 bytes. The other file has matching sizes but one frame too few.
    const QByteArray twoSizes = ManagedFrameCount(3) + file.mid(4, 2 * 60) + mixed.mid(4, 44);
    for (const QByteArray& bad : {twoFrames, twoSizes})
    {
        Write(path, bad);
        LCH_Image kept = {7, 7, nullptr};
        EXPECT_EQ(StatusOf([&] { LoadLCH_Image(path, kept); }), STATUS_BAD_CAMERA_FILE);
        EXPECT_EQ(kept.width, 7u);
    }
}

TEST(ColorimetricFiles, NormalMapImagesWrittenAndReadBack)
{
    CompChainImage images[NUM_ILLUMINATORS];
    for (int k = 0; k < NUM_ILLUMINATORS; ++k)
    {
        images[k].m_Width = k == 0 ? 2 : 5; // the first one's size counts
        images[k].m_Height = 1;
        images[k].SetImageData(0, k + 0.5);
        images[k].SetImageData(1, k + 0.75);
    }
    QByteArray file;
    ASSERT_EQ(ConvertNormalMapImagesToManagedFrameImages(images, file), 1);
    // Each frame holds two doubles, 36 + 16 = 52 bytes, although the second and third images claim
    // a width of 5.
    ASSERT_EQ(file.size(), 4 + 3 * 52);
    for (int k = 0; k < NUM_ILLUMINATORS; ++k)
        ExpectColorimetricFrame(file, 4 + 52 * k, 2, 1, {k + 0.5, k + 0.75}, 1, 1);

    const QString path = PathOf("normal.frames");
    Write(path, file);
    NormalMap_Image back[NUM_ILLUMINATORS] = {};
    LoadNormalMapImages(path, back);
    for (int k = 0; k < NUM_ILLUMINATORS; ++k)
    {
        std::unique_ptr<double[]> owned(back[k].pixels);
        EXPECT_EQ(back[k].width, 2u);
        EXPECT_EQ(back[k].height, 1u);
        EXPECT_EQ(back[k].pixels[1], k + 0.75);
        // The frames checked above have no field for the angles, so the loader fills them in: 45
        // degrees for all three and azimuths of 0, 120 and 240 by position in the file.
        EXPECT_EQ(back[k].PolarAngle, 45.0);
        EXPECT_EQ(back[k].AzimuthAngle, 120.0 * k);
    }
    images[0].m_Width = 0;
    EXPECT_EQ(ConvertNormalMapImagesToManagedFrameImages(images, file), 0);
}

TEST(PlainImageFiles, SizeThenPixelsAndShortFilesRefused)
{
    std::vector<RGB_Pixel> rgbPixels = {{1, 2, 3}, {0x0FFF, 0x1234, 0}};
    const RGB_Image rgb = {2, 1, rgbPixels.data()};
    const QString rgbPath = PathOf("image.rgb");
    SaveRGB_Image(rgbPath, rgb);
    // Two 32-bit sizes, then three 16-bit values a pixel, low byte first: 0x0FFF appears as ff0f.
    // 0x1234 needs more than 12 bits and is still stored unchanged.
    EXPECT_EQ(Read(rgbPath).toHex(), QByteArray("02000000"
                                                "01000000"
                                                "010002000300"
                                                "ff0f34120000"));

    std::vector<XYZ_Pixel> xyzPixels = {{95.047, 100.0, 108.883}, {0.0, -1.5, 1e-9}};
    const XYZ_Image xyz = {1, 2, xyzPixels.data()};
    const QString xyzPath = PathOf("image.xyz");
    SaveXYZ_Image(xyzPath, xyz);
    EXPECT_EQ(Read(xyzPath).size(), 8 + 2 * 24);

    // Loaded into records that already own pixels: those are replaced.
    XYZ_Image xyzBack = {1, 1, new XYZ_Pixel[1]};
    // The old array is released by the loader, so it has to come from new[], as it does here.
    LoadXYZ_Image(xyzPath, xyzBack);
    std::unique_ptr<XYZ_Pixel[]> ownedXyz(xyzBack.pixels);
    ASSERT_EQ(xyzBack.width, 1u);
    ASSERT_EQ(xyzBack.height, 2u);
    EXPECT_EQ(xyzBack.pixels[0].Z, 108.883);
    EXPECT_EQ(xyzBack.pixels[1].Z, 1e-9);
    RGB_Image rgbBack = {0, 0, nullptr};
    LoadRGB_Image(rgbPath, rgbBack);
    std::unique_ptr<RGB_Pixel[]> ownedRgb(rgbBack.pixels);
    ASSERT_EQ(rgbBack.width, 2u);
    EXPECT_EQ(rgbBack.pixels[1].green, 0x1234);

    std::vector<LCH_Pixel> lchPixels = {{1, 2, 3}};
    SaveLCH_Image(PathOf("image.lch"), LCH_Image{1, 1, lchPixels.data()});
    EXPECT_EQ(Read(PathOf("image.lch")).size(), 8 + 24);

    // Shorter than the size it announces, or than its size fields.
    for (const QByteArray& bad : {Read(rgbPath).left(19), Read(rgbPath).left(7), QByteArray()})
    {
        // The three inputs were built before the loop began, so overwriting the file doesn't
        // affect the later ones. The intact file has 20 bytes: 19 is one short of its pixels, 7
        // one short of the size fields.
        Write(rgbPath, bad);
        RGB_Image kept = {5, 5, nullptr};
        EXPECT_EQ(StatusOf([&] { LoadRGB_Image(rgbPath, kept); }), STATUS_BAD_CAMERA_FILE) << bad.size();
        EXPECT_EQ(kept.width, 5u);
    }
    // A size whose pixel count overflows 32 bits is short too.
    Write(xyzPath, QByteArray::fromHex("ffffffff"
                                       "ffffffff") +
                       QByteArray(48, '\0'));
    // In 32 bits, 0xFFFFFFFF times 0xFFFFFFFF wraps to 1, and one pixel of 24 bytes would fit in
    // the 48 that follow. The count therefore needs wider arithmetic. xyzBack must also come
    // through unchanged, because ownedXyz still owns its pixels.
    EXPECT_EQ(StatusOf([&] { LoadXYZ_Image(xyzPath, xyzBack); }), STATUS_BAD_CAMERA_FILE);
}
