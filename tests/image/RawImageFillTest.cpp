// SetRawImage: the window cut out of a grabbed frame, clipped, flipped, and
// brought down from the grabber's left-aligned 16 bits.

#include "image/ZEL_Camera_Raw_Image.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr int SRC_W = 10;
constexpr int SRC_H = 6;

// Pixel (x, y) of the source carries 12 bits x + 16 y, left-aligned.
std::vector<uint16_t> Source()
{
    // Columns stay below 16, so x + 16 y is different for each pixel. The four low bits are set to
    // show that they are dropped: pixel (2, 1) is stored as 18 * 16 + 15 and must come out as 18.
    std::vector<uint16_t> pixels(SRC_W * SRC_H);
    for (int y = 0; y < SRC_H; ++y)
        for (int x = 0; x < SRC_W; ++x)
            pixels[y * SRC_W + x] = static_cast<uint16_t>((x + 16 * y) << 4 | 0x000F);
    return pixels;
}
} // namespace

TEST(SetRawImage, CropClipAndFlip)
{
    struct Case
    {
        const char* name;
        int16_t left, top, width, height;
        bool flip;
        uint32_t capacity;
        uint32_t wantW, wantH;
        int firstX, firstY; // source pixel of the image's first pixel
        int rowStep;        // source rows from one image row to the next
    };
    // The window is cut to the source first: top 4 with height 5 leaves rows 4 and 5. The capacity
    // then limits whole rows only, so 25 pixels at width 10 give 2 rows and leave 5 pixels unused.
    // With flip, rows 1 to 3 are stored as 3, 2, 1.
    const std::vector<Case> cases = {
        {"inside", 2, 1, 4, 3, false, 100, 4, 3, 2, 1, 1},
        {"left 8 width 4 clips to 2", 8, 0, 4, 2, false, 100, 2, 2, 8, 0, 1},
        {"flipped: the window's bottom row first", 2, 1, 4, 3, true, 100, 4, 3, 2, 3, -1},
        {"taller than the source", 0, 4, 3, 5, false, 100, 3, 2, 0, 4, 1},
        {"left past the source restarts at 0", 11, 0, 3, 1, false, 100, 3, 1, 0, 0, 1},
        {"negative left and top count as 0", -3, -2, 2, 2, false, 100, 2, 2, 0, 0, 1},
        {"top below the last row: no rows", 0, 7, 2, 2, false, 100, 2, 0, 0, 0, 1},
        {"clipped to the capacity, whole rows", 0, 0, 10, 6, false, 25, 10, 2, 0, 0, 1},
    };
    const std::vector<uint16_t> source = Source();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZEL_Camera_Raw_Image image(c.capacity, 1);
        image.m_LampState = 3;
        image.m_Temp = 30.0;
        image.SetRawImage(source.data(), SRC_W, SRC_H, c.left, c.top, c.width, c.height, 0.02f,
                          eFilterWheel550, c.flip);
        ASSERT_EQ(image.m_Width, c.wantW);
        ASSERT_EQ(image.m_Height, c.wantH);
        for (uint32_t r = 0; r < image.m_Height; ++r)
            for (uint32_t x = 0; x < image.m_Width; ++x)
            {
                const int sx = c.firstX + static_cast<int>(x);
                const int sy = c.firstY + c.rowStep * static_cast<int>(r);
                ASSERT_EQ(image.GetImageData()[r * image.m_Width + x], sx + 16 * sy) << r << "," << x;
            }
        EXPECT_EQ(image.m_WaveLength, 550u);
        // Widening 0.02f to double does not give 0.02, so the expected value takes the same path.
        EXPECT_DOUBLE_EQ(image.m_IntegrationTime, static_cast<double>(0.02f));
        EXPECT_GT(image.m_TimeStamp, 1600000000000u);
        EXPECT_EQ(image.m_LampState, 3u); // the record's other fields stay
        EXPECT_EQ(image.m_Temp, 30.0);
    }
}

TEST(SetRawImage, NoSourceClears)
{
    ZEL_Camera_Raw_Image image(4, 4);
    image.m_Width = 4;
    image.m_LampState = 1;
    // Without a source the record is reset, so the lamp state goes to 0, whereas a successful fill
    // keeps it. The wavelength is still taken from the call.
    image.SetRawImage(nullptr, 4, 4, 0, 0, 4, 4, 0.1f, eFilterWheel400, false);
    EXPECT_EQ(image.m_Width, 0u);
    EXPECT_EQ(image.m_WaveLength, 400u);
    EXPECT_EQ(image.m_LampState, 0u);
}
