#pragma once

// The live preview's grabbing thread: while resumed it takes preview frames
// one after another and keeps the latest; while suspended it sleeps. It has
// no event loop; the preview manager owns it.

#include "image/ZEL_Camera_Raw_Image.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class PreviewManager;

class PreviewStreamingThread : public QThread
{
    Q_OBJECT

public:
    // Suspended until the first OnResume().
    explicit PreviewStreamingThread(PreviewManager* manager);

    // One preview frame straight from the camera (preview gains and
    // exposure, wheel left where it is, rows reversed on the instrument's
    // back), under the preview lock. Throws what the camera throws.
    void GrabLatestCameraPreviewFrameFromCamera(CameraRawFrame* frame);
    // The latest streamed frame; false (frame untouched) when none was
    // taken since the last resume.
    bool GetLatestStreamedFrame(CameraRawFrame* frame);

    bool IsSuspended() const { return m_bToSuspend.load(); }
    // Asks run() to end and wakes it.
    void kill();

public slots:
    void OnSuspend();
    void OnResume();

protected:
    void run() override;

private:
    // The grab, the preview lock held; gives up (false) when `cancel` is set
    // once the camera is ours.
    bool GrabLocked(CameraRawFrame* frame, const std::atomic<bool>* cancel);

    PreviewManager* m_pManager;
    std::atomic<bool> m_bToSuspend{true};
    // With m_WaitLock, so that a resume between the test and the wait is not lost.
    QWaitCondition m_WaitCond;
    QMutex m_WaitLock;
    // The preview lock: a grab into m_Frame and a copy out of it never overlap.
    QMutex m_PreviewLock;
    CameraRawFrame m_Frame;
    bool m_bHaveFrame = false;
    std::atomic<bool> m_bWaitingToDie{false};
};
