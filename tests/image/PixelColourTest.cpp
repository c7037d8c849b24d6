// Gray values by filter band, per-colour and centre averages, and the
// grayscale conversions, on synthetic Bayer frames whose levels per colour
// the test sets itself.

#include "image/ImageHelper.h"
#include "support/StatusOf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// The values serve as indices into the level tables, PATTERN and the sums, so the order here and
// the order of those arrays must change together.
enum Colour
{
    G1,
    R,
    B,
    G2
};

Colour ColourAt(uint32_t row, uint32_t column)
{
    if (row % 2 == 0)
        return column % 2 == 0 ? G1 : R;
    return column % 2 == 0 ? B : G2;
}

// A frame whose every pixel is level[colour] plus seeded Gaussian noise; the
// pixels are kept, so the test knows each cell exactly.
struct BayerScene
{
    uint32_t width, height;
    std::vector<uint16_t> pixels;

    // The same seed gives the same pixels on each run with one standard library, so a failure can
    // be repeated.
    BayerScene(uint32_t w, uint32_t h, const double (&level)[4], double noise, uint32_t seed = 7)
        : width(w), height(h), pixels(static_cast<size_t>(w) * h)
    {
        std::mt19937 generator(seed);
        std::normal_distribution<double> spread(0.0, noise);
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c)
            {
                // With noise 0 nothing is drawn and each pixel is exactly its colour's level.
                const double v = level[ColourAt(r, c)] + (noise > 0 ? spread(generator) : 0.0);
                // Rounding and limiting to 0 to 4095 keeps the noisy value within twelve bits; a
                // negative double has no defined conversion to an unsigned type.
                pixels[r * w + c] = static_cast<uint16_t>(std::min(4095.0, std::max(0.0, std::round(v))));
            }
    }
    uint16_t At(uint32_t row, uint32_t column) const { return pixels[row * width + column]; }
    // The colour's pixel of gray cell (x, y).
    uint16_t Cell(uint32_t x, uint32_t y, Colour colour) const
    {
        // The comparisons add 0 or 1: B and G2 sit in the cell's lower row, R and G2 in its right
        // column. Cell (3, 2) for B is therefore row 5, column 6.
        return At(2 * y + (colour == B || colour == G2), 2 * x + (colour == R || colour == G2));
    }
    void Into(CameraRawFrame& frame, uint32_t waveLength) const
    {
        // The frame must already have room for width * height pixels, as the copy below does not
        // check it. Fields other than size and wavelength keep their values.
        frame.m_Width = width;
        frame.m_Height = height;
        std::copy(pixels.begin(), pixels.end(), frame.GetImageData());
        frame.m_WaveLength = waveLength;
    }
};

constexpr double PATTERN[4] = {1000.0, 2000.0, 3000.0, 1500.0}; // G1, R, B, G2
} // namespace

TEST(GrayBand, EveryPositionTakesItsBandsColours)
{
    // R 100, G1 200, G2 300, B 400: each band gives a different sum.
    const double blue = 400, blueGreen = 650, green = 250, redGreen = 350, red = 100, all = 750;
    // Starting from the sum of all colours, 100 + 250 + 400 = 750, leaves that value at each
    // position not overwritten below. The greens enter as their mean, (200 + 300) / 2 = 250.
    std::vector<double> expected(NUM_FILTER_WHEEL_POSITIONS, all);
    // Positions run from 400 nm in steps of 10 nm, so 0 to 9 are 400 to 490 nm and position 29 is
    // 690 nm.
    for (int p = 0; p <= 9; ++p)
        expected[p] = blue;
    for (int p = 10; p <= 12; ++p)
        expected[p] = blueGreen;
    for (int p = 13; p <= 17; ++p)
        expected[p] = green;
    expected[18] = expected[19] = redGreen;
    for (int p = 20; p <= 28; ++p)
        expected[p] = red;
    expected[29] = all; // 690 nm: not grouped with 680 and 700
    expected[30] = red;
    for (int p = 0; p < NUM_FILTER_WHEEL_POSITIONS; ++p)
        EXPECT_EQ(ConvertRawColorToGray(100, 200, 300, 400, static_cast<eFilterWheel>(p)), expected[p]) << p;
    // Values outside the wheel are not refused; they fall back to the sum of all colours.
    EXPECT_EQ(ConvertRawColorToGray(100, 200, 300, 400, static_cast<eFilterWheel>(-1)), all);
    EXPECT_EQ(ConvertRawColorToGray(100, 200, 300, 400, static_cast<eFilterWheel>(99)), all);
    // Doubles keep the half of the green mean.
    EXPECT_EQ(ConvertRawColorToGray(0, 1, 2, 0, eFilterWheel550), 1.5);
}

