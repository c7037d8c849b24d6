/*
 * Turns the colour engine's images into files and back in two layouts. The plain layout is width,
 * height and the pixel records copied as they lie in memory, and one pair of templates serves it
 * for the three record types. The managed layout is a frame count followed by colorimetric frames,
 * each holding one component of every pixel, so writing splits the records into planes and reading
 * puts them together again. Loaders build the pixels in memory of their own and hand the array to
 * the caller's record.
 */
#include "ImageFiles.h"

#include "ImageHelper.h"

#include "base/FileManager.h"

#include <algorithm>
#include <memory>

namespace
{
constexpr int32_t ILLUMINANT_CODE = 2;
constexpr int32_t OBSERVER_CODE = 0;
// Two 32-bit fields: width at byte 0 and height at byte 4.
constexpr uint32_t PLAIN_HEADER_SIZE = 8;

// The pixel arrays are copied as raw bytes, so padding inside a record would end up in the file
// and change its layout.
static_assert(sizeof(LCH_Pixel) == 24 && sizeof(XYZ_Pixel) == 24 && sizeof(RGB_Pixel) == 6,
              "plain image files hold the pixels as the records lay them out");

template <typename Record> void SavePlain(const QString& path, const Record& record)
{
    // A 2 x 3 LCH image has 6 pixels of 24 bytes, 144 in all, and makes a file of 152 bytes with
    // its header.
    const size_t pixels = static_cast<size_t>(record.width) * record.height * sizeof(*record.pixels);
    QByteArray bytes(static_cast<int>(PLAIN_HEADER_SIZE + pixels), '\0');
    auto* at = reinterpret_cast<uint8_t*>(bytes.data());
    PutFrameField<uint32_t>(at, record.width);
    PutFrameField<uint32_t>(at + 4, record.height);
    // An empty image may have a null pixel pointer, which memcpy must not be given even for zero
    // bytes.
    if (pixels > 0)
        std::memcpy(at + PLAIN_HEADER_SIZE, record.pixels, pixels);
    FileManager::Instance()->SaveFile(path, bytes, ImageFilePermissions());
}

template <typename Record> void LoadPlain(const QString& path, Record& record)
{
    using Pixel = typename std::remove_pointer<decltype(record.pixels)>::type;
    const QByteArray bytes = FileManager::Instance()->GetFile(path);
    // Both header fields must be there before they are read.
    if (static_cast<uint32_t>(bytes.size()) < PLAIN_HEADER_SIZE)
        throw STATUS_BAD_CAMERA_FILE;
    const auto* at = reinterpret_cast<const uint8_t*>(bytes.constData());
    const uint32_t width = GetFrameField<uint32_t>(at);
    const uint32_t height = GetFrameField<uint32_t>(at + 4);
    const uint64_t count = static_cast<uint64_t>(width) * height;
    if (static_cast<uint64_t>(bytes.size()) < PLAIN_HEADER_SIZE + count * sizeof(Pixel))
        throw STATUS_BAD_CAMERA_FILE;
    // The new pixels are held here until they are complete. The record is touched only afterwards,
    // so a throw up to this point leaves it unchanged.
    std::unique_ptr<Pixel[]> pixels(new Pixel[static_cast<size_t>(count)]);
    std::memcpy(pixels.get(), at + PLAIN_HEADER_SIZE, static_cast<size_t>(count) * sizeof(Pixel));
    // The old array must come from new[] or be null. The new one is made the same way, so the
    // record can be loaded again.
    delete[] record.pixels;
    record.width = width;
    record.height = height;
    record.pixels = pixels.release();
}

// One frame object that can take any frame of the file: the largest frame
// the bytes could hold.
ZEL_Colorimetric_Image FrameFor(const QByteArray& bytes)
{
    // An empty image is made only to ask how many bytes a frame takes besides its pixels.
    const uint32_t info = ZEL_Colorimetric_Image(0, 0).GetSizeOfFrameInfo();
    // The leading 4 bytes are the frame count. A shorter file is treated as having no room, so the
    // subtraction cannot go below 0.
    const uint64_t room = static_cast<uint64_t>(std::max(bytes.size(), 4)) - 4;
    // Only the capacity matters, so it is made as a single row: 80 bytes of room for pixels give
    // an image of 10 x 1 doubles. Loading a frame sets the real width and height.
    return ZEL_Colorimetric_Image(static_cast<uint32_t>(room > info ? (room - info) / sizeof(double) : 0), 1);
}
} // namespace

void AppendColorimetricFrame(QByteArray& out, uint32_t width, uint32_t height, const double* first,
                             size_t stride, int32_t colorSpace, int32_t component)
{
    ZEL_Colorimetric_Image frame(width, height);
    frame.m_Width = width;
    frame.m_Height = height;
    double* pixels = frame.GetImageData();
    const size_t count = static_cast<size_t>(width) * height;
    // For LCH pixels the stride is 3 doubles. Starting at the first pixel's C, the loop reads
    // doubles 1, 4, 7 and so on, counted from that pixel's L.
    for (size_t i = 0; i < count; ++i)
        pixels[i] = first[i * stride];
    frame.m_colorSpace = colorSpace;
    frame.m_colorComponent = component;
    frame.m_illuminant = ILLUMINANT_CODE;
    frame.m_obvserver = OBSERVER_CODE;
    // The frame is written to an array of its own because `out` already holds the count and
    // earlier frames.
    QByteArray bytes;
    frame.GetFrame(bytes);
    out.append(bytes);
}

