#include "ApertureManager.h"

#include "CameraManager.h"
#include "PreviewManager.h"

#include "base/Debug.h"
#include "base/OperatorTask.h"
#include "base/Singleton.h"

#include <QMutexLocker>

#include <mutex>

namespace
{
LazySingleton<ApertureManager> s_ApertureManager;

// The preview centre of the geometry apertures are built against now.
QPoint PreviewCentre()
{
    const QRect borders = Aperture::GetGeometry().m_PreviewBorders;
    return QPoint(borders.width() / 2, borders.height() / 2);
}

std::mutex g_ClearerLock;
std::function<void()> g_CubeImagesClearer;
} // namespace

ApertureManager* ApertureManager::Instance()
{
    return s_ApertureManager.Get([] { return new ApertureManager(); });
}

ApertureManager* ApertureManager::Existing()
{
    return s_ApertureManager.Existing();
}

void ApertureManager::SetCubeImagesClearer(std::function<void()> clear)
{
    std::lock_guard<std::mutex> lock(g_ClearerLock);
    g_CubeImagesClearer = std::move(clear);
}

void ApertureManager::RefreshGeometry()
{
    CameraManager* camera = CameraManager::Instance();
    ApertureGeometry g;
    g.m_PreviewBorders = PreviewManager::Instance()->GetPreviewBorders();
    g.m_GrayViewingWindow = camera->GetBorders(eCameraROI_GrayscaleViewingWindow);
    uint16_t rawWidth = 0, rawHeight = 0;
    camera->GetCurrentRawImageSize(&rawWidth, &rawHeight);
    g.m_RawWidth = rawWidth;
    g.m_GrayWidth = camera->GetGrayWidth();
    g.m_PixelsPer_mm = camera->GetPixelsPer_mm();
    Aperture::SetGeometry(g);
}

bool ApertureManager::IsApertureLocked()
{
    const OperatorTask* runner = OperatorTask::Existing();
    if (runner == nullptr)
        return false;
    // Every flag counts: the lowest running operation may be another one.
    for (int id = OP_MEAS; id <= OP_MEAS_RECALCULATE; ++id)
        if (runner->IsOperationInProgress(static_cast<OperationId>(id)))
            return true;
    return false;
}

ApertureManager::ApertureManager()
{
    RefreshGeometry();
    m_Aperture = Aperture();
    m_BuiltCentre = PreviewCentre();
    // Queued, also from this thread: the camera emits under its own lock,
    // and a rebuild reads the camera again.
    CameraManager* camera = CameraManager::Instance();
    connect(camera, &CameraManager::CameraBordersChanged, this, &ApertureManager::OnUpdateAperture,
            Qt::QueuedConnection);
    // The preview follows the viewing window, and the aperture's camera
    // pixels follow the preview.
    connect(camera, &CameraManager::ViewingWindowChanged, this, &ApertureManager::OnUpdateAperture,
            Qt::QueuedConnection);
    // Noted at once, so that a read before the queued rebuild does not take the old geometry.
    connect(camera, &CameraManager::CameraBordersChanged, this, &ApertureManager::OnGeometryChanged,
            Qt::DirectConnection);
    connect(camera, &CameraManager::ViewingWindowChanged, this, &ApertureManager::OnGeometryChanged,
            Qt::DirectConnection);
    DebugLog(QStringLiteral("ApertureManager Init Complete"), this, false, INFO_INT);
}

const Aperture* ApertureManager::GetAperture()
{
    UpdateApertureIfDirty();
    return &m_Aperture;
}

ApertureInfo ApertureManager::GetApertureInfo()
{
    UpdateApertureIfDirty();
    QMutexLocker lock(&m_Lock);
    return m_Aperture.GetApertureInfo();
}

Aperture ApertureManager::GetApertureSnapshot()
{
    // Taken before the geometry is read: a change after it is noted again.
    const bool moved = m_bGeometryChanged.exchange(false);
    RefreshGeometry();
    bool notify = false;
    QMutexLocker lock(&m_Lock);
    try
    {
        if (m_ApertureIsDirtyFlag && !IsApertureLocked())
            notify = ApplyQueued();
        else if (moved)
            Rebuild();
    }
    catch (STATUS_T)
    {
        // An operation began meanwhile: its aperture is the current one.
    }
    const Aperture snapshot(m_Aperture);
    lock.unlock();
    if (notify)
        Notify();
    return snapshot;
}

void ApertureManager::QueueApertureUpdate(double diameter, QPoint centre)
{
    QMutexLocker lock(&m_Lock);
    m_QueuedApertureInfo.m_Diameter = diameter;
    m_QueuedApertureInfo.m_Coord = centre;
    m_QueuedApertureInfo.m_ApertureType = diameter == 12.0 ? eAperture12 : eApertureCustomCircle;
    m_ApertureIsDirtyFlag = true;
}

