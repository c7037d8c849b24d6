#pragma once

// A raw camera frame: 12-bit Bayer values in 16-bit pixels, filled from a
// grabbed buffer by SetRawImage.

#include "ZEL_Raw_Image.h"

#include "base/Instrument.h"

#include <QByteArray>
#include <QString>

class ZEL_Camera_Raw_Image : public ZEL_Raw_Image
{
public:
    ZEL_Camera_Raw_Image() = default;
    ZEL_Camera_Raw_Image(uint32_t maxWidth, uint32_t maxHeight) : ZEL_Raw_Image(maxWidth, maxHeight) {}

    uint16_t* GetImageData() { return reinterpret_cast<uint16_t*>(m_Data.data()); }
    const uint16_t* GetImageData() const { return reinterpret_cast<const uint16_t*>(m_Data.data()); }
    void SetImageData(uint32_t index, uint16_t value) { GetImageData()[index] = value; }

    // Reallocates the buffer for w x h pixels.
    void ResetMaxCameraSize(uint32_t w, uint32_t h) override;

    // Cuts the window (left, top, width, height) out of a grabbed frame of
    // srcWidth x srcHeight pixels, rows reversed with `flip`, each pixel's 12
    // bits brought down from the top of its 16. The window is clipped to the
    // source and to the capacity; a negative left or top counts as 0.
    void SetRawImage(const uint16_t* src, int16_t srcWidth, int16_t srcHeight, int16_t left, int16_t top,
                     int16_t width, int16_t height, float integrationTime, eFilterWheel filter, bool flip);

    QString PrintFrameData() const;

    // The frame as 8-bit colour: one red, green, blue triple per Bayer cell,
    // cells row by row, each byte the top 8 of the 12 bits (green the mean of
    // the two greens). Each returns 1; the bitmap 0 when it cannot be written.
    int AppendColorImageData(QByteArray& out) const;
    int GetOutputColorImageData(QByteArray& out) const;
    // The COLORIMAGE payload: the frame's height and width, then the triples.
    int GetOutputFormatColorImage(QByteArray& out) const;
    // The triples as a 24-bit Windows bitmap of one pixel per cell.
    int GetOutputBitmap(QByteArray& out) const;
};

typedef ZEL_Camera_Raw_Image CameraRawFrame;