int ConvertLCH_ImageToManagedFrameImages(const LCH_Image& lch, QByteArray& out)
{
    // Also keeps the code below from taking the address of a first pixel that does not exist.
    if (lch.width == 0 || lch.height == 0)
        return 0;
    out = ManagedFrameCount(3);
    AppendColorimetricFrame(out, lch.width, lch.height, &lch.pixels[0].L, 3, COLOR_SPACE_LAB, 0);
    AppendColorimetricFrame(out, lch.width, lch.height, &lch.pixels[0].C, 3, COLOR_SPACE_LAB, 3);
    AppendColorimetricFrame(out, lch.width, lch.height, &lch.pixels[0].h, 3, COLOR_SPACE_LAB, 4);
    return 1;
}

int ConvertNormalMapImagesToManagedFrameImages(const CompChainImage (&images)[NUM_ILLUMINATORS],
                                               QByteArray& out)
{
    const uint32_t width = images[0].m_Width;
    const uint32_t height = images[0].m_Height;
    if (width == 0 || height == 0)
        return 0;
    // All three at the first one's size: none may be read past its buffer.
    for (const CompChainImage& image : images)
        if (static_cast<uint64_t>(width) * height >
            static_cast<uint64_t>(std::max(image.GetMaxDataSize(), 0)))
            throw STATUS_BOOM_BAD_INDEX;
    // Built aside and handed over at the end, so a throw on the way leaves `out` unchanged.
    QByteArray bytes = ManagedFrameCount(NUM_ILLUMINATORS);
    for (const CompChainImage& image : images)
        AppendColorimetricFrame(bytes, width, height, image.GetImageData(), 1, COLOR_SPACE_NORMAL_MAP, 1);
    out = bytes;
    return 1;
}

void SaveLCH_Image(const QString& path, const LCH_Image& lch)
{
    SavePlain(path, lch);
}

void SaveXYZ_Image(const QString& path, const XYZ_Image& xyz)
{
    SavePlain(path, xyz);
}

void SaveRGB_Image(const QString& path, const RGB_Image& rgb)
{
    SavePlain(path, rgb);
}

void LoadXYZ_Image(const QString& path, XYZ_Image& xyz)
{
    LoadPlain(path, xyz);
}

void LoadRGB_Image(const QString& path, RGB_Image& rgb)
{
    LoadPlain(path, rgb);
}

void LoadLCH_Image(const QString& path, LCH_Image& lch)
{
    const QByteArray bytes = FileManager::Instance()->GetFile(path);
    if (GetNumberOfFramesInFile(bytes) != 3)
        throw STATUS_BAD_CAMERA_FILE;
    ZEL_Colorimetric_Image frame = FrameFor(bytes);
    std::unique_ptr<LCH_Pixel[]> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    // The frames are told apart by their place in the file, L first, then C, then h. The component
    // codes in them are not looked at.
    for (uint16_t k = 0; k < 3; ++k)
    {
        InjectManagedFrameFromFile(bytes, k, frame);
        // The first frame fixes the size, and the pixel array is allocated once for all three.
        if (k == 0)
        {
            width = frame.m_Width;
            height = frame.m_Height;
            pixels.reset(new LCH_Pixel[static_cast<size_t>(width) * height]);
        }
        else if (frame.m_Width != width || frame.m_Height != height)
        {
            throw STATUS_BAD_CAMERA_FILE;
        }
        const double* values = frame.GetImageData();
        for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
            (k == 0 ? pixels[i].L : k == 1 ? pixels[i].C : pixels[i].h) = values[i];
    }
    // Reached only when all three frames have loaded, so a throw leaves the caller's record as it
    // was.
    lch.width = width;
    lch.height = height;
    lch.pixels = pixels.release();
}

void LoadNormalMapImages(const QString& path, NormalMap_Image (&images)[NUM_ILLUMINATORS])
{
    const QByteArray bytes = FileManager::Instance()->GetFile(path);
    // A file with fewer frames fills only the first images and leaves the others untouched. A
    // negative count fills none.
    const int32_t count = std::min<int32_t>(GetNumberOfFramesInFile(bytes), NUM_ILLUMINATORS);
    ZEL_Colorimetric_Image frame = FrameFor(bytes);
    // Each image is filled as soon as its frame is read, so a throw on a later frame leaves the
    // earlier images already set.
    for (int32_t i = 0; i < count; ++i)
    {
        InjectManagedFrameFromFile(bytes, static_cast<uint16_t>(i), frame);
        const size_t n = static_cast<size_t>(frame.m_Width) * frame.m_Height;
        NormalMap_Image& image = images[i];
        image.pixels = new double[n];
        std::copy(frame.GetImageData(), frame.GetImageData() + n, image.pixels);
        image.width = frame.m_Width;
        image.height = frame.m_Height;
        image.PolarAngle = 45.0;
        image.AzimuthAngle = i * 120.0;
    }
}
