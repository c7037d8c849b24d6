#include "CalRawFrame.h"

#include "base/StatusCodes.h"
#include "image/ImageCubeMeasurement.h"

namespace
{
// A packet selects frames by the bits of a 32-bit mask.
constexpr int32_t MAX_SELECTABLE_FRAME = 31;
} // namespace

QByteArray CalRawFramePayload(const ImageCubeMeasurement& cube, int32_t position, int32_t index)
{
    if (position < 0 || position >= ImageCubeMeasurement::NUM_CUBE_POSITIONS)
        throw STATUS_BAD_CMD_ARG;
    QByteArray out;
    if (index < 0)
    {
        cube.GetManagedOutputRawData(position, -1, out);
        return out;
    }
    const auto& unlit = cube.m_LampOffImages[position];
    const int32_t unlitCount = unlit.m_NumRawFrameImages;
    if (index < unlitCount)
    {
        unlit.GetManagedOutputRawData(static_cast<int32_t>(1u << index), out);
        return out;
    }
    const int32_t lit = index - unlitCount;
    // Past the frames held, including past what a mask can name.
    if (lit > MAX_SELECTABLE_FRAME || lit >= cube.m_MeasImages[position].m_NumRawFrameImages)
        throw STATUS_BAD_CMD_ARG;
    cube.m_MeasImages[position].GetManagedOutputRawData(static_cast<int32_t>(1u << lit), out);
    return out;
}
