/*
 * Presents the inherited byte buffer as floats and keeps two work lists, emptied by Clear and left
 * out of the stored frame.
 */
#pragma once

// A high-dynamic-range frame: single-precision pixels, with scratch lists.

#include "ZEL_Raw_Image.h"

#include <QList>

class ZEL_HDR_Image : public ZEL_Raw_Image
{
public:
    ZEL_HDR_Image() : ZEL_HDR_Image(DefaultMaxWidth(), DefaultMaxHeight()) {}

    void Clear() override
    {
        ZEL_Raw_Image::Clear();
        m_Scratch.clear();
        m_FloatScratch.clear();
    }

    float* GetImageData() { return reinterpret_cast<float*>(m_Data.data()); }
    const float* GetImageData() const { return reinterpret_cast<const float*>(m_Data.data()); }
    void SetImageData(uint32_t index, float value) { GetImageData()[index] = value; }

    QList<uint16_t> m_Scratch;
    QList<float> m_FloatScratch;

private:
    // Four bytes for each pixel at half resolution: 100 x 80 gives 4 x 40 x 50 = 8000.
    ZEL_HDR_Image(uint32_t w, uint32_t h)
        : ZEL_Raw_Image(w, h, eImageTypeRaw, eDataType_float, 4 * (h / 2) * (w / 2))
    {
    }
};
