#include "PreviewStreamingThread.h"

#include "CameraManager.h"
#include "PreviewManager.h"

#include "base/Debug.h"
#include "instrument/AccelerometerManager.h"

#include <QMutexLocker>

#include <algorithm>
#include <exception>

namespace
{
constexpr unsigned long FAILED_GRAB_BACK_OFF_MIN_MS = 10;
constexpr unsigned long FAILED_GRAB_BACK_OFF_MAX_MS = 500;
} // namespace

PreviewStreamingThread::PreviewStreamingThread(PreviewManager* manager)
    : QThread(manager), m_pManager(manager)
{
}

void PreviewStreamingThread::OnSuspend()
{
    m_bToSuspend.store(true);
}

void PreviewStreamingThread::OnResume()
{
    QMutexLocker lock(&m_WaitLock);
    if (!m_bToSuspend.load())
        return;
    {
        // A frame from before the pause may show a scene that has since changed.
        QMutexLocker frameLock(&m_PreviewLock);
        m_bHaveFrame = false;
    }
    m_bToSuspend.store(false);
    m_WaitCond.wakeAll();
}

void PreviewStreamingThread::kill()
{
    QMutexLocker lock(&m_WaitLock);
    m_bWaitingToDie.store(true);
    m_WaitCond.wakeAll();
}

bool PreviewStreamingThread::GetLatestStreamedFrame(CameraRawFrame* frame)
{
    QMutexLocker lock(&m_PreviewLock);
    if (!m_bHaveFrame)
        return false;
    // The assignment wants equal capacities; the camera may have grown ours.
    if (frame->GetMaxDataSize() != m_Frame.GetMaxDataSize())
        frame->ResetMaxCameraSize(static_cast<uint32_t>(m_Frame.m_MaxCameraWidth),
                                  static_cast<uint32_t>(m_Frame.m_MaxCameraHeight));
    *frame = m_Frame;
    return true;
}

void PreviewStreamingThread::GrabLatestCameraPreviewFrameFromCamera(CameraRawFrame* frame)
{
    QMutexLocker lock(&m_PreviewLock);
    GrabLocked(frame, nullptr);
}

bool PreviewStreamingThread::GrabLocked(CameraRawFrame* frame, const std::atomic<bool>* cancel)
{
    const QRect window = m_pManager->GetPreviewBorders();
    const bool flip =
        AccelerometerManager::Instance()->GetAccelerometerData().m_Position == eAccelerometerPositionBack;
    CameraManager* camera = CameraManager::Instance();
    // From the gain selection to the end of the grab: no other frame taker
    // can put its own set in between.
    QMutexLocker cameraGuard(&cameraLock);
    if (cancel != nullptr && cancel->load())
        return false;
    camera->PrepareCameraForPreview();
    camera->GetRawCroppedFrame(camera->GetPreviewExposure(), window.left(), window.top(), window.width(),
                               window.height(), frame, eFilterWheelOPEN, flip);
    return true;
}

void PreviewStreamingThread::run()
{
    DebugLog(QStringLiteral("PreviewStreaming Thread is Running: %1")
                 .arg(reinterpret_cast<quintptr>(QThread::currentThreadId())),
             nullptr, false, INFO_INT);
    // After a failed grab: each try sets the grabber up anew, so a camera that
    // keeps failing is tried again after a back-off on the host's clock.
    unsigned long backOffMs = 0;
    for (;;)
    {
        {
            QMutexLocker lock(&m_WaitLock);
            if (m_bWaitingToDie.load())
                break;
            if (m_bToSuspend.load())
            {
                m_WaitCond.wait(&m_WaitLock);
                DebugLog("Waking from my slumber", nullptr, false, DEBUG_INT);
                // Woken to end, or woken while still suspended: look again.
                continue;
            }
            if (backOffMs > 0)
                m_WaitCond.wait(&m_WaitLock, backOffMs);
            if (m_bWaitingToDie.load() || m_bToSuspend.load())
                continue;
        }
        bool failed = false;
        try
        {
            QMutexLocker lock(&m_PreviewLock);
            // A pause that came while this grab waited for the camera skips it.
            if (GrabLocked(&m_Frame, &m_bToSuspend))
                m_bHaveFrame = true;
        }
        catch (STATUS_T)
        {
            // The next grab tries again; the host sees the stream stand still.
            failed = true;
        }
        catch (const std::exception&)
        {
            // Nothing may leave run(): the process would end.
            failed = true;
        }
        backOffMs = failed ? std::min(std::max(2 * backOffMs, FAILED_GRAB_BACK_OFF_MIN_MS),
                                      FAILED_GRAB_BACK_OFF_MAX_MS)
                           : 0;
        QThread::usleep(5);
    }
    DebugLog("Goodbye from streaming thread", nullptr, false, DEBUG_INT);
}