TEST(ColourAverages, ExactOnAnEvenPatternOverAnyList)
{
    const double level[4] = {10, 20, 30, 40};
    const BayerScene scene(16, 12, level, 0.0);
    CameraRawFrame raw(16, 12);
    scene.Into(raw, 550);
    CompChainImage doubles;
    doubles.m_Width = 16;
    doubles.m_Height = 12;
    // The added quarter is exact in binary, so the averages can be compared for equality, and it
    // would vanish if they passed through an integer.
    for (size_t i = 0; i < scene.pixels.size(); ++i)
        doubles.SetImageData(static_cast<uint32_t>(i), scene.pixels[i] + 0.25);
    // The 16 x 12 frame has 8 x 6 gray cells, so 47 is the last. The second list is unsorted and
    // repeats a cell, and the third covers the whole frame; on an even pattern each must give the
    // same averages.
    for (const PixelsInROI_Grayscale_Vector& list :
         {PixelsInROI_Grayscale_Vector{0}, PixelsInROI_Grayscale_Vector{47, 3, 3, 20},
          ConvertGrayRect_ToGrayROI(8, QRect(QPoint(0, 0), QPoint(7, 5)))})
    {
        const PixelAverages a = CalculateAvgColorsRawFrame(raw, list);
        EXPECT_EQ(a.m_AverageR, 20u);
        EXPECT_EQ(a.m_AverageG1, 10u);
        EXPECT_EQ(a.m_AverageG2, 40u);
        EXPECT_EQ(a.m_AverageB, 30u);
        const PixelAveragesDouble d = CalculateAvgColorsCompChainFrame(doubles, list);
        EXPECT_EQ(d.m_AverageR, 20.25);
        EXPECT_EQ(d.m_AverageG1, 10.25);
        EXPECT_EQ(d.m_AverageG2, 40.25);
        EXPECT_EQ(d.m_AverageB, 30.25);
    }
}

TEST(ColourAverages, NoisyPatternMatchesItsCellsAndItsLevels)
{
    const BayerScene scene(688, 502, PATTERN, 40.0);
    CameraRawFrame raw;
    scene.Into(raw, 600);
    // Both corners are included: 200 columns by 151 rows, 30200 cells. The box starts away from
    // the origin, so an error in the offset takes in other cells.
    const QRect rect(QPoint(20, 30), QPoint(219, 180));
    const PixelsInROI_Grayscale_Vector list = ConvertGrayRect_ToGrayROI(344, rect);
    uint64_t sums[4] = {0, 0, 0, 0};
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            for (int c = 0; c < 4; ++c)
                sums[c] += scene.Cell(x, y, static_cast<Colour>(c));
    const uint64_t n = static_cast<uint64_t>(list.size());
    const PixelAverages a = CalculateAvgColorsRawFrame(raw, list);
    // The averages of a raw frame are integers, so the expected value is the integer quotient with
    // its fraction dropped.
    EXPECT_EQ(a.m_AverageG1, sums[G1] / n);
    EXPECT_EQ(a.m_AverageR, sums[R] / n);
    EXPECT_EQ(a.m_AverageB, sums[B] / n);
    EXPECT_EQ(a.m_AverageG2, sums[G2] / n);
    // And the levels the scene was made with, within its noise.
    const double tolerance = 4 * 40.0 / std::sqrt(static_cast<double>(n)) + 1;
    EXPECT_NEAR(a.m_AverageG1, 1000, tolerance);
    EXPECT_NEAR(a.m_AverageR, 2000, tolerance);
    EXPECT_NEAR(a.m_AverageB, 3000, tolerance);
    EXPECT_NEAR(a.m_AverageG2, 1500, tolerance);
}

