#pragma once

// A small raw frame (4 x 2) whose pixels and record name it by `tag`, in a
// buffer of the camera's capacity as the cube packets' slots have: a frame
// found again in a packet or a file shows where it came from.

#include "image/ZEL_Camera_Raw_Image.h"

#include <cstdint>

inline CameraRawFrame TaggedFrame(uint32_t waveLength, uint32_t lampState, uint16_t tag)
{
    CameraRawFrame frame;
    frame.m_Width = 4;
    frame.m_Height = 2;
    for (uint32_t i = 0; i < 8; ++i)
        frame.SetImageData(i, static_cast<uint16_t>(tag * 16 + i));
    frame.m_WaveLength = waveLength;
    frame.m_LampState = lampState;
    frame.m_IntegrationTime = tag / 1000.0;
    frame.m_TimeStamp = 1000 + tag;
    return frame;
}
