// Frame acquisition on its thread, driving the simulated camera: the
// outstanding-frame limit, a cropped frame with its stamps, a dropped frame
// (0x4F, the frame untouched, the counter still taken down) and the grabber
// set up again before the next trigger.

#include "camera/FrameAcquisition.h"
#include "drivers/CameraFixture.h"

#include <QSignalSpy>

class FrameAcquisitionTest : public BinnedCameraFixture
{
protected:
    void SetUp() override
    {
        BinnedCameraFixture::SetUp();
        acquisition = FrameAcquisition::Instance();
        acquisition->Init();
    }
    void Trigger(double t)
    {
        double actual = 0.0;
        ASSERT_GE(camera.AcquireImage(t, &actual), 0);
        acquisition->PrepareForGrab();
    }

    FrameAcquisition* acquisition = nullptr;
};

TEST_F(FrameAcquisitionTest, FiveOutstandingFramesStopTheNextTrigger)
{
    EXPECT_TRUE(acquisition->CanIGrab());
    for (int i = 0; i < 5; ++i)
        acquisition->PrepareForGrab();
    EXPECT_FALSE(acquisition->CanIGrab());
}

TEST_F(FrameAcquisitionTest, ACroppedFrameCarriesItsRegionAndStamps)
{
    acquisition->SetBorders(W, H);
    EXPECT_EQ(acquisition->FrameGrabberWidth(), W);
    LightLamp(1, 1.0);
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        Model().SetNoise(false);
    }
    CameraRawFrame frame(W, H);
    frame.m_IntegrationTime = 0.02;
    frame.m_LampState = 1;
    QSignalSpy acquired(acquisition, &FrameAcquisition::FrameAcquired);
    Trigger(0.02);
    acquisition->AcquireCroppedFrame(100, 50, 40, 30, &frame, eFilterWheel550, true);
    ASSERT_EQ(acquired.count(), 1);
    EXPECT_EQ(acquired.at(0).at(0).value<STATUS_T>(), STATUS_OK);
    EXPECT_TRUE(acquisition->CanIGrab());
    EXPECT_EQ(frame.m_Width, 40u);
    EXPECT_EQ(frame.m_Height, 30u);
    EXPECT_EQ(frame.m_WaveLength, 550u);
    EXPECT_EQ(frame.m_LampState, 1u);
    EXPECT_FLOAT_EQ(static_cast<float>(frame.m_IntegrationTime), 0.02f);
    // Flipped: the first row is the region's bottom row, as the world made it.
    std::lock_guard<std::recursive_mutex> lock(World().Mutex());
    const SimFrameRenderer oracle = Model().Oracle();
    EXPECT_EQ(frame.GetImageData()[0], std::lround(oracle.Expected(100, 50 + 29)));
    EXPECT_EQ(frame.GetImageData()[29 * 40 + 1], std::lround(oracle.Expected(101, 50)));
}

TEST_F(FrameAcquisitionTest, ADroppedFrameThrowsAndKeepsTheFrame)
{
    acquisition->SetBorders(W, H);
    CameraRawFrame frame(W, H);
    frame.m_Width = 3;
    frame.m_TimeStamp = 77;
    frame.m_IntegrationTime = 0.001;
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        ASSERT_TRUE(Model().Apply(QJsonObject{{"drop_frames", 1}}).isEmpty());
    }
    QSignalSpy acquired(acquisition, &FrameAcquisition::FrameAcquired);
    Trigger(0.001);
    try
    {
        acquisition->AcquireCroppedFrame(0, 0, W, H, &frame, eFilterWheelOPEN, false);
        FAIL() << "a frame that never came must not pass";
    }
    catch (STATUS_T status)
    {
        EXPECT_EQ(status, STATUS_CAMERA_BAD_CAPTURE_ERROR);
    }
    ASSERT_EQ(acquired.count(), 1);
    EXPECT_EQ(acquired.at(0).at(0).value<STATUS_T>(), STATUS_CAMERA_BAD_CAPTURE_ERROR);
    EXPECT_EQ(frame.m_Width, 3u);
    EXPECT_EQ(frame.m_TimeStamp, 77u);
    EXPECT_TRUE(acquisition->CanIGrab());

    // The grabber closed itself; set up again before the next pulse, it takes that frame.
    acquisition->ReArmAfterFault();
    Trigger(0.001);
    acquisition->AcquireCroppedFrame(0, 0, W, H, &frame, eFilterWheelOPEN, false);
    EXPECT_EQ(frame.m_Width, static_cast<uint32_t>(W));
    ASSERT_EQ(acquired.count(), 2);
    EXPECT_EQ(acquired.at(1).at(0).value<STATUS_T>(), STATUS_OK);
    // A new size works as well.
    acquisition->SetBorders(W, H);
}
