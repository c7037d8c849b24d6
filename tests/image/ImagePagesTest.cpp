// An image that takes a frame smaller than the pages it has touched gives the
// pages past the frame back: the frame keeps its pixels, the pages past it are
// no longer resident (and read as zeros), and a larger frame taken afterwards
// holds every pixel of its own.

#include "image/ImageHelper.h"
#include "support/ResidentPages.h"
#include "support/StatusOf.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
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
    return PageBytes();
}

// The resident pages among the whole pages of the buffer past the frame.
size_t ResidentPagesPastFrame(const Image& image)
{
    const size_t frame = static_cast<size_t>(image.m_Width) * image.m_Height * image.GetDataTypeSize();
    const size_t capacity = static_cast<size_t>(image.GetMaxDataSize()) * image.GetDataTypeSize();
    if (frame >= capacity)
        return 0;
    const int64_t resident =
        ResidentPages(static_cast<const uint8_t*>(image.GetData()) + frame, capacity - frame);
    EXPECT_GE(resident, 0);
    return static_cast<size_t>(resident);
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

// A gray frame written into a working buffer: the image ends with the frame
// the conversion in place leaves (listed cells gray, the others the raw values
// at their index) in that buffer, none of its pages past the frame resident
// even where it held a raw frame before; the working buffer ends with the raw
// frame, every page of it kept. A refusal changes neither.
TEST(ImagePages, AGrayFrameIntoAWorkingBufferIsTheOneInPlaceAndTheRawFrameKeepsItsPages)
{
    constexpr size_t RAW_BYTES = static_cast<size_t>(RAW_W) * RAW_H * sizeof(double);
    constexpr int32_t CELLS = GRAY_W * GRAY_H;
    // Every third cell from the last one down; runs of 50 from the second
    // row on, 30 apart (a gap before the first and after the last).
    PixelsInROI_Grayscale_Vector down, runs;
    for (int32_t g = CELLS - 1; g >= 0; g -= 3)
        down << g;
    constexpr int32_t ROW = GRAY_W;
    for (int32_t g = ROW; g + 50 < CELLS - ROW; g += 80)
        for (int32_t i = g; i < g + 50; ++i)
            runs << i;
    for (const PixelsInROI_Grayscale_Vector* list : {&down, &runs})
    {
        SCOPED_TRACE(list == &down ? "descending" : "ascending runs");
        const std::set<int32_t> listed(list->begin(), list->end());
        const auto expected = [&](uint32_t g) { return listed.count(g) ? GrayOfRaw(1, g) : Pixel(1, g); };

        CompChainImage image = Filled(RAW_W, RAW_H, 1);
        image.m_SideSensor = 123.0;
        image.m_ProcessMaskTracker = 0x8100;
        // A buffer that held a raw frame of its own.
        Image::PixelBuffer work(image.GetPixelBufferBytes());
        std::fill(work.begin(), work.begin() + RAW_BYTES, uint8_t{0x5A});
        const void* raw = image.GetData();
        const void* gray = work.data();

        // Refused: a cell outside the gray frame, a buffer of another size.
        EXPECT_EQ(StatusOf(
                      [&] {
                          ConvertCompChainFrameToGrayscaleInto(image, {0, CELLS}, work);
                      }),
                  STATUS_BOOM_BAD_INDEX);
        Image::PixelBuffer small(image.GetPixelBufferBytes() - 8);
        EXPECT_EQ(StatusOf([&] { ConvertCompChainFrameToGrayscaleInto(image, *list, small); }),
                  STATUS_BAD_CAMERA_FRAME);
        ASSERT_EQ(image.GetData(), raw);
        ASSERT_EQ(image.m_Width, RAW_W);
        EXPECT_EQ(FirstWrong(image, [](uint32_t i) { return Pixel(1, i); }), -1);
        EXPECT_EQ(work[RAW_BYTES - 1], 0x5A);

        ConvertCompChainFrameToGrayscaleInto(image, *list, work);
        ASSERT_EQ(image.GetData(), gray);
        ASSERT_EQ(work.data(), raw);
        ASSERT_EQ(image.m_Width, GRAY_W);
        ASSERT_EQ(image.m_Height, GRAY_H);
        EXPECT_EQ(image.m_WaveLength, WAVELENGTH);
        EXPECT_EQ(image.m_IntegrationTime, 0.02);
        EXPECT_EQ(image.m_SideSensor, 123.0);
        EXPECT_EQ(image.m_ProcessMaskTracker, 0x8100u);
        EXPECT_EQ(FirstWrong(image, expected), -1);
        EXPECT_EQ(ResidentPagesPastFrame(image), 0u);
        EXPECT_TRUE(ZerosPastFrame(image));

        const auto* rawPixels = reinterpret_cast<const double*>(work.data());
        int64_t wrong = 0;
        for (uint32_t i = 0; i < RAW_W * RAW_H; ++i)
            wrong += rawPixels[i] != Pixel(1, i);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(ResidentPages(work.data(), RAW_BYTES), static_cast<int64_t>(RAW_BYTES / Page()));
    }
}

// An exchange of buffers moves the pixels alone: header, record and the pages
// each buffer touched stay; a buffer of another size is refused.
TEST(ImagePages, AnExchangeOfPixelBuffersMovesThePixelsAlone)
{
    constexpr size_t RAW_BYTES = static_cast<size_t>(RAW_W) * RAW_H * sizeof(double);
    const int64_t RAW_PAGES = static_cast<int64_t>(RAW_BYTES / Page());
    CompChainImage image = Filled(RAW_W, RAW_H, 1);
    image.m_Width = GRAY_W;
    image.m_Height = GRAY_H;
    Image::PixelBuffer other(image.GetPixelBufferBytes() + 8);
    EXPECT_EQ(StatusOf([&] { image.ExchangePixels(other); }), STATUS_BAD_CAMERA_FRAME);
    EXPECT_EQ(FirstWrong(image, [](uint32_t i) { return Pixel(1, i); }), -1);

    // Both buffers hold a raw frame.
    Image::PixelBuffer buffer(image.GetPixelBufferBytes());
    std::fill(buffer.begin(), buffer.begin() + RAW_BYTES, uint8_t{0});
    const void* mine = image.GetData();
    const void* theirs = buffer.data();
    image.ExchangePixels(buffer);
    EXPECT_EQ(image.GetData(), theirs);
    EXPECT_EQ(buffer.data(), mine);
    EXPECT_EQ(image.m_Width, GRAY_W);
    EXPECT_EQ(image.m_WaveLength, WAVELENGTH);
    EXPECT_EQ(image.m_IntegrationTime, 0.02);
    EXPECT_EQ(FirstWrong(image, [](uint32_t) { return 0.0; }), -1);
    EXPECT_EQ(ResidentPages(image.GetData(), RAW_BYTES), RAW_PAGES);
    EXPECT_EQ(ResidentPages(buffer.data(), RAW_BYTES), RAW_PAGES);
}
