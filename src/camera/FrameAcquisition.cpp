/*
 * Turns buffers from the one frame grabber into cropped raw frames and counts the frames triggered
 * but not yet taken. ReArmAfterFault and PrepareForGrab belong before a trigger,
 * AcquireCroppedFrame after it; the latter lowers the count and reports the outcome by signal. The
 * count, the configured size and the fault flags are changed under frameLock, because several
 * threads call in. A failed grab only marks the grabber as faulty; the next SetBorders or
 * ReArmAfterFault does the repair.
 */
#include "FrameAcquisition.h"

#include "FrameAcquisitionTask.h"

#include "base/DataManager.h"
#include "base/Debug.h"
#include "base/TaskThread.h"

#include <QMutexLocker>

// Recursive because ReArmAfterFault holds it while calling SetBorders, which locks it again; a
// plain mutex would deadlock there.
QRecursiveMutex frameLock;

std::atomic<FrameAcquisition*> FrameAcquisition::s_Instance{nullptr};

FrameAcquisition* FrameAcquisition::Instance()
{
    return WorkerInstance<FrameAcquisitionTask>(s_Instance);
}

FrameAcquisition::FrameAcquisition()
{
    // Queued connections look up argument types by name, so the registration must come before a
    // signal carrying them crosses threads.
    qRegisterMetaType<CameraRawFrame*>("CameraRawFrame*");
    qRegisterMetaType<eFilterWheel>("eFilterWheel");
    qRegisterMetaType<STATUS_T>("STATUS_T");
    m_FrameGrabber.Init();
    Debug(QStringLiteral("Frame Aquisition Init Complete"), INFO_INT);
}

FrameAcquisition::~FrameAcquisition()
{
    // The callers' last counts were made under the lock: take it once, so
    // that they are all done before the worker goes.
    QMutexLocker lock(&frameLock);
}

void FrameAcquisition::Init(QObject* cameraManager)
{
    if (cameraManager)
    {
        connect(cameraManager,
                SIGNAL(AcquireCroppedFrame(int32_t, int32_t, int32_t, int32_t, CameraRawFrame*, eFilterWheel,
                                           bool)),
                this,
                SLOT(AcquireCroppedFrame(int32_t, int32_t, int32_t, int32_t, CameraRawFrame*, eFilterWheel,
                                         bool)));
        connect(this, SIGNAL(FrameAcquired(STATUS_T, CameraRawFrame*)), cameraManager,
                SLOT(OnFrameAcquired(STATUS_T, CameraRawFrame*)));
    }
    if (QThread* thread = this->thread())
        thread->setPriority(QThread::HighestPriority);
}

void FrameAcquisition::SetBorders(uint16_t width, uint16_t height)
{
    QMutexLocker lock(&frameLock);
    // With a fault pending or the grabber not initialised, it is armed from scratch; otherwise
    // only its borders change.
    const int status = m_bReArm || !m_FrameGrabber.IsInitialized() ? m_FrameGrabber.ReArm(width, height)
                                                                   : m_FrameGrabber.SetBorders(width, height);
    if (status < 0)
    {
        // The stored width and height keep the last accepted size, so a later ReArmAfterFault goes
        // back to that one, not to the size just refused.
        m_bReArm = true;
        m_bFaultSeen = true;
        Fatal(QStringLiteral("Couldn't set frame grabber borders: %1").arg(status), STATUS_CAMERA_SETUP_ERROR,
              this);
        throw STATUS_CAMERA_SETUP_ERROR;
    }
    m_bReArm = false;
    m_bConfigured = true;
    m_FrameGrabberWidth = width;
    m_FrameGrabberHeight = height;
}

void FrameAcquisition::ReArmAfterFault()
{
    QMutexLocker lock(&frameLock);
    if (!m_bConfigured || (!m_bReArm && m_FrameGrabber.IsInitialized()))
        return;
    SetBorders(static_cast<uint16_t>(m_FrameGrabberWidth), static_cast<uint16_t>(m_FrameGrabberHeight));
}

void FrameAcquisition::PrepareForGrab()
{
    QMutexLocker lock(&frameLock);
    ++m_NumLeftInQueue;
}

bool FrameAcquisition::CanIGrab()
{
    QMutexLocker lock(&frameLock);
    // Counts 0 to 4 pass and 5 is refused. Nothing is reserved here: the count rises only in
    // PrepareForGrab.
    return m_NumLeftInQueue < MAX_FRAMES_IN_QUEUE;
}

void FrameAcquisition::AcquireCroppedFrame(int32_t left, int32_t top, int32_t width, int32_t height,
                                           CameraRawFrame* frame, eFilterWheel filter, bool flipImage)
{
    Debug(QStringLiteral("--AcquiringCroppedFrame for filter %1").arg(static_cast<int>(filter)), DEBUG_INT);
    void* buffer = nullptr;
    // The frame's exposure (stored before the trigger) bounds the wait.
    if (frame)
        m_FrameGrabber.SetExposureUs(static_cast<int64_t>(frame->m_IntegrationTime * 1e6));
    // The grab runs without frameLock, so other threads can still count triggers meanwhile. The
    // exposure passed above is in microseconds: an integration time of 0.5 s becomes 500000.
    const int grabbed = m_FrameGrabber.Grab(&buffer);
    Debug(QStringLiteral("--Successfully AcquiredCroppedFrame for filter %1").arg(static_cast<int>(filter)),
          DEBUG_INT);
    STATUS_T status = STATUS_OK;
    if (grabbed < 0 || !buffer)
    {
        Error(QStringLiteral("Issue grabbing image %1").arg(grabbed), STATUS_CAMERA_BAD_CAPTURE_ERROR, this);
        status = STATUS_CAMERA_BAD_CAPTURE_ERROR;
    }
    else if (frame)
    {
        frame->SetRawImage(static_cast<const uint16_t*>(buffer), static_cast<int16_t>(m_FrameGrabberWidth),
                           static_cast<int16_t>(m_FrameGrabberHeight), static_cast<int16_t>(left),
                           static_cast<int16_t>(top), static_cast<int16_t>(width),
                           static_cast<int16_t>(height), static_cast<float>(frame->m_IntegrationTime), filter,
                           flipImage);
    }
    {
        QMutexLocker lock(&frameLock);
        // A failed grab gives its place back too. The test for zero keeps the unsigned count from
        // wrapping to 4294967295, after which CanIGrab would refuse further frames.
        if (m_NumLeftInQueue > 0)
            --m_NumLeftInQueue;
        if (status != STATUS_OK)
        {
            m_bReArm = true;
            m_bFaultSeen = true;
        }
        else if (m_bFaultSeen)
        {
            // Frames come again: the setup fault the system status holds is over.
            m_bFaultSeen = false;
            DataManager::Instance()->ClearSystemStatus(STATUS_CAMERA_SETUP_ERROR);
        }
        emit FrameAcquired(status, frame);
    }
    // A direct caller must not take the old pixels for this frame.
    if (status != STATUS_OK)
        throw status;
}
