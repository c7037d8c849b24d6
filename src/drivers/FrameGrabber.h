#pragma once

// The sensor's frames through V4L2 capture on "/dev/video0": Y16 at the
// configured size, six memory-mapped buffers of which five wait in the
// driver, one handed out per Grab. Every ioctl runs under a timed mutex of
// 100 ms. Operations answer 0 (or the ioctl's result) or a fixed negative
// code per failure.

#include <linux/videodev2.h>

#include <QMutex>
#include <cstdint>

constexpr uint32_t NO_OF_FRAME_GRABBER_BUFFERS = 6;

class FrameGrabber
{
public:
    // What a grab waits beyond the exposure: the readout and a margin, in
    // microseconds of the instrument's time.
    static constexpr int64_t READOUT_MARGIN_US = 500000;
    // Never shorter than this, in microseconds of the instrument's time.
    static constexpr int64_t MIN_WAIT_US = 1000000;

    FrameGrabber();
    ~FrameGrabber();
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    // Arms the grabber: the next SetBorders configures it. Also after a time-out.
    int Init();
    int SetBorders(uint16_t width, uint16_t height);
    // Queues the next buffer, waits for the oldest to fill and hands it out.
    // The wait ends after the exposure plus READOUT_MARGIN_US: -76, and the
    // grabber closes until the next Init. A failed dequeue answers -388 but
    // still waits for its frame, so that the ring stays in step with the
    // driver's queue; six failed dequeues in a row (spaced by a short
    // back-off) close the grabber as the deadline does.
    int Grab(void** buffer);
    // Closes whatever is left open (also when the driver refuses to stop),
    // arms and configures again: the ring and the driver's queue start anew.
    int ReArm(uint16_t width, uint16_t height);
    // The exposure of the frames to come, for the length of the wait.
    void SetExposureUs(int64_t us) { m_ExposureUs = us < 0 ? 0 : us; }
    int UnInit();
    int CloseDevice();
    bool IsInitialized() const { return m_bInitialized; }
    int Configure(uint16_t width, uint16_t height);

private:
    int OpenDevice(const char* name);
    int InitDevice(uint16_t width, uint16_t height);
    int InitMmap();
    int InitStreaming();
    int xioctl(int fd, unsigned long request, void* arg);
    // Unmaps and closes what a failed configuration left open.
    void Release();

    int32_t m_VideoHandle = -1;
    v4l2_buffer m_V4L2_BufStruct;
    uint32_t m_BufferIndexDequeue = 0;
    uint32_t m_BufferIndexEnqueue = 0;
    QMutex m_Mutex;
    bool m_bInitialized = false;
    int64_t m_ExposureUs = 0;
};
