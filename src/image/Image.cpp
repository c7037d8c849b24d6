/*
 * Stores one picture in a byte buffer of fixed capacity and converts it to and from a frame of
 * header, pixels and subclass trailer. Width, height and data type decide how much of the buffer
 * is in use, so most operations set these first and then give the unused pages back to the system.
 * Copying and swapping between images first require equal shapes, which keeps the capacity limits
 * valid for either buffer.
 */
#include "Image.h"

#include "base/ParamManager.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

uint32_t GetImageDataTypeSize(eDataType type)
{
    switch (type)
    {
    case eDataType_uint16_t:
    case eDataType_int16_t:
        return 2;
    case eDataType_uint32_t:
    case eDataType_int32_t:
    case eDataType_float:
        return 4;
    case eDataType_uint64_t:
    case eDataType_int64_t:
    case eDataType_double:
        return 8;
    // Covers the 8-bit types and also unknown values, which SetFromFrame can pass on from a
    // header, so the size is never 0.
    default:
        return 1;
    }
}

namespace
{
size_t PageSize()
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}
} // namespace

void* PixelPages::Map(size_t bytes)
{
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, not with a null pointer.
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    return data;
}

void PixelPages::Unmap(void* data, size_t bytes) noexcept
{
    ::munmap(data, bytes);
}

void PixelPages::Release(void* data, size_t used, size_t size) noexcept
{
    // Smaller buffers come from the heap and may share pages with other data, which the call below
    // would wipe.
    if (size < MAPPED_BYTES || used >= size)
        return;
    // The mapping starts on a page and ends on the page boundary after its last byte.
    const size_t page = PageSize();
    // The start is rounded up so that the page holding the last used byte survives. With 4096-byte
    // pages, 100000 used of 200000 bytes gives 102400 to 200704, which is 24 pages.
    const size_t from = (used + page - 1) / page * page;
    const size_t to = (size + page - 1) / page * page;
    if (from < to)
        ::madvise(static_cast<uint8_t*>(data) + from, to - from, MADV_DONTNEED);
}

namespace
{
// The parameters the default capacity comes from, each cut to 16 bits.
uint32_t MaxCameraParam(const char* name)
{
    // With both factors at most 65535, the default capacity of width times height still fits in 32
    // bits.
    return static_cast<uint32_t>(ParamManager::Instance()->GetInt(QLatin1String(name))) & 0xFFFFu;
}
} // namespace

uint32_t Image::DefaultMaxWidth()
{
    return MaxCameraParam("MAXCAMERAWIDTH");
}

uint32_t Image::DefaultMaxHeight()
{
    return MaxCameraParam("MAXCAMERAHEIGHT");
}

Image::Image() : Image(DefaultMaxWidth(), DefaultMaxHeight()) {}

Image::Image(uint32_t maxWidth, uint32_t maxHeight)
    : Image(maxWidth, maxHeight, eImageTypeRaw, eDataType_uint16_t, maxWidth * maxHeight)
{
}

Image::Image(uint32_t maxWidth, uint32_t maxHeight, eImageType imageType, eDataType dataType,
             uint32_t capacity)
    : m_eImageType(imageType), m_eDataType(dataType), m_MaxCameraWidth(static_cast<int32_t>(maxWidth)),
      m_MaxCameraHeight(static_cast<int32_t>(maxHeight))
{
    // Needs m_eDataType, which the initialiser list has set by now, to turn elements into bytes.
    Allocate(capacity);
}

void Image::Allocate(uint32_t capacity)
{
    m_MaxDataSize = static_cast<int32_t>(capacity);
    // Emptied first so that a growing resize has no old pixels to carry over.
    m_Data.clear();
    m_Data.resize(static_cast<size_t>(capacity) * GetDataTypeSize());
}

Image::Image(const Image& other)
    : m_eImageType(other.m_eImageType), m_eDataType(other.m_eDataType), m_Width(other.m_Width),
      m_Height(other.m_Height), m_Data(other.m_Data.size()), m_FrameSize(other.m_FrameSize),
      m_MaxDataSize(other.m_MaxDataSize), m_MaxCameraWidth(other.m_MaxCameraWidth),
      m_MaxCameraHeight(other.m_MaxCameraHeight)
{
    // The new buffer has the full size but starts uninitialised; copying just the frame leaves the
    // pages past it untouched.
    const size_t used = other.FrameBytes();
    std::copy(other.m_Data.begin(), other.m_Data.begin() + static_cast<std::ptrdiff_t>(used), m_Data.begin());
}

