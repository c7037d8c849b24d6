/*
 * Reads and writes camera frames as bytes, and translates pixel positions between the grayscale
 * image, the raw Bayer image and a box cut out of the grayscale one. A managed file is a 4-byte
 * frame count followed by the frames, each beginning with its own 4-byte size; an unmanaged one is
 * a bare frame. One gray pixel stands for a 2x2 raw cell, so the raw image is twice as wide and
 * high, and the index functions all take the gray width.
 */
#include "ImageHelper.h"

#include "core/FileManager.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace
{
const uint8_t* Bytes(const QByteArray& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}
} // namespace

int32_t GetNumberOfFramesInFile(const QByteArray& bytes)
{
    if (bytes.size() < 4)
        throw STATUS_BAD_INCOMING_DATA;
    return GetFrameField<int32_t>(Bytes(bytes));
}

// Loads frame `n`, counted from 0, by stepping from size field to size field. With two frames of
// 100 and 120 bytes and n = 1, the first size is read at 4, the second at 4 + 100 = 104, and 104 +
// 120 = 224 must not exceed the file's length.
void InjectManagedFrameFromFile(const QByteArray& bytes, uint16_t n, Image& image)
{
    const int32_t count = GetNumberOfFramesInFile(bytes);
    // A count of zero or less is not an error: the image stays as it was.
    if (count <= 0)
        return;
    const uint64_t size = static_cast<uint64_t>(bytes.size());
    if (size <= 8 || n >= count)
        throw STATUS_BAD_CAMERA_FILE;
    // The whole walk first, so that a file that fails anywhere loads nothing.
    uint64_t walked = 0;
    uint64_t found = 0;
    uint32_t foundSize = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // For a later frame, walked + 8 is where its size field ends, and at least one byte has to
        // follow it.
        if (i > 0 && walked + 8 >= size)
            throw STATUS_BAD_CAMERA_FILE;
        // Offsets are 64-bit, so adding a frame size near the 32-bit maximum cannot wrap round and
        // slip past the end check.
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
    // Cleared only after the walk has succeeded; the earlier throws leave the previous image
    // intact.
    image.Clear();
    const uint8_t* frame = Bytes(bytes) + found;
    // SetFromFrame handing back the pointer it was given is taken as failure, and by then the old
    // image is already gone.
    if (image.SetFromFrame(frame, foundSize) == frame)
        throw STATUS_BAD_CAMERA_FRAME;
}

void InjectUnManagedFrameFromData(const QByteArray& bytes, Image& image)
{
    if (bytes.size() < 4)
        throw STATUS_BAD_INCOMING_DATA;
    // Under 4 bytes is reported as bad incoming data, 4 to 8 bytes as a bad camera file.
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
    // Whatever `out` held is dropped: the four bytes kept by the resize are overwritten with the
    // count 1.
    out.resize(4);
    PutFrameField<uint32_t>(reinterpret_cast<uint8_t*>(out.data()), 1);
    out.append(frame);
}

