/*
 * Copies, clears and stores the wavelength alongside what Image handles, as a trailer of the four
 * bytes that GetSizeOfFrameInfo adds to the header.
 */
#include "ZEL_Base_Image.h"

ZEL_Base_Image& ZEL_Base_Image::operator=(const ZEL_Base_Image& other)
{
    Image::operator=(other);
    m_WaveLength = other.m_WaveLength;
    return *this;
}

void ZEL_Base_Image::Clear()
{
    Image::Clear();
    m_WaveLength = CLEARED_WAVELENGTH;
}

void ZEL_Base_Image::WriteTrailer(uint8_t* at) const
{
    PutFrameField<uint32_t>(at, m_WaveLength);
}

void ZEL_Base_Image::ReadTrailer(const uint8_t* at)
{
    m_WaveLength = GetFrameField<uint32_t>(at);
}
