#pragma once

// The root of the image family: one pixel buffer of fixed capacity, its size
// and types, and the frame format every picture of the system is exchanged
// in (header, pixels, the trailer each subclass adds).

#include "base/StatusCodes.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

enum eImageType : int32_t
{
    eImageTypeRaw = 0,
    eImageCalibratedReflectance = 1,
    eImageColorimetricData = 2,
    NUM_IMAGE_TYPES = 3,
};

enum eDataType : int32_t
{
    eDataType_uint8_t = 0,
    eDataType_uint16_t,
    eDataType_uint32_t,
    eDataType_uint64_t,
    eDataType_int8_t,
    eDataType_int16_t,
    eDataType_int32_t,
    eDataType_int64_t,
    eDataType_float,
    eDataType_double,
    NUM_DATA_TYPES,
};

// The pages of pixel buffers from MAPPED_BYTES on: each such buffer is an
// anonymous mapping of its own, so the whole pages past a smaller frame can be
// given back to the system (they read as zeros when next touched) and a freed
// buffer goes back at once, whatever the heap keeps.
namespace PixelPages
{
constexpr size_t MAPPED_BYTES = 64 * 1024;
// Throws std::bad_alloc when the system has no room.
void* Map(size_t bytes);
void Unmap(void* data, size_t bytes) noexcept;
// Gives back the whole pages of the buffer of `size` bytes at `data` that lie
// past its first `used` bytes; nothing for a buffer below MAPPED_BYTES.
void Release(void* data, size_t used, size_t size) noexcept;
} // namespace PixelPages

// Leaves new elements uninitialised: an image's pixels are undefined until
// filled, so the many images of a cube that a measurement never fills commit
// no memory.
template <typename T> struct PixelAllocator
{
    using value_type = T;
    template <typename U> struct rebind
    {
        using other = PixelAllocator<U>;
    };
    PixelAllocator() = default;
    template <typename U> PixelAllocator(const PixelAllocator<U>&) noexcept {}

    T* allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        if (bytes >= PixelPages::MAPPED_BYTES)
            return static_cast<T*>(PixelPages::Map(bytes));
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        const size_t bytes = n * sizeof(T);
        if (bytes >= PixelPages::MAPPED_BYTES)
            PixelPages::Unmap(p, bytes);
        else
            ::operator delete(p);
    }
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const PixelAllocator&, const PixelAllocator&) { return true; }
    friend bool operator!=(const PixelAllocator&, const PixelAllocator&) { return false; }
};

// Element size of a data type; 1 for anything outside the table.
uint32_t GetImageDataTypeSize(eDataType type);

class Image
{
public:
    static constexpr uint32_t FRAME_HEADER_SIZE = 20;

    // The capacity of a default-made image: "MAXCAMERAWIDTH" x "MAXCAMERAHEIGHT".
    static uint32_t DefaultMaxWidth();
    static uint32_t DefaultMaxHeight();

    Image();
    Image(uint32_t maxWidth, uint32_t maxHeight);
    virtual ~Image() = default;
    // The same capacity; only the pixels of the frame are copied.
    Image(const Image& other);
    // All or nothing: an image of another element size or capacity throws
    // STATUS_BAD_CAMERA_FRAME and keeps everything it held. The pages past
    // the new frame are given back.
    Image& operator=(const Image& other);

    // Keeps the pixels, and the pages they are in, for the next frame.
    virtual void Clear();
    // Gives back the whole pages of the buffer past the frame (width x height
    // elements): for a caller that made the frame smaller by hand. Those
    // pixels are undefined from then on (they read as zeros).
    void ReleasePixelsPastFrame() noexcept;
    // A pixel buffer on its own (its pages committed as it is written): a
    // working buffer that an image takes in exchange for its own.
    using PixelBuffer = std::vector<uint8_t, PixelAllocator<uint8_t>>;
    size_t GetPixelBufferBytes() const { return m_Data.size(); }
    // Exchanges the pixel buffer with `buffer`, which must be of this image's
    // size (else STATUS_BAD_CAMERA_FRAME, nothing exchanged): the image's
    // pixels are the buffer's from then on. The header, the record and the
    // pages each buffer has touched stay as they are; none is given back.
    void ExchangePixels(PixelBuffer& buffer);
    // Replaces `out` with the frame; returns its size.
    uint32_t GetFrame(QByteArray& out) const;
    virtual uint32_t GetSizeOfFrameInfo() const { return FRAME_HEADER_SIZE; }
    uint32_t GetSizeOfFrame() const;
    // Reads one frame of `len` bytes; `p` itself when refused, else the byte
    // after it. The pages past the frame read are given back.
    const uint8_t* SetFromFrame(const uint8_t* p, uint32_t len);
    const uint8_t* SetFromFrame(const QByteArray& bytes);

    // Re-initialises as at construction for a w x h capacity. This buffer is
    // kept, so the capacity may only shrink (growth throws STATUS_BAD_CMD_ARG);
    // its pages are given back.
    virtual void ResetMaxCameraSize(uint32_t w, uint32_t h);

    // The RAWIMAGE payload: height, width, pixels. 0 (and `out` untouched) when empty.
    int GetFrameImageData(QByteArray& out) const;
    uint32_t GetFrameImageDataSize() const;

    void* GetData() { return m_Data.data(); }
    const void* GetData() const { return m_Data.data(); }
    int32_t GetMaxDataSize() const { return m_MaxDataSize; }
    // The bytes of the frame's pixels, at most the buffer's.
    size_t FrameBytes() const;
    uint32_t GetDataTypeSize() const { return GetImageDataTypeSize(m_eDataType); }
    // No capacity check: callers keep index below the capacity.
    void SetData(uint32_t index, const void* element);

    eImageType m_eImageType;
    eDataType m_eDataType;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;

protected:
    Image(uint32_t maxWidth, uint32_t maxHeight, eImageType imageType, eDataType dataType, uint32_t capacity);
    // The subclass's fields after the pixels: write them at `at`, read them from `at`.
    virtual void WriteTrailer(uint8_t* /*at*/) const {}
    virtual void ReadTrailer(const uint8_t* /*at*/) {}
    // Reallocates for `capacity` elements of the current data type.
    void Allocate(uint32_t capacity);
    // As the assignment, but the pixel buffers are exchanged: `other` keeps
    // this image's earlier pixels. Refused as the assignment refuses. Each
    // gives back the pages past its own frame.
    void TakePixels(Image& other);

private:
    void CheckSameShape(const Image& other) const;
    void CopyHeader(const Image& other);

protected:
    PixelBuffer m_Data;

public:
    uint32_t m_FrameSize = 0;
    int32_t m_MaxDataSize = 0;
    int32_t m_MaxCameraWidth = 0;
    int32_t m_MaxCameraHeight = 0;
};

// Little-endian field access of the frame format.
template <typename T> inline void PutFrameField(uint8_t* at, T value)
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "frames are little-endian, as the processor");
    std::memcpy(at, &value, sizeof(T));
}
template <typename T> inline T GetFrameField(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}
