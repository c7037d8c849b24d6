#include "PreviewManager.h"

#include "CameraManager.h"
#include "PreviewStreamingThread.h"

#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "base/Singleton.h"
#include "instrument/AccelerometerManager.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/MotorManager.h"

#include <QMutexLocker>

#include <algorithm>

namespace
{
LazySingleton<PreviewManager> s_PreviewManager;

// An origin that keeps `size` pixels inside `limit`, on an even pixel so the
// window starts on a whole Bayer cell.
int32_t FitOrigin(int32_t origin, int32_t size, int32_t limit)
{
    origin = std::min(origin, limit - size);
    origin = std::max(origin, 0);
    return origin & ~1;
}
} // namespace

PreviewManager* PreviewManager::Instance()
{
    return s_PreviewManager.Get([] { return new PreviewManager(); });
}

PreviewManager* PreviewManager::Existing()
{
    return s_PreviewManager.Existing();
}

PreviewManager::PreviewManager()
{
    // First what can throw: a running thread must not be destroyed with a failed build.
    CameraManager* camera = CameraManager::Instance();
    m_Watchdog.setSingleShot(true);
    m_pStreamer = new PreviewStreamingThread(this);
    m_pStreamer->start(QThread::InheritPriority);
    OnViewingWindowChanged(camera->GetViewingWindow());
    connect(&m_Watchdog, &QTimer::timeout, this, &PreviewManager::OnWatchdogTimeout);
    connect(this, &PreviewManager::StrokeWatchdog, this, &PreviewManager::OnStrokeWatchdog);
    connect(this, &PreviewManager::KillWatchdog, this, &PreviewManager::OnKillWatchdog);
    // Direct: the window is in place before any queued receiver of the same
    // signal (the aperture manager) reads it.
    connect(camera, &CameraManager::ViewingWindowChanged, this, &PreviewManager::OnViewingWindowChanged,
            Qt::DirectConnection);
    Debug(QStringLiteral("Preview Manager Init Complete"), DEBUG_INT);
}

QRect PreviewManager::GetPreviewBorders() const
{
    int32_t left, top, width, height;
    {
        QMutexLocker lock(&m_Lock);
        left = m_PreviewLeft;
        top = m_PreviewTop;
        width = m_PreviewWidth;
        height = m_PreviewHeight;
    }
    // The raw frame can change without the viewing window (bin/skip, raw
    // window), so the fit into it is made at every read.
    uint16_t rawWidth = 0, rawHeight = 0;
    if (CameraManager* camera = CameraManager::Existing())
        camera->GetCurrentRawImageSize(&rawWidth, &rawHeight);
    if (rawWidth > 0 && rawHeight > 0)
    {
        // Still square, and even so that the window holds whole cells.
        const int32_t side = std::min({width, height, rawWidth & ~1, rawHeight & ~1});
        if (side > 0)
            width = height = side;
        left = FitOrigin(left, width, rawWidth);
        top = FitOrigin(top, height, rawHeight);
    }
    return QRect(left, top, width, height);
}

QPoint PreviewManager::GetPreviewImageCenterpoint() const
{
    const QRect borders = GetPreviewBorders();
    return QPoint(borders.width() / 2, borders.height() / 2);
}

double PreviewManager::GetPixelsPer_mm() const
{
    return 2.0 * CameraManager::Instance()->GetPixelsPer_mm();
}

double PreviewManager::GetActualPreviewIntegrationTime() const
{
    CameraManager* camera = CameraManager::Instance();
    return camera->ConvertDesiredIntegrationTimeToActual(camera->GetPreviewExposure());
}

bool PreviewManager::IsStreaming() const
{
    return !m_pStreamer->IsSuspended();
}

void PreviewManager::SetStreaming(bool on)
{
    QMutexLocker lock(&m_StreamLock);
    // Paused by an operation: the stream starts (or stays off) when it ends.
    if (m_PauseDepth > 0)
    {
        m_bWasStreaming = on;
        return;
    }
    Switch(on);
}

void PreviewManager::Switch(bool on)
{
    if (on)
    {
        if (!IsStreaming())
        {
            IlluminatorManager::Instance()->SetIlluminatorsForPreview(true);
            m_pStreamer->OnResume();
        }
        emit StrokeWatchdog();
        return;
    }
    if (IsStreaming())
    {
        m_pStreamer->OnSuspend();
        IlluminatorManager::Instance()->SetIlluminatorsForPreview(false);
    }
    emit KillWatchdog();
}

