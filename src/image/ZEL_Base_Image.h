/*
 * Adds one 32-bit value to Image and overrides the functions that clear, size, write and read it,
 * which must therefore change together.
 */
#pragma once

// An image that knows the filter position it was taken through (its
// wavelength value), written after the pixels.

#include "Image.h"

class ZEL_Base_Image : public Image
{
public:
    static constexpr uint32_t CLEARED_WAVELENGTH = 400;

    ZEL_Base_Image() = default;
    ZEL_Base_Image(uint32_t maxWidth, uint32_t maxHeight) : Image(maxWidth, maxHeight) {}
    ZEL_Base_Image(const ZEL_Base_Image& other) = default;
    ZEL_Base_Image& operator=(const ZEL_Base_Image& other);
    using Image::operator=;

    void Clear() override;
    uint32_t GetSizeOfFrameInfo() const override { return FRAME_HEADER_SIZE + 4; }
    // Copies the pixels and the wavelength; fields a subclass adds stay as they were.
    virtual void SetImage(const ZEL_Base_Image& other) { *this = other; }

    // A new image holds 0 here, a cleared one CLEARED_WAVELENGTH.
    uint32_t m_WaveLength = 0;

protected:
    ZEL_Base_Image(uint32_t maxWidth, uint32_t maxHeight, eImageType imageType, eDataType dataType,
                   uint32_t capacity)
        : Image(maxWidth, maxHeight, imageType, dataType, capacity)
    {
    }
    void WriteTrailer(uint8_t* at) const override;
    void ReadTrailer(const uint8_t* at) override;
};