TEST(ColourAverages, CellsOutsideTheFrameAndEmptyLists)
{
    CameraRawFrame raw(8, 6);
    raw.m_Width = 8;
    raw.m_Height = 6;
    CompChainImage doubles;
    doubles.m_Width = 8;
    doubles.m_Height = 6;
    // 4 x 3 cells: 11 is the last, 12 would read past the frame.
    EXPECT_EQ(StatusOf([&] { CalculateAvgColorsRawFrame(raw, {11}); }), STATUS_OK);
    // Cell 1 << 30 is row 2^28 of a grid 4 wide, whose raw index is 2 * 2^28 * 8 = 2^32. In 32
    // bits that wraps to 0 and would look valid, so the check has to come before such arithmetic
    // or use a wider type.
    for (const int32_t outside : {12, -1, 1 << 30})
    {
        // The valid cell 0 in front does not help: one bad index refuses the whole call.
        EXPECT_EQ(StatusOf([&] { CalculateAvgColorsRawFrame(raw, {0, outside}); }), STATUS_BOOM_BAD_INDEX);
        EXPECT_EQ(StatusOf([&] { CalculateAvgColorsCompChainFrame(doubles, {outside}); }),
                  STATUS_BOOM_BAD_INDEX);
    }
    // Integer averages cannot express an empty list, so it is refused with a status; the double
    // version returns NaN for each colour instead.
    EXPECT_EQ(StatusOf([&] { CalculateAvgColorsRawFrame(raw, {}); }), STATUS_BOOM_DIV_BY_0);
    const PixelAveragesDouble none = CalculateAvgColorsCompChainFrame(doubles, {});
    EXPECT_TRUE(std::isnan(none.m_AverageR) && std::isnan(none.m_AverageG1) && std::isnan(none.m_AverageG2) &&
                std::isnan(none.m_AverageB));
}