void ApertureManager::QueueApertureUpdate(QRect rect)
{
    QMutexLocker lock(&m_Lock);
    m_QueuedApertureInfo.m_Rect = rect;
    m_QueuedApertureInfo.m_ApertureType = eApertureRect;
    m_ApertureIsDirtyFlag = true;
}

void ApertureManager::SetAperture(Aperture aperture)
{
    {
        QMutexLocker lock(&m_Lock);
        Install(aperture);
    }
    Notify();
}

void ApertureManager::UpdateApertureIfDirty()
{
    {
        QMutexLocker lock(&m_Lock);
        if (!m_ApertureIsDirtyFlag && !m_bGeometryChanged)
            return;
    }
    const bool moved = m_bGeometryChanged.exchange(false);
    RefreshGeometry();
    bool notify = false;
    {
        QMutexLocker lock(&m_Lock);
        if (m_ApertureIsDirtyFlag)
            notify = ApplyQueued();
        else if (moved && !IsApertureLocked())
            Rebuild();
        else if (moved)
            m_bGeometryChanged = true; // for the rebuild at the operation's end
    }
    if (notify)
        Notify();
}

bool ApertureManager::IsUpdateQueued() const
{
    QMutexLocker lock(&m_Lock);
    return m_ApertureIsDirtyFlag;
}

bool ApertureManager::IsRebuildPending() const
{
    QMutexLocker lock(&m_Lock);
    return m_RebuildPending;
}

void ApertureManager::Install(const Aperture& aperture)
{
    if (IsApertureLocked())
        throw STATUS_OP_IN_PROGRESS;
    m_Aperture = aperture;
    m_BuiltCentre = PreviewCentre();
}

void ApertureManager::Rebuild()
{
    // A plate at the preview's centre stays there when the window changes
    // size (before the camera is set up the frame is 2 x 2 pixels).
    const eAperture kind = m_Aperture.GetApertureType();
    const bool plate = kind == eAperture12 || kind == eAperture6 || kind == eAperture2;
    if (plate && m_Aperture.GetCoordinates() == m_BuiltCentre)
        m_Aperture = Aperture(kind);
    else
        m_Aperture.Update();
    m_BuiltCentre = PreviewCentre();
}

bool ApertureManager::ApplyQueued()
{
    try
    {
        Install(Aperture(m_QueuedApertureInfo));
    }
    catch (STATUS_T status)
    {
        // Refused while locked: kept for the first read after the operation.
        if (status == STATUS_OP_IN_PROGRESS)
            throw;
        // Anything else fails the same way at every read until the host
        // queues again; the current aperture stays, built for this geometry.
        m_ApertureIsDirtyFlag = false;
        Error(QStringLiteral("Queued aperture update dropped"), status, this);
        try
        {
            Rebuild();
        }
        catch (STATUS_T)
        {
        }
        return false;
    }
    m_ApertureIsDirtyFlag = false;
    return true;
}

void ApertureManager::Notify()
{
    std::function<void()> clear;
    {
        std::lock_guard<std::mutex> lock(g_ClearerLock);
        clear = g_CubeImagesClearer;
    }
    if (clear)
        clear();
    emit ApertureUpdated();
}

void ApertureManager::OnGeometryChanged()
{
    // A change during an operation waits for its end, as the queued rebuild does.
    if (!IsApertureLocked())
        m_bGeometryChanged = true;
}

void ApertureManager::OnUpdateAperture()
{
    RefreshGeometry();
    bool notify = false;
    {
        QMutexLocker lock(&m_Lock);
        try
        {
            if (IsApertureLocked())
                throw STATUS_OP_IN_PROGRESS;
            m_RebuildPending = false;
            if (m_ApertureIsDirtyFlag)
                notify = ApplyQueued();
            else
                Rebuild();
        }
        catch (STATUS_T status)
        {
            if (status != STATUS_OP_IN_PROGRESS)
            {
                Error(QStringLiteral("Aperture not rebuilt for the new geometry"), status, this);
            }
            else
            {
                // Nothing waits here: the end of the operation runs the rebuild.
                m_RebuildPending = true;
                connect(OperatorTask::Existing(), &OperatorTask::SignalOpComplete, this,
                        &ApertureManager::OnOperationComplete, Qt::UniqueConnection);
                // Should the operation have ended before the connection, no
                // signal would come: look once more, on the next turn of the loop.
                if (!IsApertureLocked())
                    QMetaObject::invokeMethod(this, "OnUpdateAperture", Qt::QueuedConnection);
            }
        }
    }
    if (notify)
        Notify();
}

void ApertureManager::OnOperationComplete(OperationId, STATUS_T)
{
    bool pending;
    {
        QMutexLocker lock(&m_Lock);
        pending = m_RebuildPending;
    }
    if (pending)
        OnUpdateAperture();
}
