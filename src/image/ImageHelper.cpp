/*
 * Reads and writes counted files of frames, translates pixel indices, and reduces raw colour
 * frames to averages or to gray. A raw frame is made of cells of 2 x 2 pixels, and one cell
 * becomes one gray pixel, so a gray frame has half the width and height. Three kinds of index are
 * in use: gray, raw (called Bayer) and the position inside a box on the gray frame, each counted
 * row by row. The gray conversions take the filter band from the frame's wavelength, check the
 * cell list before they write, and then run a loop compiled for that band.
 */
#include "ImageHelper.h"

#include "base/FileManager.h"
#include "base/InstrumentHelpers.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <type_traits>

namespace
{
const uint8_t* Bytes(const QByteArray& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}
} // namespace

QFileDevice::Permissions ImageFilePermissions()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
}

QByteArray ManagedFrameCount(uint32_t count)
{
    QByteArray bytes(4, '\0');
    PutFrameField<uint32_t>(reinterpret_cast<uint8_t*>(bytes.data()), count);
    return bytes;
}

int32_t GetNumberOfFramesInFile(const QByteArray& bytes)
{
    // The count is read as a signed number, so a value with the top bit set comes back negative.
    // Callers treat that like a file without frames.
    if (bytes.size() < 4)
        throw STATUS_BAD_INCOMING_DATA;
    return GetFrameField<int32_t>(Bytes(bytes));
}

void InjectManagedFrameFromFile(const QByteArray& bytes, uint16_t n, Image& image)
{
    const int32_t count = GetNumberOfFramesInFile(bytes);
    // A file without frames is no error, and the image keeps what it held.
    if (count <= 0)
        return;
    // Sizes and offsets are added in 64 bits, so that a large frame size from the file cannot wrap
    // round and pass the checks below.
    const uint64_t size = static_cast<uint64_t>(bytes.size());
    if (size <= 8 || n >= count)
        throw STATUS_BAD_CAMERA_FILE;
    // The whole walk first, so that a file that fails anywhere loads nothing.
    uint64_t walked = 0;
    uint64_t found = 0;
    uint32_t foundSize = 0;
    // A frame's size includes its own 4-byte size field. With frames of 100 and 60 bytes, the
    // first starts at byte 4, the second at 104, and the file ends at 164.
    for (int32_t i = 0; i < count; ++i)
    {
        // A further frame needs its size field and at least one byte more. After a first frame of
        // 100 bytes, the file must be longer than 108.
        if (i > 0 && walked + 8 >= size)
            throw STATUS_BAD_CAMERA_FILE;
        const uint64_t at = 4 + walked;
        if (at + 4 > size)
            throw STATUS_BAD_CAMERA_FILE;
        const uint32_t frameSize = GetFrameField<uint32_t>(Bytes(bytes) + at);
        // A size below any frame's header would never walk on; one past the
        // end would read beyond the bytes.
        if (frameSize < image.GetSizeOfFrameInfo() || at + frameSize > size)
            throw STATUS_BAD_CAMERA_FILE;
        if (i == n)
        {
            found = at;
            foundSize = frameSize;
        }
        walked += frameSize;
    }
    // Cleared only after the walk has succeeded, so a broken file leaves the image's old contents.
    // A failure in SetFromFrame comes after the clearing.
    image.Clear();
    const uint8_t* frame = Bytes(bytes) + found;
    // SetFromFrame returns where it stopped reading. The start itself means that it took nothing.
    if (image.SetFromFrame(frame, foundSize) == frame)
        throw STATUS_BAD_CAMERA_FRAME;
}

void InjectUnManagedFrameFromData(const QByteArray& bytes, Image& image)
{
    if (bytes.size() < 4)
        throw STATUS_BAD_INCOMING_DATA;
    // No count stands before this frame. Fewer than 4 bytes and 4 to 8 bytes are both too short
    // but throw different statuses.
    if (bytes.size() < 9)
        throw STATUS_BAD_CAMERA_FILE;
    image.Clear();
    if (image.SetFromFrame(bytes) == Bytes(bytes))
        throw STATUS_BAD_CAMERA_FRAME;
}

void CreateManagedSingleFrame(const Image& image, QByteArray& out)
{
    QByteArray frame;
    image.GetFrame(frame);
    out = ManagedFrameCount(1);
    out.append(frame);
}

void SaveManagedSingleFrame(const Image& image, const QString& path)
{
    QByteArray bytes;
    CreateManagedSingleFrame(image, bytes);
    FileManager::Instance()->SaveFile(path, bytes, ImageFilePermissions());
}

// --- Regions and pixel indices -------------------------------------------

QPoint ConvertIndexToCoord(int32_t width, int32_t index)
{
    // The width must not be 0. With a width of 10, index 23 is column 3 of row 2.
    return QPoint(index % width, index / width);
}

