// The aperture manager and the preview window in process on the simulated
// camera: the window's placement and fit into the raw frame, queued
// descriptions applied at the next read, rebuilds on a change of the camera's
// borders with and without a queue, a mask following the preview, and the
// aperture locked while a measurement-class operation is flagged.

#include "camera/ApertureManager.h"
#include "base/ErrorLog.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "base/StartUp.h"
#include "camera/CameraManager.h"
#include "camera/PreviewManager.h"
#include "drivers/CameraFixture.h"
#include "support/StatusOf.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <thread>

namespace
{
std::atomic<bool> g_Release{false};
std::atomic<int> g_Clears{0};

void BlockingExec(uint32_t)
{
    while (!g_Release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void QuickExec(uint32_t) {}

// The default viewing window, grayscale pixels.
const QRect DEFAULT_VIEWING_WINDOW(63, 22, 200, 200);

class ApertureManagerTest : public CameraFixture
{
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        StartUp::RegisterMetaTypes();
        ASSERT_GE(Camera()->ReInitialize(), 0);
        ParamManager::Instance()->SetInt(QStringLiteral("PREVIEWWINDOWDIMENSIONS"), 328);
        Camera()->ConfigureRawImageBorders(0, 0, 2608, 1952, 4);
        Camera()->SetViewingWindow(DEFAULT_VIEWING_WINDOW);
        Settle();
        // The last test's aperture and queue go.
        Manager()->UpdateApertureIfDirty();
        Manager()->SetAperture(Aperture());
        ApertureManager::SetCubeImagesClearer([] { ++g_Clears; });
        g_Clears = 0;
        g_Release = false;
    }
    void TearDown() override
    {
        g_Release = true;
        WaitFor([] { return !ApertureManager::IsApertureLocked(); });
        ApertureManager::SetCubeImagesClearer(nullptr);
        CameraFixture::TearDown();
    }

    static CameraManager* Camera() { return CameraManager::Instance(); }
    static ApertureManager* Manager() { return ApertureManager::Instance(); }
    static QRect Preview() { return PreviewManager::Instance()->GetPreviewBorders(); }
    // The queued rebuilds reach the manager on this thread.
    static void Settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    static uint16_t RawWidth()
    {
        uint16_t w = 0, h = 0;
        Camera()->GetCurrentRawImageSize(&w, &h);
        return w;
    }
    // The camera Bayer index of preview grayscale pixel (x, y)'s green-1
    // pixel, from the preview's place in the raw frame.
    static int32_t BayerIndexOf(int32_t x, int32_t y)
    {
        const QRect p = Preview();
        return (2 * y + p.top()) * RawWidth() + 2 * x + p.left();
    }
    // The 12 mm circle (radius 69 grayscale pixels about (82, 82)) starts
    // with the single pixel (82, 13); the 6 mm one (radius 34.5) at (77, 48).
    static int32_t First12mmPixel() { return BayerIndexOf(82, 13); }
    static int32_t First6mmPixel() { return BayerIndexOf(77, 48); }

    static void StartLockingOperations()
    {
        // The camera calibration runs, the black calibration waits behind it:
        // the lowest flag is not one that locks the aperture.
        OperatorTask::SetExecutor(OP_CAMERA_CALIBRATE, BlockingExec);
        OperatorTask::SetExecutor(OP_CAL_BLACK, QuickExec);
        OperatorTask* runner = OperatorTask::Instance();
        runner->OpStart(OP_CAMERA_CALIBRATE, 0);
        runner->OpStart(OP_CAL_BLACK, 0);
        ASSERT_EQ(runner->GetCurrentOperationInProgress(), OP_CAMERA_CALIBRATE);
        ASSERT_TRUE(ApertureManager::IsApertureLocked());
    }
    static void EndOperations()
    {
        g_Release = true;
        ASSERT_TRUE(WaitFor([] { return !ApertureManager::IsApertureLocked(); }));
        Settle();
    }
};
} // namespace

TEST_F(ApertureManagerTest, ThePreviewWindowIsASquareAboutTheViewingWindowFittedIntoTheRawFrame)
{
    struct Case
    {
        QRect viewingWindow;
        int32_t size;
        QRect preview;
    } cases[] = {
        // The viewing window's centre (162, 121) in raw pixels, less half the side.
        {DEFAULT_VIEWING_WINDOW, 328, QRect(160, 78, 328, 328)},
        // An odd side would put the origin inside a Bayer cell.
        {DEFAULT_VIEWING_WINDOW, 327, QRect(160, 78, 327, 327)},
        {DEFAULT_VIEWING_WINDOW, 101, QRect(274, 192, 101, 101)},
        // Near the frame's corners the window is moved inside the 652 x 488 frame.
        {QRect(0, 0, 50, 50), 328, QRect(0, 0, 328, 328)},
        {QRect(300, 200, 26, 40), 328, QRect(324, 160, 328, 328)},
        // Larger than the frame: as large as the frame allows, still square.
        {DEFAULT_VIEWING_WINDOW, 1000, QRect(0, 0, 488, 488)},
    };
    for (const Case& c : cases)
    {
        ParamManager::Instance()->SetInt(QStringLiteral("PREVIEWWINDOWDIMENSIONS"), c.size);
        Camera()->SetViewingWindow(c.viewingWindow);
        EXPECT_EQ(Preview(), c.preview) << c.size << " " << c.viewingWindow.x() << "," << c.viewingWindow.y();
        EXPECT_EQ(PreviewManager::Instance()->GetPreviewImageCenterpoint(),
                  QPoint(c.preview.width() / 2, c.preview.height() / 2));
    }
    EXPECT_DOUBLE_EQ(PreviewManager::Instance()->GetPixelsPer_mm(), 23.0);
    EXPECT_FALSE(PreviewManager::Instance()->IsStreaming());
}

TEST_F(ApertureManagerTest, AQueuedDescriptionIsAppliedAtTheNextReadOnlyAndSignalledOnce)
{
    QSignalSpy updated(Manager(), &ApertureManager::ApertureUpdated);
    // Nothing queued: a read changes nothing and says nothing.
    EXPECT_EQ(Manager()->GetAperture()->GetApertureType(), eAperture12);
    EXPECT_EQ(Manager()->GetAperture()->GetROI_Bayer().size(), 59796);
    EXPECT_EQ(Manager()->GetAperture()->GetROI_Bayer().first(), First12mmPixel());
    EXPECT_EQ(updated.count(), 0);

    // A rectangle queued after a circle: the rectangle counts.
    Manager()->QueueApertureUpdate(6.0, QPoint(164, 164));
    Manager()->QueueApertureUpdate(QRect(QPoint(150, 150), QPoint(179, 179)));
    EXPECT_TRUE(Manager()->IsUpdateQueued());
    EXPECT_EQ(updated.count(), 0);
    const ApertureInfo info = Manager()->GetApertureInfo();
    EXPECT_EQ(info.m_ApertureType, eApertureRect);
    EXPECT_EQ(info.m_Diameter, 12.0);
    EXPECT_EQ(Manager()->GetAperture()->GetROI_Grayscale().size(), 15 * 15);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(g_Clears.load(), 1);

    Manager()->QueueApertureUpdate(6.0, QPoint(164, 164));
    const Aperture snapshot = Manager()->GetApertureSnapshot();
    EXPECT_EQ(snapshot.GetApertureType(), eApertureCustomCircle);
    EXPECT_EQ(snapshot.GetROI_Bayer().size(), 14980);
    EXPECT_EQ(snapshot.GetROI_Bayer().first(), First6mmPixel());
    EXPECT_EQ(updated.count(), 2);
}

TEST_F(ApertureManagerTest, ABorderChangeRebuildsForTheNewFrameAndAppliesAQueueWithOneSignal)
{
    QSignalSpy updated(Manager(), &ApertureManager::ApertureUpdated);
    // Nothing queued: rebuilt in place, without a signal, for a frame twice as wide.
    Camera()->ConfigureRawImageBorders(0, 0, 2608, 1952, 2);
    Settle();
    ASSERT_EQ(RawWidth(), 1304);
    EXPECT_EQ(Manager()->GetAperture()->GetApertureType(), eAperture12);
    EXPECT_EQ(Manager()->GetAperture()->GetROI_Bayer().size(), 59796);
    EXPECT_EQ(Manager()->GetAperture()->GetROI_Bayer().first(), First12mmPixel());
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(g_Clears.load(), 0);

    // Queued: the description is built for the new frame, signalled once.
    Manager()->QueueApertureUpdate(6.0, QPoint(164, 164));
    Camera()->ConfigureRawImageBorders(0, 0, 2608, 1952, 4);
    Settle();
    EXPECT_FALSE(Manager()->IsUpdateQueued());
    EXPECT_EQ(updated.count(), 1);
    const Aperture* aperture = Manager()->GetAperture();
    EXPECT_EQ(aperture->GetApertureType(), eApertureCustomCircle);
    EXPECT_EQ(aperture->GetROI_Bayer().first(), First6mmPixel());
    EXPECT_EQ(updated.count(), 1);
}

TEST_F(ApertureManagerTest, AShrunkFrameDropsAQueuedCentreItNoLongerHoldsWithAnError)
{
    QSignalSpy updated(Manager(), &ApertureManager::ApertureUpdated);
    Manager()->QueueApertureUpdate(2.0, QPoint(300, 300));
    const int errors = ErrorLog::Instance()->Count();
    // 800 sensor pixels binned by 4: a 200 x 200 frame, the preview shrunk to it.
    Camera()->ConfigureRawImageBorders(0, 0, 800, 800, 4);
    Settle();
    EXPECT_EQ(Preview(), QRect(0, 0, 200, 200));
    EXPECT_FALSE(Manager()->IsUpdateQueued());
    EXPECT_EQ(ErrorLog::Instance()->Count(), errors + 1);
    EXPECT_EQ(updated.count(), 0);
    // The current plate is kept, rebuilt about the small window's centre:
    // the 12 mm circle about (50, 50) cut by the 100 x 100 grayscale window
    // starts at its top row with the pixels of |dx| <= sqrt(69^2 - 50^2).
    const Aperture* aperture = Manager()->GetAperture();
    EXPECT_EQ(aperture->GetApertureType(), eAperture12);
    EXPECT_EQ(aperture->GetCoordinates(), QPoint(100, 100));
    EXPECT_EQ(aperture->GetROI_Bayer().first(), BayerIndexOf(50 - 47, 0));
}

TEST_F(ApertureManagerTest, AMaskKeepsItsPlaceInThePreviewWhenTheWindowMoves)
{
    const Aperture circle(2.0, QPoint(100, 120));
    ASSERT_EQ(circle.GetROI_Bayer().size(), 1684);
    Manager()->SetAperture(Aperture(circle.GetROI_BayerMask()));
    // The viewing window 10 grayscale pixels right and down: the preview 20 raw pixels.
    Camera()->SetViewingWindow(DEFAULT_VIEWING_WINDOW.translated(10, 10));
    Settle();
    ASSERT_EQ(Preview(), QRect(180, 98, 328, 328));
    const Aperture* aperture = Manager()->GetAperture();
    EXPECT_EQ(aperture->GetApertureType(), eApertureMask);
    EXPECT_EQ(aperture->GetROI_Bayer().size(), 1684);
    // The circle about grayscale (50, 60), radius 11.5, starts at (47, 49).
    EXPECT_EQ(aperture->GetROI_Bayer().first(), BayerIndexOf(47, 49));
}

TEST_F(ApertureManagerTest, WhileAnyLockingOperationIsFlaggedNothingChangesAndTheRebuildWaitsForItsEnd)
{
    QSignalSpy updated(Manager(), &ApertureManager::ApertureUpdated);
    StartLockingOperations();
    EXPECT_EQ(StatusOf([] { Manager()->SetAperture(Aperture(6.0)); }), STATUS_OP_IN_PROGRESS);
    Manager()->QueueApertureUpdate(6.0, QPoint(164, 164));
    EXPECT_EQ(StatusOf([] { Manager()->UpdateApertureIfDirty(); }), STATUS_OP_IN_PROGRESS);
    EXPECT_TRUE(Manager()->IsUpdateQueued());
    // The measurement's snapshot is the locked aperture.
    EXPECT_EQ(Manager()->GetApertureSnapshot().GetApertureType(), eAperture12);

    // A border change during the operation is only marked.
    Camera()->ConfigureRawImageBorders(0, 0, 2608, 1952, 2);
    Settle();
    EXPECT_TRUE(Manager()->IsRebuildPending());
    EXPECT_EQ(Manager()->GetApertureSnapshot().GetROI_Bayer().first(), (26 + 78) * 652 + 164 + 160);
    EXPECT_EQ(updated.count(), 0);

    // The operation's end runs it, the queued description with it.
    EndOperations();
    EXPECT_FALSE(Manager()->IsRebuildPending());
    EXPECT_FALSE(Manager()->IsUpdateQueued());
    EXPECT_EQ(updated.count(), 1);
    const Aperture snapshot = Manager()->GetApertureSnapshot();
    EXPECT_EQ(snapshot.GetApertureType(), eApertureCustomCircle);
    EXPECT_EQ(snapshot.GetROI_Bayer().first(), First6mmPixel());
}

TEST_F(ApertureManagerTest, AGeometryChangedJustBeforeAnOperationIsInItsSnapshot)
{
    // The queued rebuild has not run when the operation begins and takes its snapshot.
    Camera()->ConfigureRawImageBorders(0, 0, 2608, 1952, 2);
    StartLockingOperations();
    ASSERT_EQ(RawWidth(), 1304);
    const Aperture snapshot = Manager()->GetApertureSnapshot();
    EXPECT_EQ(snapshot.GetROI_Bayer().size(), 59796);
    EXPECT_EQ(snapshot.GetROI_Bayer().first(), First12mmPixel());
    EndOperations();
    EXPECT_EQ(Manager()->GetAperture()->GetROI_Bayer().first(), First12mmPixel());
}

TEST_F(ApertureManagerTest, AnUpdateRefusedDuringAnOperationIsAppliedAtTheFirstReadAfterIt)
{
    StartLockingOperations();
    Manager()->QueueApertureUpdate(4.0, QPoint(164, 164));
    EXPECT_EQ(StatusOf([] { Manager()->GetApertureInfo(); }), STATUS_OP_IN_PROGRESS);
    EndOperations();
    EXPECT_TRUE(Manager()->IsUpdateQueued());
    EXPECT_EQ(Manager()->GetApertureInfo().m_Diameter, 4.0);
    EXPECT_FALSE(Manager()->IsUpdateQueued());
}
