// The frame grabber against the simulated capture device: its own FIFO
// bookkeeping, every configuration failure through the device's knobs, the
// bounded wait and the re-arming after a time-out.

#include "CameraFixture.h"

#include "base/SystemClock.h"
#include "drivers/FrameGrabber.h"

#include <chrono>
#include <set>
#include <time.h>

class FrameGrabberTest : public BinnedCameraFixture
{
protected:
    void Knobs(const QJsonObject& knobs)
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        ASSERT_TRUE(Model().Apply(knobs).isEmpty());
    }
    // One triggered frame, grabbed.
    int TriggerAndGrab(FrameGrabber& grabber, void** buffer)
    {
        double actual = 0.0;
        if (camera.AcquireImage(0.001, &actual) < 0)
            return -1000;
        grabber.SetExposureUs(1000);
        return grabber.Grab(buffer);
    }
};

TEST_F(FrameGrabberTest, BuffersComeBackInTheirRingOrder)
{
    FrameGrabber grabber;
    void* buffer = nullptr;
    EXPECT_EQ(grabber.Grab(&buffer), -ENOTTY);
    EXPECT_EQ(grabber.SetBorders(W, H), -ENOTTY);
    grabber.Init();
    ASSERT_EQ(grabber.SetBorders(W, H), 0);

    std::vector<void*> handedOut;
    for (int i = 0; i < 7; ++i)
    {
        ASSERT_EQ(TriggerAndGrab(grabber, &buffer), 0) << i;
        handedOut.push_back(buffer);
    }
    // Six distinct buffers, then the first again.
    EXPECT_EQ(std::set<void*>(handedOut.begin(), handedOut.begin() + 6).size(), 6u);
    EXPECT_EQ(handedOut[6], handedOut[0]);
    // The handed-out buffer holds the frame: the top-left pixel is a 12-bit value, left-aligned.
    EXPECT_EQ(static_cast<const uint16_t*>(buffer)[0] & 0x000F, 0);
    std::lock_guard<std::recursive_mutex> lock(World().Mutex());
    EXPECT_EQ(Model().FramesMade(), 7u);
    EXPECT_EQ(Model().Capture().StateJson().value("queued").toInt(), 5);
}

TEST_F(FrameGrabberTest, ConfigurationFailuresAnswerTheirCodes)
{
    struct Case
    {
        const char* name;
        QJsonObject knobs;
        bool absent;
        int expected;
    };
    const std::vector<Case> cases = {
        {"no device", {}, true, -ELOOP},
        {"no streaming", QJsonObject{{"capabilities", 0x00000001}}, false, -EMSGSIZE},
        {"no capture", QJsonObject{{"capabilities", 0x04000000}}, false, -EPROTOTYPE},
        {"4 buffers granted", QJsonObject{{"buffers", 4}}, false, -3974},
        {"8 buffers granted", QJsonObject{{"buffers", 8}}, false, 0},
        {"mmap fails 3 times", QJsonObject{{"mmap_failures", 3}}, false, 0},
        {"mmap fails 4 times", QJsonObject{{"mmap_failures", 4}}, false, -3847},
        {"STREAMON fails 9 times", QJsonObject{{"streamon_failures", 9}}, false, 0},
        {"STREAMON fails 10 times", QJsonObject{{"streamon_failures", 10}}, false, -ENOCSI},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Knobs(
            QJsonObject{{"capabilities", 0}, {"buffers", 0}, {"mmap_failures", 0}, {"streamon_failures", 0}});
        Knobs(c.knobs);
        if (c.absent)
            World().SetFault(QStringLiteral("video0"), Absent());
        {
            FrameGrabber grabber;
            grabber.Init();
            EXPECT_EQ(grabber.SetBorders(W, H), c.expected);
            EXPECT_EQ(grabber.IsInitialized(), c.expected == 0);
            void* buffer = nullptr;
            if (c.expected == 0)
                EXPECT_EQ(TriggerAndGrab(grabber, &buffer), 0);
            else
                EXPECT_EQ(grabber.Grab(&buffer), -ENOTTY);
        }
        World().ClearFaults();
        // Nothing is left held: the next grabber gets the device.
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        EXPECT_EQ(Model().Capture().StateJson().value("buffers").toInt(), 0);
    }
}

TEST_F(FrameGrabberTest, ATimeOutClosesUntilTheNextInit)
{
    FrameGrabber grabber;
    grabber.Init();
    ASSERT_EQ(grabber.SetBorders(W, H), 0);
    void* buffer = nullptr;
    grabber.SetExposureUs(1000);
    EXPECT_EQ(grabber.Grab(&buffer), -ENOTUNIQ); // nothing triggered
    EXPECT_FALSE(grabber.IsInitialized());
    EXPECT_EQ(grabber.Grab(&buffer), -ENOTTY);
    EXPECT_EQ(grabber.SetBorders(W, H), -ENOTTY);

    grabber.Init();
    ASSERT_EQ(grabber.SetBorders(W, H), 0);
    EXPECT_EQ(TriggerAndGrab(grabber, &buffer), 0);

    Knobs(QJsonObject{{"dequeue_errors", 1}});
    EXPECT_EQ(TriggerAndGrab(grabber, &buffer), -388);
}

