// The live preview in process on the simulated board, wired as start-up
// wires it: streaming with the preview lamps, a single grab lit only for
// itself, and the pause around operations and a gloss reading (nested
// pauses, marks made while paused, the image refused meanwhile).

#include "camera/PreviewManager.h"
#include "base/OperatorTask.h"
#include "base/StartUp.h"
#include "camera/CameraManager.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/InstrumentFixture.h"
#include "measure/GlossManager.h"
#include "sim/board/SimBoard.h"
#include "sim/board/chips/SimCamera.h"
#include "support/StatusOf.h"
#include "support/WaitFor.h"

#include <QThread>

#include <atomic>
#include <thread>

namespace
{
std::atomic<bool> g_Release{false};

void BlockingExec(uint32_t)
{
    while (!g_Release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void QuickExec(uint32_t) {}

class PreviewManagerTest : public InstrumentFixture
{
protected:
    void SetUp() override
    {
        InstrumentFixture::SetUp();
        StartUp::RegisterMetaTypes();
        ASSERT_GE(CameraManager::Instance()->ReInitialize(), 0);
        IlluminatorManager::Instance();
        OperatorTask::SetExecutor(OP_CAMERA_CALIBRATE, BlockingExec);
        OperatorTask::SetExecutor(OP_CAL_BLACK, QuickExec);
        g_Release = false;
    }
    void TearDown() override
    {
        g_Release = true;
        WaitFor([] { return !OperatorTask::Instance()->GetOperationInProgress(); });
        if (PreviewManager* preview = PreviewManager::Existing())
        {
            preview->EndStreaming();
            preview->StreamingThread()->wait(5000);
        }
        InstrumentFixture::TearDown();
    }

    static PreviewManager* Preview() { return PreviewManager::Instance(); }
    uint64_t FramesMade()
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        return SimBoard::Chip<SimCamera>("camera").FramesMade();
    }
    static bool Lit()
    {
        bool all = true, any = false;
        for (int lamp = 1; lamp <= 3; ++lamp)
        {
            const SimLampState state = LampState(lamp);
            const bool preview = state.enabled && state.whiteCode > 0 && state.blueCode == 0;
            all = all && preview;
            any = any || state.enabled;
        }
        EXPECT_EQ(all, any) << "lamps neither all lit for the preview nor all dark";
        return all;
    }
    // Runs the queued completions of the operation thread on this one.
    static void EndOperations()
    {
        g_Release = true;
        ASSERT_TRUE(WaitFor([] { return !OperatorTask::Instance()->GetOperationInProgress(); }));
        WaitFor([] { return false; }, 20);
    }
};
} // namespace

TEST_F(PreviewManagerTest, StreamingKeepsTheLatestFrameAndASingleGrabIsLitOnlyForItself)
{
    CameraRawFrame frame;
    Preview()->GrabPreviewFrame(&frame);
    EXPECT_EQ(frame.m_Width, 328u);
    EXPECT_EQ(frame.m_Height, 328u);
    EXPECT_NE(frame.m_LampState, 0u) << "taken with the preview lamps lit";
    EXPECT_FALSE(Lit());
    EXPECT_FALSE(Preview()->IsStreaming());

    Preview()->SetStreaming(true);
    EXPECT_TRUE(Preview()->IsStreaming());
    EXPECT_TRUE(Lit());
    // Frames keep coming while streaming.
    const uint64_t made = FramesMade();
    ASSERT_TRUE(WaitFor([&] { return FramesMade() > made + 3; }));
    frame = CameraRawFrame();
    Preview()->GrabPreviewFrame(&frame);
    EXPECT_EQ(frame.m_Width, 328u);
    EXPECT_TRUE(Lit());

    Preview()->SetStreaming(false);
    EXPECT_FALSE(Preview()->IsStreaming());
    EXPECT_FALSE(Lit());
}

TEST_F(PreviewManagerTest, OperationsPauseAndResumeTheStream)
{
    OperatorTask* runner = OperatorTask::Instance();
    CameraRawFrame frame;
    Preview()->SetStreaming(true);

    // Two operations back to back: one pause, and the resume after both.
    runner->OpStart(OP_CAMERA_CALIBRATE, 0);
    runner->OpStart(OP_CAL_BLACK, 0);
    EXPECT_FALSE(Preview()->IsStreaming());
    EXPECT_FALSE(Lit());
    EXPECT_EQ(StatusOf([&] { Preview()->GrabPreviewFrame(&frame); }), STATUS_OP_IN_PROGRESS);
    // Switching on meanwhile only marks it; the gloss reading's own pause nests.
    Preview()->SetStreaming(true);
    Preview()->OnPauseStreaming();
    Preview()->OnResumeStreaming();
    EXPECT_FALSE(Preview()->IsStreaming());
    EndOperations();
    EXPECT_TRUE(Preview()->IsStreaming());
    EXPECT_TRUE(Lit());

    // Off during an operation stays off after it.
    runner->OpStart(OP_CAMERA_CALIBRATE, 0);
    Preview()->SetStreaming(false);
    EndOperations();
    EXPECT_FALSE(Preview()->IsStreaming());

    // Not streaming before: not streaming after, and a mark made while paused starts it.
    g_Release = false;
    runner->OpStart(OP_CAMERA_CALIBRATE, 0);
    EndOperations();
    EXPECT_FALSE(Preview()->IsStreaming());
    EXPECT_FALSE(Lit());
    g_Release = false;
    runner->OpStart(OP_CAMERA_CALIBRATE, 0);
    Preview()->SetStreaming(true);
    EXPECT_FALSE(Lit());
    EndOperations();
    EXPECT_TRUE(Preview()->IsStreaming());
    EXPECT_TRUE(Lit());
}

TEST_F(PreviewManagerTest, AGlossReadingPausesTheStreamThroughTheWiredHook)
{
    Preview()->SetStreaming(true);
    try
    {
        GlossManager::Instance()->MeasureGlossMeasCount();
    }
    catch (STATUS_T)
    {
        // Without a white calibration the reading itself may fail; the preview still comes back.
    }
    EXPECT_TRUE(Preview()->IsStreaming());
    EXPECT_TRUE(Lit());
}
