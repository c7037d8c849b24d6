#pragma once

// The frames and results of one filter position: the raw frames taken there,
// the pipeline's double images of them and the position's results.

#include "ZEL_Camera_Raw_Image.h"
#include "ZEL_Double_Image.h"

#include "base/Instrument.h"

#include <QByteArray>
#include <QString>

#include <memory>

class ZEL_Wavelength_Packet
{
public:
    // Capacity "MAXHDRIMAGES".
    ZEL_Wavelength_Packet();
    explicit ZEL_Wavelength_Packet(int32_t maxRawFrameImages);
    ZEL_Wavelength_Packet(const ZEL_Wavelength_Packet&) = delete;
    ZEL_Wavelength_Packet& operator=(const ZEL_Wavelength_Packet&) = delete;

    // Copies the frame into the next slot; a full packet throws
    // STATUS_BOOM_BAD_INDEX, a frame of another capacity than the slots
    // STATUS_BAD_CAMERA_FRAME (the image copy's refusal).
    void AppendCameraRawFrame(const CameraRawFrame& frame);
    // The same, the pixels taken by exchange of buffers (ZEL_Raw_Image::TakeImage).
    void TakeCameraRawFrame(CameraRawFrame& frame);
    void ClearRawImages();
    void ClearCompChainImages();
    // Keeps m_UFCSF, m_pMeasWindowAvg and m_Crud.
    void Clear();
    bool IsWavelengthInUse() const { return m_NumRawFrameImages > 0; }
    // The pixel bytes of the frames its raw and double images hold.
    size_t HeldFrameBytes() const;
    // A frame number not held throws STATUS_BAD_CMD_ARG.
    QString PrintFrameData(int32_t i) const;

    static uint32_t GetMSB(uint32_t m);
    static uint32_t GetNumBitsSet(uint32_t m);

    // The frames whose bits of `mask` are set (-1: every frame held), back to
    // back; returns how many. A bit past the frames held throws STATUS_BAD_CMD_ARG.
    int32_t GetOutputRawData(int32_t mask, QByteArray& out) const;
    // The same with the count in front.
    int32_t GetManagedOutputRawData(int32_t mask, QByteArray& out) const;
    // The frame of the first double image; returns 1.
    int32_t GetOutputCompChainData(QByteArray& out) const;
    int32_t GetManagedOutputCompChainData(QByteArray& out) const;

    std::unique_ptr<CameraRawFrame[]> m_pCameraImages;
    int32_t m_NumRawFrameImages = 0;
    int32_t m_MaxRawFrameImages = 0;
    std::unique_ptr<CompChainImage[]> m_pCompChainImage;
    double m_Refl = 0.0;
    eFilterWheel m_FilterWheel = NUM_FILTER_WHEEL_POSITIONS;
    double m_UFCSF = 0.0;
    std::unique_ptr<double[]> m_pMeasWindowAvg;
    double m_Crud[3] = {0.0, 0.0, 0.0};
};