Image& Image::operator=(const Image& other)
{
    if (&other == this)
        return *this;
    // Must come before any change, so that a refused image leaves this one as it was.
    CheckSameShape(other);
    CopyHeader(other);
    // Only the pixels the frame holds: a copy of the whole capacity would make
    // every page of it resident (a double image's is eight times its frame).
    const size_t used = FrameBytes();
    std::copy(other.m_Data.begin(), other.m_Data.begin() + static_cast<std::ptrdiff_t>(used), m_Data.begin());
    ReleasePixelsPastFrame();
    return *this;
}

size_t Image::FrameBytes() const
{
    // Multiplied in 64 bits, as 70000 x 70000 would wrap in 32. The result is capped because width
    // and height are public and can exceed the buffer.
    const uint64_t bytes = static_cast<uint64_t>(m_Width) * m_Height * GetDataTypeSize();
    return static_cast<size_t>(std::min<uint64_t>(bytes, m_Data.size()));
}

void Image::ReleasePixelsPastFrame() noexcept
{
    PixelPages::Release(m_Data.data(), FrameBytes(), m_Data.size());
}

void Image::CheckSameShape(const Image& other) const
{
    // Compares element sizes, not types, so a uint16 image accepts an int16 one of the same
    // capacity.
    if (other.GetDataTypeSize() != GetDataTypeSize() || other.m_MaxDataSize != m_MaxDataSize ||
        other.m_Data.size() != m_Data.size())
        throw STATUS_BAD_CAMERA_FRAME;
}

void Image::CopyHeader(const Image& other)
{
    m_Height = other.m_Height;
    m_eDataType = other.m_eDataType;
    m_Width = other.m_Width;
    m_eImageType = other.m_eImageType;
}

void Image::TakePixels(Image& other)
{
    if (&other == this)
        return;
    CheckSameShape(other);
    CopyHeader(other);
    m_Data.swap(other.m_Data);
    // Both buffers now sit under a different frame size, so each image trims its own. The other
    // keeps its header, although the pixels beneath it have changed.
    ReleasePixelsPastFrame();
    other.ReleasePixelsPastFrame();
}

void Image::ExchangePixels(PixelBuffer& buffer)
{
    // The buffer's size is the limit that FrameBytes and SetFromFrame rely on, so it must not
    // change here.
    if (buffer.size() != m_Data.size())
        throw STATUS_BAD_CAMERA_FRAME;
    m_Data.swap(buffer);
}

void Image::Clear()
{
    m_Width = 0;
    m_Height = 0;
    // The virtual call includes a subclass's trailer, so this is the size of a frame without
    // pixels.
    m_FrameSize = GetSizeOfFrameInfo();
}

uint32_t Image::GetSizeOfFrame() const
{
    // An override of GetSizeOfFrameInfo has to count header and trailer together. A plain 640 x
    // 480 image of uint16 gives 20 + 614400 = 614420.
    return GetSizeOfFrameInfo() + m_Width * m_Height * GetDataTypeSize();
}

uint32_t Image::GetFrame(QByteArray& out) const
{
    const uint32_t size = GetSizeOfFrame();
    const size_t pixels = static_cast<size_t>(m_Width) * m_Height * GetDataTypeSize();
    out.resize(static_cast<int>(size));
    auto* at = reinterpret_cast<uint8_t*>(out.data());
    PutFrameField<uint32_t>(at, size);
    PutFrameField<int32_t>(at + 4, m_eImageType);
    PutFrameField<int32_t>(at + 8, m_eDataType);
    PutFrameField<uint32_t>(at + 12, m_Height);
    PutFrameField<uint32_t>(at + 16, m_Width);
    // The pixels are stored as the frame holds them: one block.
    if (pixels > 0)
        std::memcpy(at + FRAME_HEADER_SIZE, m_Data.data(), pixels);
    // The subclass may write GetSizeOfFrameInfo() minus 20 bytes here; out was sized for exactly
    // that.
    WriteTrailer(at + FRAME_HEADER_SIZE + pixels);
    return static_cast<uint32_t>(out.size());
}