void SaveManagedSingleFrame(const Image& image, const QString& path)
{
    QByteArray bytes;
    CreateManagedSingleFrame(image, bytes);
    FileManager::Instance()->SaveFile(path, bytes,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

// --- Regions and pixel indices -------------------------------------------

QPoint ConvertIndexToCoord(int32_t width, int32_t index)
{
    // The width must not be 0. With width 640, index 1285 is x = 5, y = 2.
    return QPoint(index % width, index / width);
}

int32_t ConvertGrayScaleIndexToBayerIndex(int32_t grayWidth, int32_t grayIndex)
{
    const QPoint p = ConvertIndexToCoord(grayWidth, grayIndex);
    // Gives the upper left raw pixel of the cell: raw row 2y times raw width 2 * grayWidth, plus
    // 2x. At gray width 640, index 1285 (5, 2) becomes 10 + 2560 * 2 = 5130.
    return 2 * p.x() + 4 * grayWidth * p.y();
}

int32_t ConvertBayerIndexToGrayscaleIndex(int32_t grayWidth, int32_t bayerIndex)
{
    const int32_t rawWidth = 2 * grayWidth;
    // The integer divisions drop the position within the cell, so all four raw pixels give the
    // same gray index: at gray width 640, both 5130 and 6411 lead to 1285.
    return grayWidth * ((bayerIndex / rawWidth) / 2) + (bayerIndex % rawWidth) / 2;
}

QRect ConvertGrayRect_ToBayerRect(const QRect& grayRect)
{
    // The + 1 takes in the second column and row of the last cell, as QRect corners are inclusive:
    // gray 3 to 5 becomes raw 6 to 11.
    return QRect(QPoint(2 * grayRect.left(), 2 * grayRect.top()),
                 QPoint(2 * grayRect.right() + 1, 2 * grayRect.bottom() + 1));
}

PixelsInROI_Grayscale_Vector ConvertGrayRect_ToGrayROI(int32_t width, const QRect& rect)
{
    PixelsInROI_Grayscale_Vector list;
    if (rect.top() > rect.bottom() || rect.left() > rect.right())
        return list;
    list.reserve(rect.width() * rect.height());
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
    // Looks for a neighbour that is not larger than the one before it, so a repeated index also
    // takes the sorting path. Repeats are kept there, four raw pixels for each entry.
    const bool increasing = std::adjacent_find(grayList.cbegin(), grayList.cend(),
                                               std::greater_equal<int32_t>()) == grayList.cend();
    if (!increasing)
    {
        for (const int32_t g : grayList)
        {
            const int32_t b = ConvertGrayScaleIndexToBayerIndex(grayWidth, g);
            out << b << b + 1 << b + rawWidth << b + rawWidth + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // A strictly increasing list comes out in order when each run of one gray
    // row gives its upper raw row first, then its lower one: no sort.
    for (int32_t start = 0; start < grayList.size();)
    {
        const int32_t row = grayList[start] / grayWidth;
        int32_t end = start;
        while (end < grayList.size() && grayList[end] / grayWidth == row)
            ++end;
        // At gray width 4 the run {1, 2} gives 2, 3, 4, 5 from the upper raw row, then 10, 11, 12,
        // 13 from the lower one.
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
    // Only the upper left pixel of a cell counts, so a full cell yields one gray index; a cell
    // listed without that pixel yields none.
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
    // Index within the box, row by row. At gray width 640, pixel 1285 (5, 2) in a box 10 wide from
    // left 3, top 1 becomes 1 * 10 + 2 = 12. Only pixels inside the box convert back to
    // themselves.
    return std::abs(p.y() - box.top()) * box.width() + std::abs(p.x() - box.left());
}

int32_t ConvertMinEnclosingBoxIndex_ToGrayscaleIndex(int32_t grayWidth, int32_t boxIndex, const QRect& box)
{
    const QPoint p = ConvertIndexToCoord(box.width(), boxIndex);
    // Reverses the step above: 12 in that box is (2, 1), moved to (5, 2), which is 5 + 640 * 2 =
    // 1285.
    return std::abs(p.x() + box.left()) + grayWidth * std::abs(p.y() + box.top());
}

PixelsInROI_Grayscale_Vector
ConvertGrayscaleROI_ToMinEnclosingBoxROI(int32_t grayWidth, const PixelsInROI_Grayscale_Vector& list,
                                         const QRect& box)
{
    PixelsInROI_Grayscale_Vector out;
    out.reserve(list.size());
    // One result per entry in the same order, so both lists can be walked side by side.
    for (const int32_t g : list)
        out.append(ConvertGrayscaleIndex_ToMinEnclosingBoxIndex(grayWidth, g, box));
    return out;
}

PixelsInROI_Grayscale_Vector
ConvertMinEnclosingBoxROI_ToGrayscaleROI(int32_t grayWidth, const PixelsInROI_Grayscale_Vector& list,
                                         const QRect& box)
{
    PixelsInROI_Grayscale_Vector out;
    out.reserve(list.size());
    for (const int32_t k : list)
        out.append(ConvertMinEnclosingBoxIndex_ToGrayscaleIndex(grayWidth, k, box));
    return out;
}
