// An image that takes a frame smaller than the pages it has touched gives the
// pages past the frame back: the frame keeps its pixels, the pages past it are
// no longer resident (and read as zeros), and a larger frame taken afterwards
// holds every pixel of its own.

#include "image/ImageHelper.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace
{
// The simulated camera's raw frame and its gray one: a calibration's double
// images at both sizes.
constexpr uint32_t RAW_W = 652;
constexpr uint32_t RAW_H = 488;
constexpr uint32_t GRAY_W = RAW_W / 2;
constexpr uint32_t GRAY_H = RAW_H / 2;
// 700 nm: the gray value of a cell is its red pixel (even row, odd column).
constexpr uint32_t WAVELENGTH = 700;

double Pixel(uint32_t seed, uint32_t i)
{
    return seed * 1.0e6 + i + 0.25;
}

CompChainImage Filled(uint32_t width, uint32_t height, uint32_t seed)
{
    CompChainImage image;
    image.m_Width = width;
    image.m_Height = height;
    image.m_WaveLength = WAVELENGTH;
    image.m_IntegrationTime = 0.02;
    image.m_LampState = 1;
    for (uint32_t i = 0; i < width * height; ++i)
        image.SetImageData(i, Pixel(seed, i));
    return image;
}

// The first pixel that is not `expected(i)`, or -1.
int64_t FirstWrong(const CompChainImage& image, const std::function<double(uint32_t)>& expected)
{
    for (uint32_t i = 0; i < image.m_Width * image.m_Height; ++i)
        if (image.GetImageData()[i] != expected(i))
            return i;
    return -1;
}

size_t Page()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The resident pages among the whole pages of the buffer past the frame.
size_t ResidentPagesPastFrame(const Image& image)
{
    const auto base = reinterpret_cast<uintptr_t>(image.GetData());
    const uintptr_t end = base + static_cast<size_t>(image.GetMaxDataSize()) * image.GetDataTypeSize();
    const uintptr_t frameEnd =
        base + static_cast<size_t>(image.m_Width) * image.m_Height * image.GetDataTypeSize();
    const uintptr_t from = (frameEnd + Page() - 1) / Page() * Page();
    const uintptr_t to = end / Page() * Page();
    if (from >= to)
        return 0;
    std::vector<unsigned char> resident((to - from) / Page());
    EXPECT_EQ(mincore(reinterpret_cast<void*>(from), to - from, resident.data()), 0);
    size_t count = 0;
    for (const unsigned char page : resident)
        count += page & 1;
    return count;
}

// The pixels past the frame, up to the raw frame's size, read as zeros.
bool ZerosPastFrame(const CompChainImage& image)
{
    const size_t firstWholePage =
        (static_cast<size_t>(image.m_Width) * image.m_Height * sizeof(double) + Page() - 1) / Page() * Page();
    for (size_t i = firstWholePage / sizeof(double); i < static_cast<size_t>(RAW_W) * RAW_H; ++i)
        if (image.GetImageData()[i] != 0.0)
            return false;
    return true;
}

QByteArray FrameOf(const Image& image)
{
    QByteArray frame;
    image.GetFrame(frame);
    return frame;
}

struct Shrink
{
    const char* name;
    // Makes the raw-size image smaller; the pixels its frame then holds.
    std::function<void(CompChainImage&)> shrink;
    std::function<double(uint32_t)> expected;
};

double GrayOfRaw(uint32_t seed, uint32_t g)
{
    const uint32_t x = g % GRAY_W;
    const uint32_t y = g / GRAY_W;
    return Pixel(seed, 2 * y * RAW_W + 2 * x + 1);
}
} // namespace