const uint8_t* Image::SetFromFrame(const uint8_t* p, uint32_t len)
{
    const uint32_t info = GetSizeOfFrameInfo();
    // Ensures the header can be read. In the signed comparison a length of 2^31 or more turns
    // negative and is refused as well.
    if (static_cast<int32_t>(info) > static_cast<int32_t>(len))
        return p;
    const uint32_t frameSize = GetFrameField<uint32_t>(p);
    const auto imageType = static_cast<eImageType>(GetFrameField<int32_t>(p + 4));
    const auto dataType = static_cast<eDataType>(GetFrameField<int32_t>(p + 8));
    const uint32_t height = GetFrameField<uint32_t>(p + 12);
    const uint32_t width = GetFrameField<uint32_t>(p + 16);
    // In 64 bits, so that no header can wrap its way past the checks.
    const uint64_t elements = static_cast<uint64_t>(height) * width;
    const uint64_t pixelBytes = elements * GetImageDataTypeSize(dataType);
    // All checks precede the first change, so a refused frame alters nothing. The byte check is
    // needed besides the element check because the frame brings its own data type: a buffer for
    // 1000 uint16 elements has 2000 bytes and cannot take 1000 floats. The max() keeps a negative
    // capacity from turning into a huge limit.
    if (elements > static_cast<uint64_t>(std::max(m_MaxDataSize, 0)) || len != frameSize ||
        static_cast<uint64_t>(len) != info + pixelBytes || pixelBytes > m_Data.size())
        return p;
    if (pixelBytes > 0)
        std::memcpy(m_Data.data(), p + FRAME_HEADER_SIZE, static_cast<size_t>(pixelBytes));
    m_eImageType = imageType;
    m_eDataType = dataType;
    m_Height = height;
    m_Width = width;
    m_FrameSize = frameSize;
    ReleasePixelsPastFrame();
    // Read last, so a subclass already sees the new size and types.
    ReadTrailer(p + FRAME_HEADER_SIZE + pixelBytes);
    return p + len;
}

const uint8_t* Image::SetFromFrame(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    return SetFromFrame(p, static_cast<uint32_t>(bytes.size()));
}

void Image::ResetMaxCameraSize(uint32_t w, uint32_t h)
{
    const uint64_t capacity = static_cast<uint64_t>(w) * h;
    // Measured in uint16 elements, the type set below, whatever the current type is. The limit is
    // the buffer itself, so a capacity reduced earlier can be raised again up to that size.
    if (capacity * GetImageDataTypeSize(eDataType_uint16_t) > m_Data.size())
        throw STATUS_BAD_CMD_ARG;
    m_eImageType = eImageTypeRaw;
    m_eDataType = eDataType_uint16_t;
    m_Width = 0;
    m_Height = 0;
    m_MaxDataSize = static_cast<int32_t>(capacity);
    m_MaxCameraWidth = static_cast<int32_t>(w);
    m_MaxCameraHeight = static_cast<int32_t>(h);
    // The frame is now 0 x 0, so a mapped buffer gives back all its pages.
    ReleasePixelsPastFrame();
}

int Image::GetFrameImageData(QByteArray& out) const
{
    if (m_Width == 0 || m_Height == 0)
        return 0;
    const size_t pixels = static_cast<size_t>(m_Width) * m_Height * GetDataTypeSize();
    // The 8 bytes hold height and width, without the types and total size of a full frame.
    out.resize(static_cast<int>(8 + pixels));
    auto* at = reinterpret_cast<uint8_t*>(out.data());
    PutFrameField<uint32_t>(at, m_Height);
    PutFrameField<uint32_t>(at + 4, m_Width);
    std::memcpy(at + 8, m_Data.data(), pixels);
    return 1;
}

uint32_t Image::GetFrameImageDataSize() const
{
    // An empty image still gives 8 here, while GetFrameImageData writes nothing for it.
    return 8 + m_Width * m_Height * GetDataTypeSize();
}

void Image::SetData(uint32_t index, const void* element)
{
    const uint32_t size = GetDataTypeSize();
    // The index counts elements: with a 4-byte type, index 10 fills bytes 40 to 43. The element
    // must point to that many readable bytes but needs no alignment.
    std::memcpy(m_Data.data() + static_cast<size_t>(index) * size, element, size);
}
