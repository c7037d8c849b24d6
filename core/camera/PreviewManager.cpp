#include "PreviewManager.h"

#include "CameraManager.h"

#include "core/ParamManager.h"
#include "core/Singleton.h"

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
    CameraManager* camera = CameraManager::Instance();
    OnViewingWindowChanged(camera->GetViewingWindow());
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

void PreviewManager::OnPauseStreaming()
{
    QMutexLocker lock(&m_Lock);
    m_bWasStreaming = IsStreaming();
}

void PreviewManager::OnResumeStreaming() {}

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