TEST(CentreAverage, QuarterBoxOfCellsOnTheDefaultFrame)
{
    // G1 carries its row and R its column, so the means tell where the box
    // lies and how large it is: rows 190 to 314 and columns 258 to 428, even.
    CameraRawFrame raw;
    raw.m_Width = 688;
    raw.m_Height = 502;
    uint16_t* p = raw.GetImageData();
    // B and G2 get the constant 7, which is enough to recognise them and stays far below the
    // limits used later.
    for (uint32_t r = 0; r < 502; ++r)
        for (uint32_t c = 0; c < 688; ++c)
            p[r * 688 + c] = static_cast<uint16_t>(ColourAt(r, c) == G1 ? r : ColourAt(r, c) == R ? c : 7);
    uint64_t rows = 0, columns = 0, cells = 0;
    // Steps of 2 visit the G1 pixel of each cell: 63 rows and 86 columns of cells.
    for (uint32_t r = 190; r <= 314; r += 2)
        for (uint32_t c = 258; c <= 428; c += 2)
        {
            rows += r;
            // The R pixel lies one column to the right of the G1 pixel, hence c + 1. The means
            // come to row 252 and column 344.
            columns += c + 1;
            ++cells;
        }
    ASSERT_EQ(cells, 63u * 86u);
    // Starts as true so that the false expected below proves the function wrote it.
    bool reached = true;
    const PixelAverages a = FindAveragePixelsCenterCheckMax(raw, 4095, &reached);
    EXPECT_EQ(a.m_AverageG1, rows / cells);
    EXPECT_EQ(a.m_AverageR, columns / cells);
    EXPECT_EQ(a.m_AverageB, 7u);
    EXPECT_FALSE(reached);

    // Only a pixel inside the box counts for the limit.
    p[0] = 4095;
    // Row 191, column 429 is the G2 pixel of the box's top right cell, the last column that
    // belongs to the box. The 4095 at index 0 lies outside and must not count.
    p[191 * 688 + 429] = 4000;
    // The limit has to be exceeded: a pixel of 4000 does not reach a limit of 4000 but does reach
    // 3999.
    FindAveragePixelsCenterCheckMax(raw, 4000, &reached);
    EXPECT_FALSE(reached);
    FindAveragePixelsCenterCheckMax(raw, 3999, &reached);
    EXPECT_TRUE(reached);
    // The two changed pixels leave the G1 mean alone, one being outside the box and the other a G2
    // pixel.
    EXPECT_EQ(FindAveragePixelsCenter(raw).m_AverageG1, a.m_AverageG1);

    // Frames this small leave no usable box in the centre, so they are refused before an average
    // is attempted.
    for (const uint32_t size : {0u, 2u, 3u})
    {
        raw.m_Width = raw.m_Height = size;
        EXPECT_EQ(StatusOf([&] { FindAveragePixelsCenter(raw); }), STATUS_CAM_SIZING_ERROR) << size;
    }
}

TEST(Grayscale, FullRawFrameByBand)
{
    const BayerScene scene(64, 48, PATTERN, 0.0);
    struct Case
    {
        uint32_t waveLength;
        // The gray value is the sum of the band's colours, with the greens as one mean: 500 nm
        // gives 3000 + 1250 = 4250 and 690 nm gives 2000 + 1250 + 3000 = 6250. The sum may pass
        // 4095 and is not limited to twelve bits. Wavelengths 1, 2 and 3 also take all colours.
        uint16_t gray;
    };
    // G1 1000, R 2000, B 3000, G2 1500: green mean 1250.
    const std::vector<Case> cases = {{400, 3000}, {490, 3000}, {500, 4250}, {520, 4250}, {530, 1250},
                                     {570, 1250}, {580, 3250}, {590, 3250}, {600, 2000}, {680, 2000},
                                     {690, 6250}, {700, 2000}, {1, 6250},   {3, 6250},   {2, 6250}};
    // Both images are reused for all cases, so each conversion must replace everything the one
    // before it left.
    CameraRawFrame raw;
    GrayscaleImage gray;
    for (const Case& c : cases)
    {
        scene.Into(raw, c.waveLength);
        ConvertFullRawFrameToGenericGrayscale(raw, gray);
        ASSERT_EQ(gray.m_Width, 32u);
        ASSERT_EQ(gray.m_Height, 24u);
        const uint16_t* g = gray.GetImageData();
        EXPECT_EQ(std::count(g, g + 32 * 24, c.gray), 32 * 24) << c.waveLength;
    }
}

