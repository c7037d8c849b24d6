/*
 * Holds a fixed number of raw frame slots and as many calculation images, and packs them into byte
 * arrays for output. Frames are added by copy or by buffer exchange at the slot
 * m_NumRawFrameImages points to, and that count also limits which frames can be printed or sent.
 * Clearing sets it back to 0 and keeps the slots for reuse. The managed outputs are the plain ones
 * with a frame count in front.
 */
#include "ZEL_Wavelength_Packet.h"

#include "ImageHelper.h"

#include "base/ParamManager.h"

#include <algorithm>

ZEL_Wavelength_Packet::ZEL_Wavelength_Packet()
    : ZEL_Wavelength_Packet(ParamManager::Instance()->GetInt(QStringLiteral("MAXHDRIMAGES")))
{
}

ZEL_Wavelength_Packet::ZEL_Wavelength_Packet(int32_t maxRawFrameImages)
{
    // At least one slot: the pipeline and the cube files use the first.
    m_MaxRawFrameImages = std::max(maxRawFrameImages, 1);
    const size_t capacity = static_cast<size_t>(m_MaxRawFrameImages);
    m_pCameraImages.reset(new CameraRawFrame[capacity]);
    m_pCompChainImage.reset(new CompChainImage[capacity]);
    // The empty parentheses set the averages to zero; without them the doubles would start
    // undefined.
    m_pMeasWindowAvg.reset(new double[capacity]());
}

void ZEL_Wavelength_Packet::AppendCameraRawFrame(const CameraRawFrame& frame)
{
    // Refuses before anything is written, so a full packet keeps its frames and count.
    if (m_NumRawFrameImages >= m_MaxRawFrameImages)
        throw STATUS_BOOM_BAD_INDEX;
    m_pCameraImages[static_cast<size_t>(m_NumRawFrameImages)].SetImage(frame);
    ++m_NumRawFrameImages;
}

void ZEL_Wavelength_Packet::TakeCameraRawFrame(CameraRawFrame& frame)
{
    if (m_NumRawFrameImages >= m_MaxRawFrameImages)
        throw STATUS_BOOM_BAD_INDEX;
    // The caller's frame gets the slot's earlier buffer in exchange, so no pixels are copied.
    m_pCameraImages[static_cast<size_t>(m_NumRawFrameImages)].TakeImage(frame);
    ++m_NumRawFrameImages;
}

void ZEL_Wavelength_Packet::ClearRawImages()
{
    m_NumRawFrameImages = 0;
    // Goes through every slot, not just the filled ones.
    for (int32_t i = 0; i < m_MaxRawFrameImages; ++i)
        m_pCameraImages[static_cast<size_t>(i)].Clear();
}

void ZEL_Wavelength_Packet::ClearCompChainImages()
{
    for (int32_t i = 0; i < m_MaxRawFrameImages; ++i)
        m_pCompChainImage[static_cast<size_t>(i)].Clear();
}

void ZEL_Wavelength_Packet::Clear()
{
    ClearRawImages();
    ClearCompChainImages();
    m_Refl = 0.0;
    m_FilterWheel = NUM_FILTER_WHEEL_POSITIONS;
}

// Counts empty slots too, in both arrays.
size_t ZEL_Wavelength_Packet::HeldFrameBytes() const
{
    size_t bytes = 0;
    for (int32_t i = 0; i < m_MaxRawFrameImages; ++i)
        bytes += m_pCameraImages[static_cast<size_t>(i)].FrameBytes() +
                 m_pCompChainImage[static_cast<size_t>(i)].FrameBytes();
    return bytes;
}

QString ZEL_Wavelength_Packet::PrintFrameData(int32_t i) const
{
    if (i < 0 || i >= m_NumRawFrameImages)
        throw STATUS_BAD_CMD_ARG;
    return m_pCameraImages[static_cast<size_t>(i)].PrintFrameData();
}

// Position of the highest set bit counted from 1, and 0 for no bits: 5 (binary 101) gives 3.
uint32_t ZEL_Wavelength_Packet::GetMSB(uint32_t m)
{
    uint32_t position = 0;
    for (; m != 0; m >>= 1)
        ++position;
    return position;
}

uint32_t ZEL_Wavelength_Packet::GetNumBitsSet(uint32_t m)
{
    uint32_t count = 0;
    // m & (m - 1) removes the lowest set bit, so there is one round per set bit: 12 becomes 8,
    // then 0, giving 2.
    for (; m != 0; m &= m - 1)
        ++count;
    return count;
}

int32_t ZEL_Wavelength_Packet::GetOutputRawData(int32_t mask, QByteArray& out) const
{
    out.clear();
    const uint32_t held = static_cast<uint32_t>(m_NumRawFrameImages);
    uint32_t selection = static_cast<uint32_t>(mask);
    // -1 selects all held frames: 3 held give (1 << 3) - 1 = 7. From 32 on the mask is written
    // out, because shifting a 32-bit value by 32 is undefined.
    if (mask == -1)
        selection = held >= 32 ? 0xFFFFFFFFu : (1u << held) - 1u;
    // Bit i stands for frame i, so with 3 held a mask of 8 has its highest bit at position 4 and
    // is refused. `out` is already empty by then.
    if (held < GetMSB(selection) || static_cast<uint32_t>(m_MaxRawFrameImages) < GetNumBitsSet(selection))
        throw STATUS_BAD_CMD_ARG;
    // Adds up the sizes first, so that the array is reserved once.
    int32_t size = 0;
    for (uint32_t i = 0; i < held; ++i)
        if (selection & (1u << i))
            size += static_cast<int32_t>(m_pCameraImages[i].GetSizeOfFrame());
    out.reserve(size);
    QByteArray frame;
    int32_t count = 0;
    for (uint32_t i = 0; i < held; ++i)
    {
        if (!(selection & (1u << i)))
            continue;
        m_pCameraImages[i].GetFrame(frame);
        out.append(frame);
        ++count;
    }
    return count;
}

int32_t ZEL_Wavelength_Packet::GetManagedOutputRawData(int32_t mask, QByteArray& out) const
{
    // Collected separately because the count has to go in front; if the mask is refused, `out`
    // keeps its contents.
    QByteArray frames;
    const int32_t count = GetOutputRawData(mask, frames);
    out = ManagedFrameCount(static_cast<uint32_t>(count));
    out.append(frames);
    return count;
}

int32_t ZEL_Wavelength_Packet::GetOutputCompChainData(QByteArray& out) const
{
    // Sends the first slot, which exists even when the configured maximum is 0 or less.
    m_pCompChainImage[0].GetFrame(out);
    return 1;
}

int32_t ZEL_Wavelength_Packet::GetManagedOutputCompChainData(QByteArray& out) const
{
    QByteArray frame;
    GetOutputCompChainData(frame);
    out = ManagedFrameCount(1);
    out.append(frame);
    return 1;
}
