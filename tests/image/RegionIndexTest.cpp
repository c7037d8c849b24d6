// Conversions between the raw Bayer grid, the grayscale grid, rectangles and
// pixel lists, checked against coordinates worked out by hand.

#include "image/ImageHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{
// Every raw pixel of the listed cells, by coordinates: the truth the
// index arithmetic must agree with.
std::vector<int32_t> RawPixelsOfCells(int32_t grayWidth, const std::vector<int32_t>& cells)
{
    std::vector<int32_t> raw;
    for (const int32_t g : cells)
    {
        const int32_t x = g % grayWidth, y = g / grayWidth;
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                raw.push_back((2 * y + dy) * 2 * grayWidth + 2 * x + dx);
    }
    // The two raw rows of a cell are far apart, so the pixels are gathered out of order. Sorting
    // gives the ascending list the conversion promises, and duplicates stay.
    std::sort(raw.begin(), raw.end());
    return raw;
}

std::vector<int32_t> Std(const QVector<int32_t>& v)
{
    return std::vector<int32_t>(v.cbegin(), v.cend());
}
} // namespace

TEST(RegionIndex, GrayAndBayerIndicesOfOneCell)
{
    // Cell 345 in a grid 344 wide is (1, 1); its first raw pixel is row 2, column 2 of a grid 688
    // wide: 2 * 688 + 2 = 1378.
    EXPECT_EQ(ConvertGrayScaleIndexToBayerIndex(344, 345), 1378);
    for (const int32_t b : {1378, 1379, 2066, 2067})
        EXPECT_EQ(ConvertBayerIndexToGrayscaleIndex(344, b), 345) << b;
    EXPECT_EQ(ConvertIndexToCoord(344, 345), QPoint(1, 1));
    EXPECT_EQ(ConvertIndexToCoord(7, 20), QPoint(6, 2));

    // Every pixel of a small odd-sized grid goes to the cell holding it.
    const int32_t grayWidth = 5, rawHeight = 6;
    for (int32_t row = 0; row < rawHeight; ++row)
        for (int32_t col = 0; col < 2 * grayWidth; ++col)
        {
            const int32_t b = row * 2 * grayWidth + col;
            const int32_t cell = (row / 2) * grayWidth + col / 2;
            EXPECT_EQ(ConvertBayerIndexToGrayscaleIndex(grayWidth, b), cell) << b;
            // Only the pixel in an even row and even column stands for its cell on the way back;
            // the other three map to the cell but are not returned for it.
            if (row % 2 == 0 && col % 2 == 0)
            {
                EXPECT_EQ(ConvertGrayScaleIndexToBayerIndex(grayWidth, cell), b) << cell;
            }
        }
}

TEST(RegionIndex, Rectangles)
{
    // The right and bottom edges become 2 * 19 + 1 = 39 and 2 * 14 + 1 = 29, because the last
    // cell's second column and row belong to the rectangle.
    EXPECT_EQ(ConvertGrayRect_ToBayerRect(QRect(QPoint(10, 5), QPoint(19, 14))),
              QRect(QPoint(20, 10), QPoint(39, 29)));

    struct Case
    {
        QRect rect;
        // Cells are listed row by row, and a rectangle with crossed edges gives an empty list. The
        // four-number form of QRect is position and size, so height 0 puts the bottom edge at 4,
        // above the top at 5.
        std::vector<int32_t> list;
    } cases[] = {
        {QRect(QPoint(1, 2), QPoint(3, 3)), {21, 22, 23, 31, 32, 33}},
        {QRect(QPoint(4, 0), QPoint(4, 0)), {4}},
        {QRect(2, 5, 3, 0), {}},                 // top > bottom
        {QRect(QPoint(3, 1), QPoint(2, 2)), {}}, // left > right
        {QRect(QPoint(0, 0), QPoint(9, 0)), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Std(ConvertGrayRect_ToGrayROI(10, c.rect)), c.list)
            << c.rect.left() << "," << c.rect.top() << " " << c.rect.width() << "x" << c.rect.height();
}

TEST(RegionIndex, GrayListToBayerListAndBack)
{
    const int32_t grayWidth = 6;
    struct Case
    {
        const char* name;
        std::vector<int32_t> cells;
    } cases[] = {
        {"a rectangle in row order", Std(ConvertGrayRect_ToGrayROI(grayWidth, QRect(1, 1, 3, 3)))},
        {"two rectangles, left then right", {13, 14, 19, 20, 4, 5, 10, 11}},
        {"overlap gives duplicates", {7, 8, 8, 9}},
        {"one cell", {0}},
        {"empty", {}},
    };
    for (const Case& c : cases)
    {
        const QVector<int32_t> cells = QVector<int32_t>(c.cells.begin(), c.cells.end());
        // The raw list comes back ascending whatever the order of the cells, and a cell listed
        // twice gives its four pixels twice.
        const QVector<int32_t> bayer = ConvertGrayscaleROI_ToBayerROI(grayWidth, cells);
        EXPECT_EQ(Std(bayer), RawPixelsOfCells(grayWidth, c.cells)) << c.name;

        // Back: each green-1 pixel gives its cell once, ascending.
        std::vector<int32_t> sorted = c.cells;
        // The round trip restores the cells but not their order, so the expected list is sorted
        // first.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(Std(ConvertBayerROI_ToGrayscaleROI(grayWidth, bayer)), sorted) << c.name;
    }

    // Only green-1 pixels count, whatever the order of the raw list.
    EXPECT_EQ(Std(ConvertBayerROI_ToGrayscaleROI(344, {2067, 2066, 1379, 1378})), std::vector<int32_t>{345});
    // With raw rows 12 wide, 0, 24 and 26 lie in even rows and columns and give cells 0, 6 and 7.
    // Index 1 is in an odd column, while 12 and 13 are in row 1, so they are ignored.
    EXPECT_EQ(Std(ConvertBayerROI_ToGrayscaleROI(grayWidth, {26, 1, 13, 12, 0, 24})),
              (std::vector<int32_t>{0, 6, 7}));
}

TEST(RegionIndex, MinEnclosingBox)
{
    const int32_t grayWidth = 10;
    const QRect box(QPoint(3, 2), QPoint(6, 4)); // 4 x 3
    PixelsInROI_Grayscale_Vector inBox = ConvertGrayRect_ToGrayROI(grayWidth, box);
    // Box indices count the cells of the box row by row from its top left corner, so the full 4 x
    // 3 box gives 0 to 11.
    PixelsInROI_Grayscale_Vector boxList = ConvertGrayscaleROI_ToMinEnclosingBoxROI(grayWidth, inBox, box);
    std::vector<int32_t> counted(12);
    for (int32_t k = 0; k < 12; ++k)
        counted[k] = k;
    EXPECT_EQ(Std(boxList), counted);
    EXPECT_EQ(ConvertMinEnclosingBoxROI_ToGrayscaleROI(grayWidth, boxList, box), inBox);

    // Order is kept, not sorted.
    const PixelsInROI_Grayscale_Vector some = {46, 23};
    // Gray 46 is (6, 4), which is (3, 2) in the box: 2 * 4 + 3 = 11. Gray 23 is the box's first
    // cell.
    EXPECT_EQ(Std(ConvertGrayscaleROI_ToMinEnclosingBoxROI(grayWidth, some, box)),
              (std::vector<int32_t>{11, 0}));
    // Box index 5 is (1, 1) in a box 4 wide, so it is (4, 3) in the image: 3 * 10 + 4 = 34.
    EXPECT_EQ(ConvertMinEnclosingBoxIndex_ToGrayscaleIndex(grayWidth, 5, box), 34);
}