TEST(Grayscale, EveryCellFromItsOwnPixels)
{
    // A noisy scene: a cell taken from the wrong row or column shows.
    const BayerScene scene(90, 62, PATTERN, 300.0);
    CameraRawFrame raw;
    // 510 nm uses blue and both greens, so three of the four pixels of a cell take part in the
    // result.
    scene.Into(raw, 510);
    raw.m_IntegrationTime = 0.125;
    raw.m_Temp = 36.5;
    raw.m_TimeStamp = 123456789;
    raw.m_LampState = 7;
    raw.m_SideSensor = 2.5;
    GrayscaleImage gray;
    ConvertFullRawFrameToGenericGrayscale(raw, gray);
    for (uint32_t y = 0; y < 31; ++y)
        for (uint32_t x = 0; x < 45; ++x)
        {
            const uint32_t greens = scene.Cell(x, y, G1) + scene.Cell(x, y, G2);
            // The greens are added first and halved as integers, so an odd sum loses its half
            // before blue is added.
            ASSERT_EQ(gray.GetImageData()[y * 45 + x], scene.Cell(x, y, B) + greens / 2) << x << "," << y;
        }
    EXPECT_EQ(gray.m_IntegrationTime, 0.125);
    EXPECT_EQ(gray.m_Temp, 36.5);
    EXPECT_EQ(gray.m_TimeStamp, 123456789u);
    EXPECT_EQ(gray.m_WaveLength, 510u);
    // Lamp state and side sensor are not carried over from the raw frame, unlike the four fields
    // above.
    EXPECT_EQ(gray.m_LampState, 0u);
    EXPECT_EQ(gray.m_SideSensor, 0.0);

    // The list form converts the listed cells only; a run crosses a row end.
    const PixelsInROI_Grayscale_Vector list = {0, 43, 44, 45, 46, 1394};
    GrayscaleImage some;
    some.m_Width = 45;
    // The marker 0xBEEF is 48879, while blue plus the green mean is at most 8190, so no converted
    // cell can be mistaken for an untouched one.
    std::fill(some.GetImageData(), some.GetImageData() + 45 * 31, 0xBEEF);
    ConvertRawFrameToGenericGrayscale(raw, list, some);
    for (uint32_t g = 0; g < 45 * 31; ++g)
        ASSERT_EQ(some.GetImageData()[g], list.contains(int32_t(g)) ? gray.GetImageData()[g] : 0xBEEF) << g;
}

TEST(Grayscale, RefusalsLeaveTheGrayImage)
{
    CameraRawFrame raw(100, 100);
    raw.m_Width = 100;
    raw.m_Height = 100;
    GrayscaleImage gray;
    // An odd width as a marker: it must survive both refusals, which shows that the checks come
    // before the first write.
    gray.m_Width = 3;
    // 455 nm is no position of the filter wheel, so no band can be chosen.
    raw.m_WaveLength = 455;
    EXPECT_EQ(StatusOf([&] { ConvertFullRawFrameToGenericGrayscale(raw, gray); }), STATUS_BAD_INCOMING_DATA);
    raw.m_WaveLength = 550;
    // A 100 x 100 frame has 50 * 50 = 2500 cells, so index 2500 is the first one outside.
    EXPECT_EQ(StatusOf([&] { ConvertRawFrameToGenericGrayscale(raw, {2500}, gray); }), STATUS_BOOM_BAD_INDEX);
    EXPECT_EQ(gray.m_Width, 3u);

    // A raw frame larger than the gray image holds.
    CameraRawFrame large(1400, 1000);
    large.m_Width = 1400;
    large.m_Height = 1000;
    large.m_WaveLength = 550;
    // The raw frame fits its own buffer; it is the 700 x 500 = 350000 gray cells that do not fit.
    EXPECT_EQ(StatusOf([&] { ConvertFullRawFrameToGenericGrayscale(large, gray); }), STATUS_BOOM_BAD_INDEX);
}

