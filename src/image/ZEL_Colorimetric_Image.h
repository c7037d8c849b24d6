/*
 * Presents Image's byte buffer as doubles and extends the stored frame by four integer codes. It
 * derives from Image directly, so it has no wavelength, and its size, write and read overrides
 * have to agree on the trailer.
 */
#pragma once

// A plane of colorimetric values (double) with the codes of its colour space,
// component, illuminant and observer, written after the pixels.

#include "Image.h"

class ZEL_Colorimetric_Image : public Image
{
public:
    ZEL_Colorimetric_Image() : ZEL_Colorimetric_Image(DefaultMaxWidth(), DefaultMaxHeight()) {}
    ZEL_Colorimetric_Image(uint32_t w, uint32_t h)
        : Image(w, h, eImageColorimetricData, eDataType_double, w * h)
    {
    }
    ZEL_Colorimetric_Image(const ZEL_Colorimetric_Image& other) = default;
    ZEL_Colorimetric_Image& operator=(const ZEL_Colorimetric_Image& other);
    using Image::operator=;

    void Clear() override;
    // Four codes of 4 bytes each make the 16.
    uint32_t GetSizeOfFrameInfo() const override { return FRAME_HEADER_SIZE + 16; }
    // Goes through the assignment operator, so pixels and codes are copied together.
    virtual void SetImage(const ZEL_Colorimetric_Image& other) { *this = other; }

    double* GetImageData() { return reinterpret_cast<double*>(m_Data.data()); }
    const double* GetImageData() const { return reinterpret_cast<const double*>(m_Data.data()); }
    // The index counts doubles, not bytes, and must lie within the buffer.
    void SetImageData(uint32_t index, double value) { GetImageData()[index] = value; }

    int32_t m_colorSpace = 0;
    int32_t m_colorComponent = 0;
    int32_t m_illuminant = 0;
    int32_t m_obvserver = 0;

protected:
    void WriteTrailer(uint8_t* at) const override;
    void ReadTrailer(const uint8_t* at) override;
};
