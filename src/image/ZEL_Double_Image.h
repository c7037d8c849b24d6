/*
 * Presents the inherited byte buffer as doubles, keeping the full acquisition record of
 * ZEL_Raw_Image.
 */
#pragma once

// The calculation pipeline's frame: double-precision pixels.

#include "ZEL_Raw_Image.h"

class ZEL_Double_Image : public ZEL_Raw_Image
{
public:
    ZEL_Double_Image() : ZEL_Double_Image(DefaultMaxWidth(), DefaultMaxHeight()) {}

    double* GetImageData() { return reinterpret_cast<double*>(m_Data.data()); }
    const double* GetImageData() const { return reinterpret_cast<const double*>(m_Data.data()); }
    void SetImageData(uint32_t index, double value) { GetImageData()[index] = value; }

private:
    // Eight bytes for each pixel at half resolution: 100 x 80 gives 8 x 50 x 40 = 16000.
    ZEL_Double_Image(uint32_t w, uint32_t h)
        : ZEL_Raw_Image(w, h, eImageTypeRaw, eDataType_double, 8 * (w / 2) * (h / 2))
    {
    }
};

typedef ZEL_Double_Image CompChainImage;