void PreviewManager::OnPauseStreaming()
{
    QMutexLocker lock(&m_StreamLock);
    if (m_PauseDepth++ > 0)
        return;
    m_bWasStreaming = IsStreaming();
    Switch(false);
}

void PreviewManager::OnResumeStreaming()
{
    QMutexLocker lock(&m_StreamLock);
    // A resume without its pause (a hook installed meanwhile) changes nothing.
    if (m_PauseDepth == 0 || --m_PauseDepth > 0)
        return;
    if (m_bWasStreaming)
        Switch(true);
}

void PreviewManager::OnWatchdogTimeout()
{
    SetStreaming(false);
}

void PreviewManager::OnStrokeWatchdog()
{
    m_Watchdog.start(1000 * ParamManager::Instance()->GetInt(QStringLiteral("PREVIEWWATCHDOGTIMEOUT")));
}

void PreviewManager::OnKillWatchdog()
{
    m_Watchdog.stop();
}

void PreviewManager::GrabPreviewFrame(CameraRawFrame* frame)
{
    const OperatorTask* runner = OperatorTask::Existing();
    if (runner != nullptr && runner->GetOperationInProgress())
        throw STATUS_OP_IN_PROGRESS;
    if (AccelerometerManager::Instance()->GetAndResetShake())
    {
        Debug(QStringLiteral("GrabPreviewFrame, shake happened, going home"), INFO_INT);
        MotorManager::Instance()->Home();
    }
    if (IsStreaming())
    {
        // The host's request keeps the stream alive.
        emit StrokeWatchdog();
        // Right after the start there is no streamed frame yet: take one now.
        if (m_pStreamer->GetLatestStreamedFrame(frame))
            return;
        m_pStreamer->GrabLatestCameraPreviewFrameFromCamera(frame);
        return;
    }
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    lamps->SetIlluminatorsForPreview(true);
    double intensities[NUM_ILLUMINATORS][2];
    for (int lamp = 0; lamp < NUM_ILLUMINATORS; ++lamp)
    {
        intensities[lamp][0] = lamps->GetIntensity(static_cast<eIlluminator>(lamp), eIllum_Channel_White);
        intensities[lamp][1] = lamps->GetIntensity(static_cast<eIlluminator>(lamp), eIllum_Channel_Blue);
    }
    // Lamps off afterwards, thrown or not, unless streaming began meanwhile
    // and needs them as they are.
    auto restore = [&]
    {
        if (!IsStreaming())
        {
            lamps->SetIlluminatorsForPreview(false);
            return;
        }
        for (int lamp = 0; lamp < NUM_ILLUMINATORS; ++lamp)
        {
            lamps->SetIntensity(static_cast<eIlluminator>(lamp), eIllum_Channel_White, intensities[lamp][0]);
            lamps->SetIntensity(static_cast<eIlluminator>(lamp), eIllum_Channel_Blue, intensities[lamp][1]);
        }
    };
    try
    {
        m_pStreamer->GrabLatestCameraPreviewFrameFromCamera(frame);
    }
    catch (STATUS_T)
    {
        restore();
        throw;
    }
    restore();
}

void PreviewManager::EndStreaming()
{
    try
    {
        SetStreaming(false);
    }
    catch (STATUS_T)
    {
        // The lamps are switched off once more by the shutdown; the thread still ends.
    }
    m_pStreamer->kill();
}

QThread* PreviewManager::StreamingThread()
{
    PreviewManager* manager = Existing();
    return manager != nullptr ? manager->m_pStreamer : nullptr;
}

void PreviewManager::OnViewingWindowChanged(QRect viewingWindow)
{
    const int32_t size = ParamManager::Instance()->GetInt(QStringLiteral("PREVIEWWINDOWDIMENSIONS"));
    const int32_t cx = (viewingWindow.left() + viewingWindow.right()) / 2;
    const int32_t cy = (viewingWindow.top() + viewingWindow.bottom()) / 2;
    QMutexLocker lock(&m_Lock);
    m_PreviewWidth = m_PreviewHeight = size;
    // Even origins: an odd one would start the window inside a Bayer cell.
    m_PreviewTop = (2 * cy - size / 2) & ~1;
    m_PreviewLeft = (2 * cx - size / 2) & ~1;
}