int32_t ConvertGrayScaleIndexToBayerIndex(int32_t grayWidth, int32_t grayIndex)
{
    const QPoint p = ConvertIndexToCoord(grayWidth, grayIndex);
    // Cell (x, y) has its top left pixel at raw column 2x and raw row 2y, and a raw row is 2 *
    // grayWidth long. With a gray width of 10, cell 23 is at (3, 2) and gives 6 + 80 = 86.
    return 2 * p.x() + 4 * grayWidth * p.y();
}

int32_t ConvertBayerIndexToGrayscaleIndex(int32_t grayWidth, int32_t bayerIndex)
{
    const int32_t rawWidth = 2 * grayWidth;
    // All four pixels of a cell give the same cell, as the halvings drop the odd row and column.
    // With a gray width of 10, raw indices 86, 87, 106 and 107 all give 23.
    return grayWidth * ((bayerIndex / rawWidth) / 2) + (bayerIndex % rawWidth) / 2;
}

QRect ConvertGrayRect_ToBayerRect(const QRect& grayRect)
{
    // QRect's right and bottom are the last column and row inside it, hence the + 1. Gray columns
    // 3 to 5 become raw columns 6 to 11.
    return QRect(QPoint(2 * grayRect.left(), 2 * grayRect.top()),
                 QPoint(2 * grayRect.right() + 1, 2 * grayRect.bottom() + 1));
}

PixelsInROI_Grayscale_Vector ConvertGrayRect_ToGrayROI(int32_t width, const QRect& rect)
{
    PixelsInROI_Grayscale_Vector list;
    // A null or turned-round rectangle gives an empty list and never reaches the reserve with a
    // negative size.
    if (rect.top() > rect.bottom() || rect.left() > rect.right())
        return list;
    list.reserve(rect.width() * rect.height());
    // `width` is the row length of the whole gray frame, not of the rectangle. With 10, columns 2
    // to 3 of rows 1 to 2 give 12, 13, 22, 23.
    for (int32_t y = rect.top(); y <= rect.bottom(); ++y)
        for (int32_t x = rect.left(); x <= rect.right(); ++x)
            list.append(y * width + x);
    return list;
}

