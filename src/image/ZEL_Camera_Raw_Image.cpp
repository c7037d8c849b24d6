/*
 * Fills a raw frame from a grabbed buffer and turns it into colour bytes. SetRawImage clips the
 * requested window, records its size and has ShiftRow copy it row by row, so the stored rows
 * follow each other without gaps. The output functions rely on that packing: they all get their
 * triples from AppendColorImageData, which steps through the pixels by m_Width and adds to the end
 * of the array it is given.
 */
#include "ZEL_Camera_Raw_Image.h"

#include "base/InstrumentHelpers.h"
#include "base/SystemClock.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cstring>

namespace
{
// One pass: copy and shift together, four pixels to a 64-bit word (the mask
// keeps each pixel's bits from running into its neighbour).
void ShiftRow(const uint16_t* __restrict in, uint16_t* __restrict out, int32_t columns)
{
    constexpr uint64_t LOW_12_BITS = 0x0FFF0FFF0FFF0FFFull;
    int32_t c = 0;
    for (; c + 4 <= columns; c += 4)
    {
        uint64_t word;
        // memcpy allows a window to start at a pixel that is not aligned for a 64-bit read.
        std::memcpy(&word, in + c, sizeof(word));
        word = (word >> 4) & LOW_12_BITS;
        std::memcpy(out + c, &word, sizeof(word));
    }
    // Takes the up to three pixels left over; 0xABC5 becomes 0x0ABC, as in the word loop.
    for (; c < columns; ++c)
        out[c] = static_cast<uint16_t>(in[c] >> 4);
}
} // namespace

void ZEL_Camera_Raw_Image::ResetMaxCameraSize(uint32_t w, uint32_t h)
{
    m_Data.clear();
    // Asks for the old memory back before the resize, so that both buffers need not be held at
    // once.
    m_Data.shrink_to_fit();
    m_Data.resize(static_cast<size_t>(w) * h * sizeof(uint16_t));
    Image::ResetMaxCameraSize(w, h);
}

void ZEL_Camera_Raw_Image::SetRawImage(const uint16_t* src, int16_t srcWidth, int16_t srcHeight, int16_t left,
                                       int16_t top, int16_t width, int16_t height, float integrationTime,
                                       eFilterWheel filter, bool flip)
{
    // Without a source the frame is emptied, so an earlier image cannot pass for this grab.
    if (src == nullptr)
    {
        Clear();
        return;
    }
    m_IntegrationTime = static_cast<double>(integrationTime);
    m_TimeStamp = static_cast<uint64_t>(SystemClock::NowMSecsSinceEpoch());
    m_WaveLength = WavelengthValueFromFilterWheelEnum(filter);

    const int32_t sourceWidth = std::max<int32_t>(srcWidth, 0);
    const int32_t sourceHeight = std::max<int32_t>(srcHeight, 0);
    int32_t x = std::max<int32_t>(left, 0);
    const int32_t y = std::max<int32_t>(top, 0);
    // A start beyond the source falls back to column 0, whereas one exactly at its width leaves no
    // columns. A top at or past the source height leaves no rows.
    if (x > sourceWidth)
        x = 0;
    int32_t columns = std::max<int32_t>(width, 0);
    int32_t rows = std::max<int32_t>(height, 0);
    columns = std::min(columns, sourceWidth - x);
    rows = std::max(0, std::min(rows, sourceHeight - y));
    // Never past the buffer: whole rows that fit.
    const int32_t capacity = std::max(m_MaxDataSize, 0);
    // With a capacity of 1000 pixels, 300 columns by 4 rows is cut to 1000 / 300 = 3 rows. Testing
    // columns first also keeps the division from meeting a zero.
    if (columns > 0 && static_cast<int64_t>(columns) * rows > capacity)
        rows = capacity / columns;
    m_Width = static_cast<uint32_t>(columns);
    m_Height = static_cast<uint32_t>(rows);

    uint16_t* out = GetImageData();
    for (int32_t r = 0; r < rows; ++r)
    {
        // Uses the clipped row count: with y at 10 and 4 rows, a flip reads rows 13 down to 10.
        const int32_t sourceRow = flip ? y + rows - 1 - r : y + r;
        ShiftRow(src + static_cast<size_t>(sourceRow) * sourceWidth + x, out, columns);
        out += columns;
    }
}

QString ZEL_Camera_Raw_Image::PrintFrameData() const
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(m_TimeStamp)
        .arg(m_WaveLength)
        .arg(m_Temp, 0, 'g', 2)
        .arg(m_IntegrationTime, 0, 'g', 6)
        .arg(m_SideSensor, 0, 'g', 6);
}

int ZEL_Camera_Raw_Image::AppendColorImageData(QByteArray& out) const
{
    // Halving leaves out an odd last column or row, which has no complete cell.
    const uint32_t cellsWide = m_Width / 2;
    const uint32_t cellsHigh = m_Height / 2;
    const int at = out.size();
    out.resize(at + static_cast<int>(3 * cellsWide * cellsHigh));
    auto* rgb = reinterpret_cast<uint8_t*>(out.data()) + at;
    const uint16_t* pixels = GetImageData();
    for (uint32_t y = 0; y < cellsHigh; ++y)
    {
        const uint16_t* top = pixels + static_cast<size_t>(2 * y) * m_Width;
        const uint16_t* bottom = top + m_Width;
        for (uint32_t x = 0; x < cellsWide; ++x, rgb += 3)
        {
            rgb[0] = static_cast<uint8_t>((top[2 * x + 1] >> 4) & 0xFF);
            // The greens sit top left and bottom right. Their mean rounds down: 128 and 129 add up
            // to 257, and 257 >> 1 is 128.
            rgb[1] = static_cast<uint8_t>((((top[2 * x] >> 4) + (bottom[2 * x + 1] >> 4)) >> 1) & 0xFF);
            rgb[2] = static_cast<uint8_t>((bottom[2 * x] >> 4) & 0xFF);
        }
    }
    return 1;
}

int ZEL_Camera_Raw_Image::GetOutputColorImageData(QByteArray& out) const
{
    out.clear();
    out.reserve(static_cast<int>(3 * (m_Width / 2) * (m_Height / 2)));
    return AppendColorImageData(out);
}

int ZEL_Camera_Raw_Image::GetOutputFormatColorImage(QByteArray& out) const
{
    out.clear();
    out.reserve(static_cast<int>(8 + 3 * (m_Width / 2) * (m_Height / 2)));
    out.resize(8);
    auto* at = reinterpret_cast<uint8_t*>(out.data());
    // These are sizes in pixels; the triples that follow number half as many each way.
    PutFrameField<uint32_t>(at, m_Height);
    PutFrameField<uint32_t>(at + 4, m_Width);
    return AppendColorImageData(out);
}

int ZEL_Camera_Raw_Image::GetOutputBitmap(QByteArray& out) const
{
    QByteArray rgb;
    GetOutputColorImageData(rgb);
    const int cellsWide = static_cast<int>(m_Width / 2);
    // QImage borrows the bytes of rgb, which must outlive it. The line length is given because
    // QImage would otherwise expect rows padded to four bytes: 5 cells take 15 bytes, not 16.
    const QImage image(reinterpret_cast<const uchar*>(rgb.constData()), cellsWide,
                       static_cast<int>(m_Height / 2), 3 * cellsWide, QImage::Format_RGB888);
    out.clear();
    QBuffer device(&out);
    if (!device.open(QIODevice::WriteOnly) || !image.save(&device, "BMP"))
        return 0;
    return 1;
}
