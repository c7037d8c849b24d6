/*
 * Keeps the acquisition record in step with the pixels and wavelength. Assignment and TakeImage
 * share CopyRecord, and Clear uses ClearRecord, so a new field has to be added to both helpers and
 * to both trailer functions.
 */
#include "ZEL_Raw_Image.h"

ZEL_Raw_Image& ZEL_Raw_Image::operator=(const ZEL_Raw_Image& other)
{
    ZEL_Base_Image::operator=(other);
    CopyRecord(other);
    return *this;
}

void ZEL_Raw_Image::TakeImage(ZEL_Raw_Image& other)
{
    TakePixels(other);
    // Copied by hand because ZEL_Base_Image::operator=, which would carry it, copies the pixels as
    // well.
    m_WaveLength = other.m_WaveLength;
    CopyRecord(other);
}

void ZEL_Raw_Image::CopyRecord(const ZEL_Raw_Image& other)
{
    m_IntegrationTime = other.m_IntegrationTime;
    m_Temp = other.m_Temp;
    m_TimeStamp = other.m_TimeStamp;
    m_SideSensor = other.m_SideSensor;
    m_ProcessMaskTracker = other.m_ProcessMaskTracker;
    m_LampState = other.m_LampState;
}

void ZEL_Raw_Image::ClearRecord()
{
    m_IntegrationTime = 0.0;
    m_Temp = 0.0;
    m_TimeStamp = 0;
    m_SideSensor = 0.0;
    m_ProcessMaskTracker = 0;
    m_LampState = 0;
}

void ZEL_Raw_Image::Clear()
{
    ZEL_Base_Image::Clear();
    ClearRecord();
}

void ZEL_Raw_Image::WriteTrailer(uint8_t* at) const
{
    // The base class fills bytes 0 to 3 with the wavelength, so the record starts at 4. Its last
    // field ends at 44, the amount GetSizeOfFrameInfo adds; ReadTrailer mirrors these offsets.
    ZEL_Base_Image::WriteTrailer(at);
    PutFrameField<double>(at + 4, m_IntegrationTime);
    PutFrameField<double>(at + 12, m_Temp);
    PutFrameField<uint64_t>(at + 20, m_TimeStamp);
    PutFrameField<double>(at + 28, m_SideSensor);
    PutFrameField<uint32_t>(at + 36, m_ProcessMaskTracker);
    PutFrameField<uint32_t>(at + 40, m_LampState);
}

void ZEL_Raw_Image::ReadTrailer(const uint8_t* at)
{
    ZEL_Base_Image::ReadTrailer(at);
    m_IntegrationTime = GetFrameField<double>(at + 4);
    m_Temp = GetFrameField<double>(at + 12);
    m_TimeStamp = GetFrameField<uint64_t>(at + 20);
    m_SideSensor = GetFrameField<double>(at + 28);
    m_ProcessMaskTracker = GetFrameField<uint32_t>(at + 36);
    m_LampState = GetFrameField<uint32_t>(at + 40);
}