TEST(Grayscale, CompChainFrameListedCellsUnroundedInPlaceOrNot)
{
    const BayerScene scene(20, 10, PATTERN, 200.0);
    CompChainImage source;
    source.m_Width = 20;
    source.m_Height = 10;
    for (size_t i = 0; i < scene.pixels.size(); ++i)
        source.SetImageData(static_cast<uint32_t>(i), scene.pixels[i] + 0.5);
    source.m_WaveLength = 550;
    source.m_LampState = 3;
    // The list is unsorted, and 9, 10, 11 crosses from the first gray row into the second, as the
    // gray image is 10 wide.
    const PixelsInROI_Grayscale_Vector list = {49, 0, 7, 12, 33, 9, 10, 11};

    CompChainImage target;
    ConvertCompChainFrameToGrayscale(source, list, target);
    CompChainImage inPlace;
    inPlace = source;
    // Source and target are one object here. A cell's gray index is never above the raw indices it
    // is read from: cell 12 is written at 12 and read from 44 and 65.
    ConvertCompChainFrameToGrayscale(inPlace, list, inPlace);
    for (CompChainImage* image : {&target, &inPlace})
    {
        EXPECT_EQ(image->m_Width, 10u);
        EXPECT_EQ(image->m_Height, 5u);
        EXPECT_EQ(image->m_LampState, 3u);
        for (uint32_t g = 0; g < 50; ++g)
        {
            const bool listed = std::find(list.begin(), list.end(), int32_t(g)) != list.end();
            // The 1.0 is the half added to each of the two greens. No rounding is allowed, so
            // quarters may appear in the mean.
            const double greens = scene.Cell(g % 10, g / 10, G1) + scene.Cell(g % 10, g / 10, G2) + 1.0;
            // Unlisted cells keep the source's values at their index.
            ASSERT_EQ(image->GetImageData()[g], listed ? greens / 2 : source.GetImageData()[g]) << g;
        }
    }
    EXPECT_EQ(StatusOf([&] { ConvertCompChainFrameToGrayscale(source, {50}, target); }),
              STATUS_BOOM_BAD_INDEX);

    CompChainImage full;
    ConvertFullCompChainFrameToGrayscale(source, full);
    for (uint32_t g = 0; g < 50; ++g)
        ASSERT_EQ(full.GetImageData()[g],
                  (scene.Cell(g % 10, g / 10, G1) + scene.Cell(g % 10, g / 10, G2) + 1.0) / 2);
}

TEST(WeightedAverage, BoxIndicesInsideTheImageAndTheWeights)
{
    // A 10 x 8 gray image holding its own index; the box (2, 3)-(5, 6) is 4 wide.
    CompChainImage image;
    image.m_Width = 10;
    image.m_Height = 8;
    for (uint32_t g = 0; g < 80; ++g)
        image.SetImageData(g, g);
    const QRect box(QPoint(2, 3), QPoint(5, 6));
    // Six weights for a box of 16 cells: a box index beyond the weights is skipped, not read.
    const DoubleVector weights = {1.0, 2.0, 0.0, 0.0, 0.0, 0.5};
    // Box index 0 is gray 32, 1 is 33, 5 is (1, 1) in the box: gray 43.
    // Index 6 has no weight; -1 is no box index.
    const double average = CalcAverageROI_PixelsBasedOnRect(image, 10, {0, 1, 5, 6, -1}, box, weights);
    // The divisor is the number of indices used, 3, not the sum of the weights: (32 + 66 + 21.5) /
    // 3 = 39.83.
    EXPECT_DOUBLE_EQ(average, (1.0 * 32 + 2.0 * 33 + 0.5 * 43) / 3);
    // A box reaching below the image: its indices there are left out.
    const QRect low(QPoint(0, 7), QPoint(9, 9));
    // Box index 10 is the first cell of row 8, which the image of 8 rows does not have. It leaves
    // both the sum and the count, so the result is 70 / 1.
    EXPECT_DOUBLE_EQ(CalcAverageROI_PixelsBasedOnRect(image, 10, {0, 10}, low, DoubleVector(20, 1.0)), 70.0);
    // A list whose indices are all left out gives NaN, whereas the empty list below is refused
    // with a status.
    EXPECT_TRUE(std::isnan(CalcAverageROI_PixelsBasedOnRect(image, 10, {10}, low, DoubleVector(20, 1.0))));
    EXPECT_EQ(StatusOf([&] { CalcAverageROI_PixelsBasedOnRect(image, 10, {}, box, weights); }),
              STATUS_BOOM_DIV_BY_0);
}
