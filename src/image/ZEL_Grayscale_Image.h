/*
 * Presents the inherited byte buffer as 16-bit pixels and keeps two work lists that Clear empties
 * with the image.
 */
#pragma once

// The half-resolution grey frame (16-bit pixels) with the scratch lists its
// users fill.

#include "ZEL_Raw_Image.h"

#include <QList>

class ZEL_Grayscale_Image : public ZEL_Raw_Image
{
public:
    ZEL_Grayscale_Image() : ZEL_Grayscale_Image(DefaultMaxWidth(), DefaultMaxHeight()) {}

    void Clear() override
    {
        ZEL_Raw_Image::Clear();
        m_Scratch.clear();
        m_FloatScratch.clear();
    }

    uint16_t* GetImageData() { return reinterpret_cast<uint16_t*>(m_Data.data()); }
    const uint16_t* GetImageData() const { return reinterpret_cast<const uint16_t*>(m_Data.data()); }
    // Stores the value's bits.
    void SetImageData(uint32_t index, uint16_t value) { GetImageData()[index] = value; }

    // Neither list is part of the stored frame, and SetImage and TakeImage leave both alone.
    QList<uint16_t> m_Scratch;
    QList<float> m_FloatScratch;

private:
    // Two bytes for each pixel at half resolution: 100 x 80 gives 4000, or 2 x 50 x 40.
    ZEL_Grayscale_Image(uint32_t w, uint32_t h)
        : ZEL_Raw_Image(w, h, eImageTypeRaw, eDataType_int16_t, (w * h) / 2)
    {
    }
};

typedef ZEL_Grayscale_Image GrayscaleImage;
