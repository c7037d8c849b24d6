/*
 * Presents the byte buffer inherited from Image as doubles and marks the frame as calibrated
 * reflectance, with no trailer fields beyond the wavelength.
 */
#pragma once

// A reflectance frame: double-precision pixels and the wavelength.

#include "ZEL_Base_Image.h"

class ZEL_Calibrated_Reflectance_Image : public ZEL_Base_Image
{
public:
    ZEL_Calibrated_Reflectance_Image()
        : ZEL_Calibrated_Reflectance_Image(DefaultMaxWidth(), DefaultMaxHeight())
    {
    }
    ZEL_Calibrated_Reflectance_Image(uint32_t w, uint32_t h)
        : ZEL_Base_Image(w, h, eImageCalibratedReflectance, eDataType_double, w * h)
    {
    }

    double* GetImageData() { return reinterpret_cast<double*>(m_Data.data()); }
    const double* GetImageData() const { return reinterpret_cast<const double*>(m_Data.data()); }
    // The index counts doubles, not bytes, and must lie within the buffer.
    void SetImageData(uint32_t index, double value) { GetImageData()[index] = value; }
};

typedef ZEL_Calibrated_Reflectance_Image CalibrateReflectanceImage;
