// Which raw frames a calibration's RAWFRAME request selects: unlit frames
// first by index, then lit ones, every frame lit first without an index, and
// refusals for indexes past the frames held and positions without a packet.
#include "commands/CalRawFrame.h"

#include "base/ParamManager.h"
#include "base/StatusCodes.h"
#include "image/ImageCubeMeasurement.h"
#include "image/ImageHelper.h"
#include "support/StatusOf.h"
#include "support/TaggedFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A tiny 550 nm frame whose pixels carry its tag.
CameraRawFrame Frame(uint32_t lampState, uint16_t tag)
{
    return TaggedFrame(550, lampState, tag);
}

// The tags of the frames in a managed payload, in order.
std::vector<int> Tags(const QByteArray& payload)
{
    std::vector<int> tags;
    const int32_t n = GetNumberOfFramesInFile(payload);
    for (int32_t i = 0; i < n; ++i)
    {
        CameraRawFrame frame;
        InjectManagedFrameFromFile(payload, static_cast<uint16_t>(i), frame);
        tags.push_back(frame.GetImageData()[0] / 16);
    }
    return tags;
}
} // namespace

TEST(CalRawFrame, IndexesCountUnlitFramesFirst)
{
    // Two lit frames a position.
    ParamManager::Instance()->SetInt(QStringLiteral("MAXHDRIMAGES"), 2);
    ImageCubeMeasurement cube;
    ParamManager::Instance()->SetInt(QStringLiteral("MAXHDRIMAGES"), 1);
    cube.m_LampOffImages[eFilterWheel550].AppendCameraRawFrame(Frame(0, 7));
    cube.m_MeasImages[eFilterWheel550].AppendCameraRawFrame(Frame(1, 1));
    cube.m_MeasImages[eFilterWheel550].AppendCameraRawFrame(Frame(1, 2));

    const struct
    {
        int32_t index;
        std::vector<int> tags;
    } cases[] = {
        {-1, {1, 2, 7}}, {-5, {1, 2, 7}}, {0, {7}}, {1, {1}}, {2, {2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tags(CalRawFramePayload(cube, eFilterWheel550, c.index)), c.tags) << c.index;

    for (int32_t index : {3, 31, 32, 33, 1000})
        EXPECT_EQ(StatusOf([&] { CalRawFramePayload(cube, eFilterWheel550, index); }), STATUS_BAD_CMD_ARG)
            << index;
    for (int32_t position :
         {-1, static_cast<int32_t>(eFilterWheelOPEN), static_cast<int32_t>(eFilterWheelHOME), 40})
        EXPECT_EQ(StatusOf([&] { CalRawFramePayload(cube, position, -1); }), STATUS_BAD_CMD_ARG) << position;
    // The bias position has packets; an empty one answers no frames.
    EXPECT_TRUE(Tags(CalRawFramePayload(cube, eFilterWheelBIAS, -1)).empty());
}

TEST(CalRawFrame, OneLitOneUnlit)
{
    ImageCubeMeasurement cube;
    cube.m_LampOffImages[eFilterWheel550].AppendCameraRawFrame(Frame(0, 5));
    cube.m_MeasImages[eFilterWheel550].AppendCameraRawFrame(Frame(1, 3));
    EXPECT_EQ(Tags(CalRawFramePayload(cube, eFilterWheel550, 0)), std::vector<int>{5});
    EXPECT_EQ(Tags(CalRawFramePayload(cube, eFilterWheel550, 1)), std::vector<int>{3});
    EXPECT_EQ(Tags(CalRawFramePayload(cube, eFilterWheel550, -1)), (std::vector<int>{3, 5}));
    EXPECT_EQ(StatusOf([&] { CalRawFramePayload(cube, eFilterWheel550, 2); }), STATUS_BAD_CMD_ARG);
}
