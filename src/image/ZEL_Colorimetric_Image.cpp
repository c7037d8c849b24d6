/*
 * Carries four integer codes along with Image's pixels: assignment copies them, Clear zeroes them,
 * and the trailer functions store them as consecutive 32-bit values.
 */
#include "ZEL_Colorimetric_Image.h"

ZEL_Colorimetric_Image& ZEL_Colorimetric_Image::operator=(const ZEL_Colorimetric_Image& other)
{
    Image::operator=(other);
    m_colorSpace = other.m_colorSpace;
    m_colorComponent = other.m_colorComponent;
    m_illuminant = other.m_illuminant;
    m_obvserver = other.m_obvserver;
    return *this;
}

void ZEL_Colorimetric_Image::Clear()
{
    Image::Clear();
    m_colorSpace = 0;
    m_colorComponent = 0;
    m_illuminant = 0;
    m_obvserver = 0;
}

void ZEL_Colorimetric_Image::WriteTrailer(uint8_t* at) const
{
    // ReadTrailer must use the same offsets; the last field ends at byte 16, the amount
    // GetSizeOfFrameInfo adds to the header.
    PutFrameField<int32_t>(at, m_colorSpace);
    PutFrameField<int32_t>(at + 4, m_colorComponent);
    PutFrameField<int32_t>(at + 8, m_illuminant);
    PutFrameField<int32_t>(at + 12, m_obvserver);
}

void ZEL_Colorimetric_Image::ReadTrailer(const uint8_t* at)
{
    m_colorSpace = GetFrameField<int32_t>(at);
    m_colorComponent = GetFrameField<int32_t>(at + 4);
    m_illuminant = GetFrameField<int32_t>(at + 8);
    m_obvserver = GetFrameField<int32_t>(at + 12);
}