TEST(ImagePages, AFrameSmallerThanThePagesTouchedGivesBackTheRestAndAGrownFrameHoldsAllItsPixels)
{
    const CompChainImage gray = Filled(GRAY_W, GRAY_H, 2);
    PixelsInROI_Grayscale_Vector everyCell;
    for (int32_t g = 0; g < static_cast<int32_t>(GRAY_W * GRAY_H); ++g)
        everyCell << g;
    const std::vector<Shrink> cases = {
        {"assignment", [&](CompChainImage& image) { image = gray; }, [](uint32_t i) { return Pixel(2, i); }},
        {"frame read",
         [&](CompChainImage& image)
         {
             const QByteArray frame = FrameOf(gray);
             const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
             ASSERT_EQ(image.SetFromFrame(frame), p + frame.size());
         },
         [](uint32_t i) { return Pixel(2, i); }},
        {"managed file",
         [&](CompChainImage& image)
         {
             QByteArray file;
             CreateManagedSingleFrame(gray, file);
             InjectManagedFrameFromFile(file, 0, image);
         },
         [](uint32_t i) { return Pixel(2, i); }},
        {"taken frame",
         [&](CompChainImage& image)
         {
             CompChainImage giver = gray;
             image.TakeImage(giver);
             // The giver holds the raw-size buffer under its own gray frame.
             EXPECT_EQ(ResidentPagesPastFrame(giver), 0u);
         },
         [](uint32_t i) { return Pixel(2, i); }},
        {"gray in place", [](CompChainImage& image) { ConvertFullCompChainFrameToGrayscale(image, image); },
         [](uint32_t g) { return GrayOfRaw(1, g); }},
        {"gray in place, listed cells",
         [&](CompChainImage& image) { ConvertCompChainFrameToGrayscale(image, everyCell, image); },
         [](uint32_t g) { return GrayOfRaw(1, g); }},
        {"gray into another image",
         [](CompChainImage& image)
         {
             CompChainImage other = Filled(RAW_W, RAW_H, 1);
             ConvertFullCompChainFrameToGrayscale(other, image);
         },
         [](uint32_t g) { return GrayOfRaw(1, g); }},
    };
    for (const Shrink& c : cases)
    {
        SCOPED_TRACE(c.name);
        CompChainImage image = Filled(RAW_W, RAW_H, 1);
        c.shrink(image);
        ASSERT_EQ(image.m_Width, GRAY_W);
        ASSERT_EQ(image.m_Height, GRAY_H);
        EXPECT_EQ(image.m_WaveLength, WAVELENGTH);
        EXPECT_EQ(FirstWrong(image, c.expected), -1);
        EXPECT_EQ(ResidentPagesPastFrame(image), 0u);
        EXPECT_TRUE(ZerosPastFrame(image));

        // Grown again, by assignment and by a frame read: every pixel its own.
        image = Filled(RAW_W, RAW_H, 3);
        EXPECT_EQ(FirstWrong(image, [](uint32_t i) { return Pixel(3, i); }), -1);
        c.shrink(image);
        const QByteArray raw = FrameOf(Filled(RAW_W, RAW_H, 4));
        image.SetFromFrame(raw);
        ASSERT_EQ(image.m_Width, RAW_W);
        EXPECT_EQ(FirstWrong(image, [](uint32_t i) { return Pixel(4, i); }), -1);
        EXPECT_EQ(FrameOf(image), raw);
    }
}

// A copy holds the frame's pixels and touches no page past them; a capacity
// made smaller gives back every page.
TEST(ImagePages, ACopyTouchesOnlyItsFrameAndACapacityResetGivesBackEveryPage)
{
    CompChainImage big = Filled(RAW_W, RAW_H, 1);
    big.m_Width = GRAY_W;
    big.m_Height = GRAY_H;
    const CompChainImage copy = big;
    EXPECT_EQ(FirstWrong(copy, [](uint32_t i) { return Pixel(1, i); }), -1);
    EXPECT_EQ(ResidentPagesPastFrame(copy), 0u);
    EXPECT_EQ(FrameOf(copy), FrameOf(big));

    ZEL_Raw_Image raw(RAW_W, RAW_H);
    raw.m_Width = RAW_W;
    raw.m_Height = RAW_H;
    for (uint32_t i = 0; i < RAW_W * RAW_H; ++i)
        raw.SetData(i, &i);
    raw.ResetMaxCameraSize(RAW_W / 2, RAW_H);
    EXPECT_EQ(raw.m_Width, 0u);
    EXPECT_EQ(ResidentPagesPastFrame(raw), 0u);
    raw.m_Width = RAW_W / 2;
    raw.m_Height = RAW_H;
    for (uint32_t i = 0; i < RAW_W * RAW_H / 2; ++i)
        raw.SetData(i, &i);
    EXPECT_EQ(static_cast<const uint16_t*>(raw.GetData())[RAW_W * RAW_H / 2 - 1],
              (RAW_W * RAW_H / 2 - 1) & 0xFFFF);
}
