#pragma once

// Owns the system's one frame grabber and turns a grabbed buffer into a raw
// frame. Lives on FrameAcquisitionTask, but the camera manager calls it on
// its own thread, holding the camera lock; frameLock guards the count of
// frames triggered and not yet taken, and the grabber's reconfiguration.

#include "base/Instrument.h"
#include "base/StatusCodes.h"
#include "base/XObject.h"
#include "drivers/FrameGrabber.h"
#include "image/ZEL_Camera_Raw_Image.h"

#include <QRecursiveMutex>

#include <atomic>

extern QRecursiveMutex frameLock;

class FrameAcquisition : public XObject
{
    Q_OBJECT

public:
    static constexpr uint32_t MAX_FRAMES_IN_QUEUE = 5;

    // The worker; the first call starts FrameAcquisitionTask.
    static FrameAcquisition* Instance();

    // Start-up: connects the camera manager, when there is one, and raises the thread's priority.
    void Init(QObject* cameraManager = nullptr);
    // Throws STATUS_CAMERA_SETUP_ERROR when the grabber cannot take the size.
    // A grabber that a capture fault closed or put out of step is armed and
    // configured afresh.
    void SetBorders(uint16_t width, uint16_t height);
    // Before a trigger: after a capture fault the grabber is configured again
    // at its size, so that the frame to come is caught. Throws as SetBorders.
    void ReArmAfterFault();
    void PrepareForGrab();
    bool CanIGrab();

    int32_t FrameGrabberWidth() const { return m_FrameGrabberWidth; }
    int32_t FrameGrabberHeight() const { return m_FrameGrabberHeight; }

public slots:
    // Grabs the frame triggered last and fills `frame` with the region. A
    // failed grab leaves the frame as it was, is reported by FrameAcquired
    // and throws STATUS_CAMERA_BAD_CAPTURE_ERROR; the next ReArmAfterFault
    // sets the grabber up again. The first good frame after a fault clears
    // the system status STATUS_CAMERA_SETUP_ERROR.
    void AcquireCroppedFrame(int32_t left, int32_t top, int32_t width, int32_t height, CameraRawFrame* frame,
                             eFilterWheel filter, bool flipImage);

signals:
    void FrameAcquired(STATUS_T status, CameraRawFrame* frame);

private:
    friend class FrameAcquisitionTask;
    FrameAcquisition();
    ~FrameAcquisition() override;

    FrameGrabber m_FrameGrabber;
    int32_t m_FrameGrabberWidth = 0;
    int32_t m_FrameGrabberHeight = 0;
    uint32_t m_NumLeftInQueue = 0;
    // Set up once at a size; a capture fault since the last configuration;
    // a fault whose system status the next good frame clears.
    bool m_bConfigured = false;
    bool m_bReArm = false;
    bool m_bFaultSeen = false;

    static std::atomic<FrameAcquisition*> s_Instance;
};

Q_DECLARE_METATYPE(CameraRawFrame*)
Q_DECLARE_METATYPE(eFilterWheel)
