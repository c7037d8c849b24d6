#pragma once

// A camera-derived image: the wavelength and the acquisition record (exposure,
// temperature, time stamp, side sensor, process mask, lamp state).

#include "ZEL_Base_Image.h"

class ZEL_Raw_Image : public ZEL_Base_Image
{
public:
    ZEL_Raw_Image() = default;
    ZEL_Raw_Image(uint32_t maxWidth, uint32_t maxHeight) : ZEL_Base_Image(maxWidth, maxHeight) {}
    ZEL_Raw_Image(const ZEL_Raw_Image& other) = default;
    ZEL_Raw_Image& operator=(const ZEL_Raw_Image& other);
    using ZEL_Base_Image::operator=;

    void Clear() override;
    uint32_t GetSizeOfFrameInfo() const override { return FRAME_HEADER_SIZE + 44; }
    virtual void SetImage(const ZEL_Raw_Image& other) { *this = other; }
    // As SetImage without the pixel copy: `other` is left with this image's
    // earlier pixel buffer, its record unchanged.
    void TakeImage(ZEL_Raw_Image& other);
    using ZEL_Base_Image::SetImage;

    double m_IntegrationTime = 0.0;
    double m_Temp = 0.0;
    uint64_t m_TimeStamp = 0;
    double m_SideSensor = 0.0;
    uint32_t m_ProcessMaskTracker = 0;
    uint32_t m_LampState = 0;

protected:
    ZEL_Raw_Image(uint32_t maxWidth, uint32_t maxHeight, eImageType imageType, eDataType dataType,
                  uint32_t capacity)
        : ZEL_Base_Image(maxWidth, maxHeight, imageType, dataType, capacity)
    {
    }
    void WriteTrailer(uint8_t* at) const override;
    void ReadTrailer(const uint8_t* at) override;

private:
    void ClearRecord();
    void CopyRecord(const ZEL_Raw_Image& other);
};