PixelsInROI_Bayer_Vector ConvertGrayscaleROI_ToBayerROI(int32_t grayWidth,
                                                        const PixelsInROI_Grayscale_Vector& grayList)
{
    const int32_t rawWidth = 2 * grayWidth;
    PixelsInROI_Bayer_Vector out;
    out.reserve(4 * grayList.size());
    // Looks for a neighbour that is not larger than the one before it. A repeated index counts as
    // such, so lists with repeats take the sorting path too.
    const bool increasing = std::adjacent_find(grayList.cbegin(), grayList.cend(),
                                               std::greater_equal<int32_t>()) == grayList.cend();
    if (!increasing)
    {
        for (const int32_t g : grayList)
        {
            const int32_t b = ConvertGrayScaleIndexToBayerIndex(grayWidth, g);
            // The four pixels of one cell: two neighbours in the upper raw row and the two below
            // them. A cell listed twice gives its pixels twice.
            out << b << b + 1 << b + rawWidth << b + rawWidth + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // A strictly increasing list comes out in order when each run of one gray
    // row gives its upper raw row first, then its lower one: no sort.
    for (int32_t start = 0; start < grayList.size();)
    {
        // With a gray width of 10, the run {3, 4} lies in row 0 and gives 6, 7, 8, 9 from the
        // upper raw row, then 26, 27, 28, 29 from the lower one.
        const int32_t row = grayList[start] / grayWidth;
        int32_t end = start;
        while (end < grayList.size() && grayList[end] / grayWidth == row)
            ++end;
        for (int32_t lower = 0; lower < 2; ++lower)
            for (int32_t i = start; i < end; ++i)
            {
                const int32_t b =
                    ConvertGrayScaleIndexToBayerIndex(grayWidth, grayList[i]) + lower * rawWidth;
                out << b << b + 1;
            }
        start = end;
    }
    return out;
}

PixelsInROI_Grayscale_Vector ConvertBayerROI_ToGrayscaleROI(int32_t grayWidth,
                                                            const PixelsInROI_Bayer_Vector& bayerList)
{
    const int32_t rawWidth = 2 * grayWidth;
    PixelsInROI_Grayscale_Vector out;
    out.reserve(bayerList.size() / 4 + 1);
    // A cell is taken when its top left pixel, on an even row and column, is listed. The other
    // three pixels are skipped, so that a whole cell comes out once; without its top left pixel a
    // cell is left out.
    for (const int32_t b : bayerList)
        if ((b / rawWidth) % 2 == 0 && (b % rawWidth) % 2 == 0)
            out.append(ConvertBayerIndexToGrayscaleIndex(grayWidth, b));
    // The cell order follows the raw order, so an ascending list needs no sort.
    if (!std::is_sorted(out.cbegin(), out.cend()))
        std::sort(out.begin(), out.end());
    return out;
}

int32_t ConvertGrayscaleIndex_ToMinEnclosingBoxIndex(int32_t grayWidth, int32_t grayIndex, const QRect& box)
{
    const QPoint p = ConvertIndexToCoord(grayWidth, grayIndex);
    // The cell must lie inside the box, as the absolute values would fold one left of or above it
    // onto another cell's index. With a gray width of 10 and a box 3 wide at column 2, row 1, cell
    // 23 gives 1 * 3 + 1 = 4.
    return std::abs(p.y() - box.top()) * box.width() + std::abs(p.x() - box.left());
}

int32_t ConvertMinEnclosingBoxIndex_ToGrayscaleIndex(int32_t grayWidth, int32_t boxIndex, const QRect& box)
{
    // The way back: index 4 in a box 3 wide is column 1, row 1. With the box at column 2, row 1
    // and a gray width of 10, that is 3 + 10 * 2 = 23. The box must have at least one column,
    // since its width is a divisor.
    const QPoint p = ConvertIndexToCoord(box.width(), boxIndex);
    return std::abs(p.x() + box.left()) + grayWidth * std::abs(p.y() + box.top());
}

PixelsInROI_Grayscale_Vector
ConvertGrayscaleROI_ToMinEnclosingBoxROI(int32_t grayWidth, const PixelsInROI_Grayscale_Vector& list,
                                         const QRect& box)
{
    // Order and length are those of the input, so entry i of one list belongs to entry i of the
    // other.
    PixelsInROI_Grayscale_Vector out;
    out.reserve(list.size());
    for (const int32_t g : list)
        out.append(ConvertGrayscaleIndex_ToMinEnclosingBoxIndex(grayWidth, g, box));
    return out;
}

PixelsInROI_Grayscale_Vector
ConvertMinEnclosingBoxROI_ToGrayscaleROI(int32_t grayWidth, const PixelsInROI_Grayscale_Vector& list,
                                         const QRect& box)
{
    // Nothing is sorted or dropped here either, so the two lists stay in step.
    PixelsInROI_Grayscale_Vector out;
    out.reserve(list.size());
    for (const int32_t k : list)
        out.append(ConvertMinEnclosingBoxIndex_ToGrayscaleIndex(grayWidth, k, box));
    return out;
}

// --- Pixels and colours ----------------------------------------------------

namespace
{
// The filter bands of the gray conversion; chosen once per frame, so the
// pixel loops carry no switch.
enum class GrayBand
{
    Blue,
    BlueGreen,
    Green,
    RedGreen,
    Red,
    All,
};

GrayBand BandOf(eFilterWheel position)
{
    if (position >= eFilterWheel400 && position <= eFilterWheel490)
        return GrayBand::Blue;
    if (position >= eFilterWheel500 && position <= eFilterWheel520)
        return GrayBand::BlueGreen;
    if (position >= eFilterWheel530 && position <= eFilterWheel570)
        return GrayBand::Green;
    if (position == eFilterWheel580 || position == eFilterWheel590)
        return GrayBand::RedGreen;
    if ((position >= eFilterWheel600 && position <= eFilterWheel680) || position == eFilterWheel700)
        return GrayBand::Red;
    // 690 nm has no filter of its own: it sums all colours, as the open positions do.
    return GrayBand::All;
}

// Integer halves for raw counts (the fraction the 16-bit result drops), exact
// halves for doubles.
template <GrayBand BAND, typename T> inline T Combine(T r, T g1, T g2, T b)
{
    // BAND is known at compile time, so the switch costs nothing in the pixel loops.
    switch (BAND)
    {
    case GrayBand::Blue:
        return b;
    case GrayBand::BlueGreen:
        return b + (g1 + g2) / 2;
    case GrayBand::Green:
        return (g1 + g2) / 2;
    case GrayBand::RedGreen:
        return r + (g1 + g2) / 2;
    case GrayBand::Red:
        return r;
    case GrayBand::All:
        break;
    }
    // With r = 10, g1 = 3, g2 = 4 and b = 5, whole numbers give 10 + 3 + 5 = 18 and doubles give
    // 18.5.
    return r + (g1 + g2) / 2 + b;
}

template <GrayBand BAND> using BandTag = std::integral_constant<GrayBand, BAND>;

// Calls fn with the band as a compile-time tag.
template <typename Fn> void WithBand(GrayBand band, Fn&& fn)
{
    // The band is a run-time value but Combine needs a constant, so fn is compiled once for each
    // band and one of these is called. fn must return nothing; results leave it through what it
    // captures.
    switch (band)
    {
    case GrayBand::Blue:
        return fn(BandTag<GrayBand::Blue>());
    case GrayBand::BlueGreen:
        return fn(BandTag<GrayBand::BlueGreen>());
    case GrayBand::Green:
        return fn(BandTag<GrayBand::Green>());
    case GrayBand::RedGreen:
        return fn(BandTag<GrayBand::RedGreen>());
    case GrayBand::Red:
        return fn(BandTag<GrayBand::Red>());
    case GrayBand::All:
        break;
    }
    fn(BandTag<GrayBand::All>());
}

void CheckCellsInside(const PixelsInROI_Grayscale_Vector& grayList, uint64_t cells)
{
    if (grayList.isEmpty())
        return;
    // If the smallest and the largest index are inside, so are all the others. Checking ahead of
    // the conversion means that a bad list throws before a pixel is written.
    const auto range = std::minmax_element(grayList.cbegin(), grayList.cend());
    if (*range.first < 0 || static_cast<uint64_t>(*range.second) >= cells)
        throw STATUS_BOOM_BAD_INDEX;
}

// The green-1 pixel of listed cells, one after the other: a run of
// neighbours in one row walks on without dividing, so a list of whole rows
// costs no division.
template <typename Pixel> class CellWalk
{
public:
    CellWalk(const Pixel* pixels, uint32_t rawWidth, uint32_t grayWidth)
        : m_Pixels(pixels), m_RawWidth(rawWidth), m_GrayWidth(grayWidth), m_Top(pixels)
    {
    }
    // g must name a cell of the frame.
    const Pixel* Next(int32_t g)
    {
        // The step of two pixels holds only inside one row. With a raw width of 8, cell 3 starts
        // at pixel 6 but cell 4 starts at pixel 16, two raw rows down, so a new row goes through
        // the division.
        if (g == m_Previous + 1 && m_X + 1 < m_GrayWidth)
        {
            ++m_X;
            m_Top += 2;
        }
        else
        {
            const uint32_t cell = static_cast<uint32_t>(g);
            m_X = cell % m_GrayWidth;
            m_Top = m_Pixels + 2 * static_cast<size_t>(cell / m_GrayWidth) * m_RawWidth + 2 * m_X;
        }
        m_Previous = g;
        return m_Top;
    }

private:
    const Pixel* m_Pixels;
    uint32_t m_RawWidth;
    uint32_t m_GrayWidth;
    const Pixel* m_Top;
    // 64 bits wide, so that adding 1 cannot overflow after even the largest 32-bit index.
    int64_t m_Previous = std::numeric_limits<int64_t>::min(); // no index follows it
    uint32_t m_X = 0;
};

// Sums of the four colours over the listed cells.
template <typename Sum, typename Pixel>
void SumColours(const Pixel* pixels, uint32_t width, uint32_t height,
                const PixelsInROI_Grayscale_Vector& grayList, Sum sums[4])
{
    // With an odd width or height, the last raw column or row belongs to no cell. The step to the
    // lower pixel row below still uses the full raw width.
    const uint32_t grayWidth = width / 2;
    const int64_t cells = static_cast<int64_t>(grayWidth) * (height / 2);
    CellWalk<Pixel> walk(pixels, width, grayWidth);
    for (const int32_t g : grayList)
    {
        // Checked before the walk moves, since Next relies on an index inside the frame. A
        // negative index would turn into a large cell number there.
        if (g < 0 || g >= cells)
            throw STATUS_BOOM_BAD_INDEX;
        const Pixel* top = walk.Next(g);
        const Pixel* bottom = top + width;
        // A cell has green 1 and red in its upper row, blue and green 2 in its lower row. The sums
        // are kept in the order red, green 1, green 2, blue, and callers read them by these
        // positions.
        sums[0] += top[1];
        sums[1] += top[0];
        sums[2] += bottom[1];
        sums[3] += bottom[0];
    }
}

// The gray frame's header from a raw frame; refuses a size the gray image
// cannot hold.
void TakeGrayHeader(const CameraRawFrame& raw, GrayscaleImage& gray)
{
    const uint32_t grayWidth = raw.m_Width / 2;
    const uint32_t grayHeight = raw.m_Height / 2;
    // Checked before a field is written, so a refused size leaves the gray image as it was. The
    // capacity is clamped at 0 because a negative one would turn huge in the cast.
    if (static_cast<uint64_t>(grayWidth) * grayHeight >
        static_cast<uint64_t>(std::max(gray.GetMaxDataSize(), 0)))
        throw STATUS_BOOM_BAD_INDEX;
    gray.m_Width = grayWidth;
    gray.m_Height = grayHeight;
    gray.m_IntegrationTime = raw.m_IntegrationTime;
    gray.m_Temp = raw.m_Temp;
    gray.m_TimeStamp = raw.m_TimeStamp;
    gray.m_WaveLength = raw.m_WaveLength;
}

// Converts the listed cells, which lie inside the frame.
template <typename In, typename Out>
void ConvertCells(const In* in, uint32_t rawWidth, Out* out, uint32_t grayWidth, GrayBand band,
                  const PixelsInROI_Grayscale_Vector& grayList)
{
    using Acc = typename std::conditional<std::is_floating_point<In>::value, In, uint32_t>::type;
    // Raw counts are added as 32-bit values and narrowed only when the result is stored, so the
    // sum of the colours is formed in full first.
    WithBand(band,
             [&](auto tag)
             {
                 constexpr GrayBand BAND = decltype(tag)::value;
                 CellWalk<In> walk(in, rawWidth, grayWidth);
                 for (const int32_t g : grayList)
                 {
                     const In* top = walk.Next(g);
                     const In* bottom = top + rawWidth;
                     // Only listed cells are written, and the rest of the output keeps what it
                     // held. `in` and `out` may be the same buffer, in which case the list must be
                     // ascending, as CompChainToGray arranges.
                     out[g] = static_cast<Out>(Combine<BAND, Acc>(top[1], top[0], bottom[1], bottom[0]));
                 }
             });
}

// Every cell, row by row: a row of the gray image from two raw rows.
template <typename In, typename Out>
void ConvertAllCells(const In* in, uint32_t rawWidth, Out* out, uint32_t grayWidth, uint32_t grayHeight,
                     GrayBand band)
{
    using Acc = typename std::conditional<std::is_floating_point<In>::value, In, uint32_t>::type;
    WithBand(band,
             [&](auto tag)
             {
                 constexpr GrayBand BAND = decltype(tag)::value;
                 for (uint32_t y = 0; y < grayHeight; ++y)
                 {
                     // Gray row y comes from raw rows 2y and 2y + 1. An odd last row or column is
                     // left out, since the gray size was halved downwards.
                     const In* top = in + static_cast<size_t>(2 * y) * rawWidth;
                     const In* bottom = top + rawWidth;
                     Out* row = out + static_cast<size_t>(y) * grayWidth;
                     for (uint32_t x = 0; x < grayWidth; ++x)
                         row[x] = static_cast<Out>(Combine<BAND, Acc>(top[2 * x + 1], top[2 * x],
                                                                      bottom[2 * x + 1], bottom[2 * x]));
                 }
             });
}

// A double frame's gray form, as ConvertCompChainFrameToGrayscale states;
// a null list converts every cell.
void CompChainToGray(const CompChainImage& source, const PixelsInROI_Grayscale_Vector* grayList,
                     CompChainImage& target)
{
    // Wavelength and sizes are taken before the target is touched, because source and target may
    // be the same image and its sizes are overwritten below.
    const GrayBand band = BandOf(FilterWheelEnumFromWaveLengthValue(source.m_WaveLength));
    const uint32_t rawWidth = source.m_Width;
    const uint32_t grayWidth = rawWidth / 2;
    const uint32_t grayHeight = source.m_Height / 2;
    // Must come before the copy and the new sizes, so that a bad list leaves the target unchanged.
    if (grayList != nullptr)
        CheckCellsInside(*grayList, static_cast<uint64_t>(grayWidth) * grayHeight);
    // The copy brings the other header fields along. It also gives cells that are not listed the
    // raw values at their index, the same as a conversion in place leaves there.
    if (&target != &source)
        target = source;
    target.m_Width = grayWidth;
    target.m_Height = grayHeight;
    // In place, a cell is read before any gray pixel at or past its own
    // index is written, so an ascending walk never reads a converted value.
    const double* in = source.GetImageData();
    double* out = target.GetImageData();
    if (grayList == nullptr)
    {
        ConvertAllCells(in, rawWidth, out, grayWidth, grayHeight, band);
    }
    else
    {
        PixelsInROI_Grayscale_Vector sorted;
        const PixelsInROI_Grayscale_Vector* list = grayList;
        // Order matters only in place. With a raw width of 8, cell 4 is written to index 4, but
        // cell 2 reads pixels 4, 5, 12 and 13, so taking cell 4 first would spoil cell 2. The
        // caller's list is const and is sorted as a copy.
        if (&target == &source && !std::is_sorted(grayList->cbegin(), grayList->cend()))
        {
            sorted = *grayList;
            std::sort(sorted.begin(), sorted.end());
            list = &sorted;
        }
        ConvertCells(in, rawWidth, out, grayWidth, band, *list);
    }
    // In place, the raw frame's pages past the gray one are stale now.
    target.ReleasePixelsPastFrame();
}
} // namespace

double ConvertRawColorToGray(double R, double G1, double G2, double B, eFilterWheel position)
{
    double gray = 0.0;
    // WithBand returns nothing, so the result is captured. The halves are exact here: at 550 nm,
    // greens of 100 and 103 give 101.5.
    WithBand(BandOf(position), [&](auto tag) { gray = Combine<decltype(tag)::value, double>(R, G1, G2, B); });
    return gray;
}

PixelAverages CalculateAvgColorsRawFrame(const CameraRawFrame& frame,
                                         const PixelsInROI_Grayscale_Vector& grayList)
{
    // The averages are whole-number divisions, which an empty list would turn into a division by
    // zero. The double version below returns NaN instead.
    if (grayList.isEmpty())
        throw STATUS_BOOM_DIV_BY_0;
    // 64 bits: a full sensor's cells at 4095 overflow 32.
    uint64_t sums[4] = {0, 0, 0, 0};
    SumColours(frame.GetImageData(), frame.m_Width, frame.m_Height, grayList, sums);
    const uint64_t n = static_cast<uint64_t>(grayList.size());
    PixelAverages averages;
    // The fraction is dropped, not rounded: a sum of 11 over 4 cells gives 2.
    averages.m_AverageR = static_cast<uint32_t>(sums[0] / n);
    averages.m_AverageG1 = static_cast<uint32_t>(sums[1] / n);
    averages.m_AverageG2 = static_cast<uint32_t>(sums[2] / n);
    averages.m_AverageB = static_cast<uint32_t>(sums[3] / n);
    return averages;
}

PixelAveragesDouble CalculateAvgColorsCompChainFrame(const CompChainImage& frame,
                                                     const PixelsInROI_Grayscale_Vector& grayList)
{
    // No cell is converted or weighted here. The four colours are averaged separately, and an
    // index outside the frame throws from SumColours.
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    SumColours(frame.GetImageData(), frame.m_Width, frame.m_Height, grayList, sums);
    // An empty list is 0 / 0: NaN, which the pipeline carries on.
    const double n = static_cast<double>(grayList.size());
    PixelAveragesDouble averages;
    averages.m_AverageR = sums[0] / n;
    averages.m_AverageG1 = sums[1] / n;
    averages.m_AverageG2 = sums[2] / n;
    averages.m_AverageB = sums[3] / n;
    return averages;
}

PixelCountAtLevel CountGrayColourPixelsAtLevel(const CameraRawFrame& frame,
                                               const PixelsInROI_Grayscale_Vector& grayList,
                                               eFilterWheel position, uint16_t level)
{
    const uint32_t width = frame.m_Width;
    const uint32_t grayWidth = width / 2;
    const int64_t cells = static_cast<int64_t>(grayWidth) * (frame.m_Height / 2);
    PixelCountAtLevel count;
    // The counting runs inside the band's own version of the loop, and `count` carries the result
    // out. An empty list leaves both numbers at 0.
    WithBand(BandOf(position),
             [&](auto tag)
             {
                 constexpr GrayBand BAND = decltype(tag)::value;
                 // The colours Combine adds for the band: red, green 1, green 2, blue.
                 constexpr bool R =
                     BAND == GrayBand::RedGreen || BAND == GrayBand::Red || BAND == GrayBand::All;
                 constexpr bool G = BAND != GrayBand::Blue && BAND != GrayBand::Red;
                 constexpr bool B =
                     BAND == GrayBand::Blue || BAND == GrayBand::BlueGreen || BAND == GrayBand::All;
                 // The pixels of a cell that take part: 1 for blue or red, 2 for green, 3 for the
                 // mixed bands and 4 for all colours.
                 constexpr int64_t PER_CELL = (R ? 1 : 0) + (G ? 2 : 0) + (B ? 1 : 0);
                 CellWalk<uint16_t> walk(frame.GetImageData(), width, grayWidth);
                 int64_t at = 0;
                 for (const int32_t g : grayList)
                 {
                     if (g < 0 || g >= cells)
                         throw STATUS_BOOM_BAD_INDEX;
                     const uint16_t* top = walk.Next(g);
                     const uint16_t* bottom = top + width;
                     // Each colour pixel is compared on its own, not the gray sum, and a pixel
                     // exactly at the level counts. Colours the band leaves out are not looked at,
                     // however high they are.
                     if (R)
                         at += top[1] >= level ? 1 : 0;
                     if (G)
                         at += (top[0] >= level ? 1 : 0) + (bottom[1] >= level ? 1 : 0);
                     if (B)
                         at += bottom[0] >= level ? 1 : 0;
                 }
                 count.m_AtLevel = at;
                 // The total the hits are to be compared with: 50 listed cells in the green band
                 // are 100 pixels. A cell listed twice counts twice in both numbers.
                 count.m_Pixels = PER_CELL * grayList.size();
             });
    return count;
}

double CalcAverageROI_PixelsBasedOnRect(const CompChainImage& image, int32_t grayWidth,
                                        const PixelsInROI_Grayscale_Vector& boxList, const QRect& box,
                                        const DoubleVector& weights)
{
    if (boxList.isEmpty())
        throw STATUS_BOOM_DIV_BY_0;
    const int64_t pixels = static_cast<int64_t>(image.m_Width) * image.m_Height;
    const double* data = image.GetImageData();
    double sum = 0.0;
    int64_t count = 0;
    // A box without columns holds no index.
    for (const int32_t k : box.width() > 0 ? boxList : PixelsInROI_Grayscale_Vector())
    {
        // Weights are looked up by box index, not by place in the list. An index without a weight
        // is left out of both sum and count.
        if (k < 0 || k >= weights.size())
            continue;
        // The image must already be gray: the index found here is a gray one and is used on the
        // data directly.
        const int64_t g = ConvertMinEnclosingBoxIndex_ToGrayscaleIndex(grayWidth, k, box);
        if (g < 0 || g >= pixels)
            continue;
        sum += weights[k] * data[g];
        ++count;
    }
    // Divided by the number of pixels used, not by the sum of the weights. Weights 0.5 and 1.5 on
    // values 10 and 20 give 35 / 2 = 17.5. If no pixel was used, this is 0 / 0, which is NaN.
    return sum / static_cast<double>(count);
}

namespace
{
template <bool CHECK_MAX>
PixelAverages CentreAverages(const CameraRawFrame& frame, uint32_t maxCount, bool* reached)
{
    const uint32_t w = frame.m_Width;
    const uint32_t h = frame.m_Height;
    // The window is a quarter of the height and width, set around the middle. A height of 100
    // gives 50 - 12 = 38 as first row and 63 as end.
    uint32_t r0 = h / 2 - h / 8;
    uint32_t c0 = w / 2 - w / 8;
    // The start must be even, or the loop would take the wrong colour for each pixel. A height of
    // 24 gives 12 - 3 = 9, which moves to 10.
    r0 += r0 % 2;
    c0 += c0 % 2;
    const uint32_t rEnd = r0 + h / 4;
    const uint32_t cEnd = c0 + w / 4;
    // A side shorter than 4 pixels has a quarter of 0 and thus no window. Throwing here also keeps
    // the cell count below from being 0.
    if (rEnd <= r0 || cEnd <= c0)
        throw STATUS_CAM_SIZING_ERROR;
    // The top row of the last cell visited. With rows 38 to 62 it is 62, and row 63 is read as
    // well, so the check covers one row and one column more.
    const uint32_t lastRow = r0 + (rEnd - 1 - r0) / 2 * 2;
    const uint32_t lastColumn = c0 + (cEnd - 1 - c0) / 2 * 2;
    if (lastRow + 1 >= h || lastColumn + 1 >= w)
        throw STATUS_CAM_SIZING_ERROR;

    const uint16_t* pixels = frame.GetImageData();
    uint64_t r = 0, g1 = 0, g2 = 0, b = 0;
    uint16_t highest = 0;
    for (uint32_t row = r0; row < rEnd; row += 2)
    {
        const uint16_t* top = pixels + static_cast<size_t>(row) * w;
        const uint16_t* bottom = top + w;
        for (uint32_t c = c0; c < cEnd; c += 2)
        {
            g1 += top[c];
            r += top[c + 1];
            b += bottom[c];
            g2 += bottom[c + 1];
            // Compiled to a constant test, so the version without a limit does no comparison per
            // pixel.
            if (CHECK_MAX)
                highest = std::max({highest, top[c], top[c + 1], bottom[c], bottom[c + 1]});
        }
    }
    // Only a pixel above the limit sets the flag; one equal to it does not. The flag is never
    // cleared here, so the caller has to do that first.
    if (CHECK_MAX && highest > maxCount)
        *reached = true;
    // Rounded up, because an odd length still starts a last cell: 25 rows from 38 to 62 visit 13
    // rows of cells.
    const uint64_t cells = static_cast<uint64_t>((rEnd - r0 + 1) / 2) * ((cEnd - c0 + 1) / 2);
    PixelAverages averages;
    averages.m_AverageR = static_cast<uint32_t>(r / cells);
    averages.m_AverageG1 = static_cast<uint32_t>(g1 / cells);
    averages.m_AverageG2 = static_cast<uint32_t>(g2 / cells);
    averages.m_AverageB = static_cast<uint32_t>(b / cells);
    return averages;
}
} // namespace

PixelAverages FindAveragePixelsCenterCheckMax(const CameraRawFrame& frame, uint32_t maxCount, bool* reached)
{
    // Without a place for the answer, the version that does not look for the highest pixel runs,
    // and maxCount has no effect.
    if (reached == nullptr)
        return CentreAverages<false>(frame, maxCount, nullptr);
    *reached = false;
    return CentreAverages<true>(frame, maxCount, reached);
}

uint32_t AverageOf(const PixelAverages& averages, ePixel colour)
{
    // NUM_PIXEL_COLOURS, and a value outside the list, fall out of the switch to the throw at the
    // end.
    switch (colour)
    {
    case eRed:
        return averages.m_AverageR;
    case eGreen1:
        return averages.m_AverageG1;
    case eGreen2:
        return averages.m_AverageG2;
    case eBlue:
        return averages.m_AverageB;
    case NUM_PIXEL_COLOURS:
        break;
    }
    throw STATUS_BOOM_BAD_INDEX;
}

PixelAverages FindAveragePixelsCenter(const CameraRawFrame& frame)
{
    // With a null `reached` the limit is not used, so the 4096 does not influence the averages.
    return FindAveragePixelsCenterCheckMax(frame, 4096, nullptr);
}

void ConvertFullRawFrameToGenericGrayscale(const CameraRawFrame& raw, GrayscaleImage& gray)
{
    const GrayBand band = BandOf(FilterWheelEnumFromWaveLengthValue(raw.m_WaveLength));
    // Must come before the conversion, which uses the gray width set here as its row length.
    TakeGrayHeader(raw, gray);
    ConvertAllCells(raw.GetImageData(), raw.m_Width, gray.GetImageData(), gray.m_Width, gray.m_Height, band);
}

void ConvertRawFrameToGenericGrayscale(const CameraRawFrame& raw,
                                       const PixelsInROI_Grayscale_Vector& grayList, GrayscaleImage& gray)
{
    const GrayBand band = BandOf(FilterWheelEnumFromWaveLengthValue(raw.m_WaveLength));
    // The list is checked first and the gray image's capacity next, so both failures throw before
    // the gray image changes. Cells that are not listed keep the gray image's earlier pixels.
    CheckCellsInside(grayList, static_cast<uint64_t>(raw.m_Width / 2) * (raw.m_Height / 2));
    TakeGrayHeader(raw, gray);
    ConvertCells(raw.GetImageData(), raw.m_Width, gray.GetImageData(), gray.m_Width, band, grayList);
}

void ConvertCompChainFrameToGrayscale(const CompChainImage& source,
                                      const PixelsInROI_Grayscale_Vector& grayList, CompChainImage& target)
{
    // Source and target may be the same image; the list may then be in any order, as it is sorted
    // when needed.
    CompChainToGray(source, &grayList, target);
}

void ConvertFullCompChainFrameToGrayscale(const CompChainImage& source, CompChainImage& target)
{
    // The null list stands for every cell, which is not the same as an empty list, where no cell
    // is converted.
    CompChainToGray(source, nullptr, target);
}

void ConvertCompChainFrameToGrayscaleInto(CompChainImage& image, const PixelsInROI_Grayscale_Vector& grayList,
                                          Image::PixelBuffer& into)
{
    const GrayBand band = BandOf(FilterWheelEnumFromWaveLengthValue(image.m_WaveLength));
    const uint32_t rawWidth = image.m_Width;
    const uint32_t grayWidth = rawWidth / 2;
    const uint32_t grayHeight = image.m_Height / 2;
    const uint64_t cells = static_cast<uint64_t>(grayWidth) * grayHeight;
    // This and the size check below come before the first write, so a throw leaves both `image`
    // and `into` as they were.
    CheckCellsInside(grayList, cells);
    // The two buffers change places below, so they must be of equal size for the image to keep its
    // capacity.
    if (into.size() != image.GetPixelBufferBytes())
        throw STATUS_BAD_CAMERA_FRAME;
    // The cells not listed hold the raw values at their index, as in place.
    const double* in = image.GetImageData();
    auto* out = reinterpret_cast<double*>(into.data());
    // The copy must come before the conversion, which then overwrites the listed cells. The
    // reverse order would put raw values back over the gray ones.
    std::memcpy(out, in, static_cast<size_t>(std::min<uint64_t>(cells * sizeof(double), into.size())));
    // Reading and writing use different buffers here, so the list may be in any order and needs no
    // sorted copy.
    ConvertCells(in, rawWidth, out, grayWidth, band, grayList);
    // The image takes over the gray pixels without another copy, and `into` goes back to the
    // caller with the image's former buffer. The sizes are halved after that, to describe the
    // pixels the image now holds.
    image.ExchangePixels(into);
    image.m_Width = grayWidth;
    image.m_Height = grayHeight;
    // A raw frame this buffer held before (a run without the gray step) is stale now.
    image.ReleasePixelsPastFrame();
}
