#pragma once

// Holds the instrument's one current aperture. The host's aperture commands
// queue a circle or a rectangle (built at the next read, against the camera
// and preview geometry of that moment) or set a finished aperture; a change
// of the camera's borders or viewing window rebuilds it. While a measurement,
// calibration or recalculation runs the aperture is locked: it is neither set
// nor rebuilt, and the measurement works on a snapshot of it.

#include "Aperture.h"
#include "ApertureInfo.h"

#include "base/Instrument.h"
#include "base/StatusCodes.h"
#include "base/XObject.h"

#include <QMutex>
#include <QPoint>
#include <QRect>

#include <atomic>
#include <functional>

class ApertureManager : public XObject
{
    Q_OBJECT

public:
    // Built on first use, never destroyed; start-up builds it on the main
    // thread, where the rebuilds then run.
    static ApertureManager* Instance();
    static ApertureManager* Existing();

    // The image-cube handler's clearing of its calculation images, which were
    // cut with the old aperture; the camera layer cannot reach the handler.
    static void SetCubeImagesClearer(std::function<void()> clear);

    // Reads the camera's and the preview's geometry into Aperture's, for an
    // aperture about to be built outside the manager.
    static void RefreshGeometry();

    // True while any of the measurement, calibration and recalculation
    // operations is flagged by the operation runner.
    static bool IsApertureLocked();

    // After applying a queued description: the manager's own aperture. The
    // pointer lives as long as the process; a reader on another thread than
    // the one changing it takes a snapshot instead.
    const Aperture* GetAperture();
    ApertureInfo GetApertureInfo();
    // A copy of the current aperture, a queued description applied first when
    // the aperture is not locked; while it is, the aperture as it stands. A
    // camera geometry changed before the lock, whose queued rebuild has not
    // run yet, is applied first: the operation's frames have that geometry.
    Aperture GetApertureSnapshot();

    // Nothing is computed until the next read.
    void QueueApertureUpdate(double diameter, QPoint centre);
    void QueueApertureUpdate(QRect rect);
    // Throws STATUS_OP_IN_PROGRESS while the aperture is locked. A queued
    // description stays queued and replaces this one at the next read.
    void SetAperture(Aperture aperture);
    // Applies a queued description. While the aperture is locked it throws
    // STATUS_OP_IN_PROGRESS and stays queued; a description that cannot be
    // built (a centre the geometry put outside the window) is dropped with an
    // Error and the current aperture is kept.
    void UpdateApertureIfDirty();

    bool IsUpdateQueued() const;
    // A rebuild asked for while the aperture was locked, run when the operation ends.
    bool IsRebuildPending() const;

signals:
    void ApertureUpdated();

private slots:
    void OnUpdateAperture();
    // On the camera's thread, under its lock: only notes a change made while unlocked.
    void OnGeometryChanged();
    void OnOperationComplete(OperationId id, STATUS_T status);

private:
    ApertureManager();

    // Under m_Lock. ApplyQueued returns whether ApertureUpdated() is due.
    void Install(const Aperture& aperture);
    bool ApplyQueued();
    // The current aperture for the current geometry.
    void Rebuild();
    // Outside m_Lock: the cube's images go, then the signal.
    void Notify();

    mutable QMutex m_Lock;
    Aperture m_Aperture;
    bool m_ApertureIsDirtyFlag = false;
    ApertureInfo m_QueuedApertureInfo;
    bool m_RebuildPending = false;
    // The camera's borders or viewing window changed, while the aperture was
    // not locked, after the last build; its queued rebuild may not have run yet.
    std::atomic<bool> m_bGeometryChanged{false};
    // The preview centre when m_Aperture was last built.
    QPoint m_BuiltCentre;
};