TEST_F(FrameGrabberTest, AFailedDequeueKeepsTheRingInStepAndReArmingStartsAnew)
{
    FrameGrabber grabber;
    grabber.Init();
    ASSERT_EQ(grabber.SetBorders(W, H), 0);
    void* buffer = nullptr;
    // The failing grab still takes its frame out, so the next one queues a buffer the driver gave back.
    Knobs(QJsonObject{{"dequeue_errors", 3}});
    EXPECT_EQ(TriggerAndGrab(grabber, &buffer), -388);
    EXPECT_EQ(TriggerAndGrab(grabber, &buffer), 0);

    // A device failing every call: the grab fails, and so does setting it up again.
    SimFault failing;
    failing.error = EIO;
    World().SetFault(QStringLiteral("video0"), failing);
    EXPECT_EQ(TriggerAndGrab(grabber, &buffer), -ENOANO);
    EXPECT_LT(grabber.ReArm(W, H), 0);
    EXPECT_FALSE(grabber.IsInitialized());
    {
        // Nothing held open while it fails.
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        EXPECT_EQ(Model().Capture().StateJson().value("buffers").toInt(), 0);
    }
    World().ClearFaults();
    ASSERT_EQ(grabber.ReArm(W, H), 0);
    EXPECT_EQ(TriggerAndGrab(grabber, &buffer), 0);
    std::lock_guard<std::recursive_mutex> lock(World().Mutex());
    EXPECT_EQ(Model().Capture().StateJson().value("queued").toInt(), 5);
}

TEST_F(FrameGrabberTest, DequeuesThatKeepFailingAreGivenUpWithoutSpinningAndReArmingRecovers)
{
    FrameGrabber grabber;
    grabber.Init();
    ASSERT_EQ(grabber.SetBorders(W, H), 0);
    void* buffer = nullptr;
    Knobs(QJsonObject{{"dequeue_errors", 1000000000}});
    // The thread's own processor time beside the wall time of the grab: a
    // grab that retried at once would use all of it, for the whole wait.
    timespec cpuBefore{}, cpuAfter{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
    const auto start = std::chrono::steady_clock::now();
    const int64_t instrumentStart = SystemClock::InstrumentUs();
    EXPECT_EQ(TriggerAndGrab(grabber, &buffer), -388);
    const int64_t instrumentUs = SystemClock::InstrumentUs() - instrumentStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
    const double cpu = (cpuAfter.tv_sec - cpuBefore.tv_sec) + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 0.5 * wall) << cpu << " s of " << wall << " s";
    // Given up before the frame's whole wait (the instrument's), closed as after a time-out.
    EXPECT_LT(instrumentUs, FrameGrabber::MIN_WAIT_US);
    EXPECT_FALSE(grabber.IsInitialized());
    EXPECT_EQ(grabber.Grab(&buffer), -ENOTTY);

    Knobs(QJsonObject{{"dequeue_errors", 0}});
    ASSERT_EQ(grabber.ReArm(W, H), 0);
    EXPECT_EQ(TriggerAndGrab(grabber, &buffer), 0);
    std::lock_guard<std::recursive_mutex> lock(World().Mutex());
    EXPECT_EQ(Model().Capture().StateJson().value("queued").toInt(), 5);
}

TEST_F(FrameGrabberTest, TheFailingDequeuesBackOffKeepsItsLengthOnBothClocks)
{
    // The back-offs between six failing tries: 1, 2, 4, 4 and 4 ms.
    constexpr int64_t BACK_OFFS_US = 15000;
    // The default simulated clock, faster than the host's, and one slower.
    for (double scale : {20.0, 0.5})
    {
        SCOPED_TRACE(scale);
        World().SetTimeScale(scale);
        FrameGrabber grabber;
        grabber.Init();
        ASSERT_EQ(grabber.SetBorders(W, H), 0);
        void* buffer = nullptr;
        Knobs(QJsonObject{{"dequeue_errors", 1000000000}});
        const auto start = std::chrono::steady_clock::now();
        const int64_t instrumentStart = SystemClock::InstrumentUs();
        EXPECT_EQ(TriggerAndGrab(grabber, &buffer), -388);
        const int64_t instrumentUs = SystemClock::InstrumentUs() - instrumentStart;
        const auto hostUs =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(instrumentUs, BACK_OFFS_US);
        EXPECT_GE(hostUs.count(), BACK_OFFS_US);
        Knobs(QJsonObject{{"dequeue_errors", 0}});
    }
}

TEST_F(FrameGrabberTest, AStarvedRendererStillFillsTheGrabOnTheInstrumentsTime)
{
    // Each frame takes the renderer 1.5 s of the host's time, longer than
    // the grab's whole wait of the instrument's at any scale but the slowest:
    // the world waits for its renderer, the grab for the world.
    World().SetTimeScale(SimWorld::DEFAULT_TIME_SCALE);
    FrameGrabber grabber;
    grabber.Init();
    ASSERT_EQ(grabber.SetBorders(W, H), 0);
    Knobs(QJsonObject{{"render_delay_ms", 1500}});
    void* buffer = nullptr;
    EXPECT_EQ(TriggerAndGrab(grabber, &buffer), 0);
    std::lock_guard<std::recursive_mutex> lock(World().Mutex());
    const QJsonObject state = Model().StateJson();
    EXPECT_EQ(state.value("frames").toInt(), 1);
    // In at its exposure and readout, not after the renderer's time.
    EXPECT_EQ(state.value("frame_us").toDouble(), state.value("exposure_us").toDouble());
}
