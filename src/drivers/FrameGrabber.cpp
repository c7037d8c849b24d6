#include "FrameGrabber.h"

#include "OSCalls.h"

#include "base/SystemClock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
struct MappedBuffer
{
    void* start;
    size_t length;
};
// One table for the process: only one grabber is configured at a time.
std::vector<MappedBuffer> buffers;

constexpr int64_t RETRY_WAIT_US = 50000;
constexpr int REQBUFS_ATTEMPTS = 21;
constexpr int MMAP_EXTRA_ATTEMPTS = 3;
constexpr int STREAMON_ATTEMPTS = 10;
constexpr int IOCTL_LOCK_WAIT_MS = 100;
// Dequeues that fail one after another (other than "no frame yet"): given up
// at the sixth, the tries spaced by a back-off that doubles up to its bound
// (15 ms in all). Counted, not timed, so that a loaded host still rides out
// a few failures.
constexpr int FAILING_DEQUEUE_TRIES = 6;
constexpr int FAILING_DEQUEUE_BACK_OFF_MS = 4;
const char* const DEVICE = "/dev/video0";

void ZeroFormat(v4l2_format* format)
{
    std::memset(format, 0, sizeof(*format));
    format->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
}
} // namespace

FrameGrabber::FrameGrabber()
{
    std::memset(&m_V4L2_BufStruct, 0, sizeof(m_V4L2_BufStruct));
    buffers.clear();
}

FrameGrabber::~FrameGrabber()
{
    UnInit();
}

int FrameGrabber::Init()
{
    m_bInitialized = true;
    return 0;
}

int FrameGrabber::SetBorders(uint16_t width, uint16_t height)
{
    if (!m_bInitialized)
        return -ENOTTY;
    const int status = UnInit();
    if (status < 0)
        return status;
    return Configure(width, height);
}

int FrameGrabber::xioctl(int fd, unsigned long request, void* arg)
{
    if (!m_Mutex.tryLock(IOCTL_LOCK_WAIT_MS))
        return -ESRCH;
    int result;
    do
        result = OSCalls::Ioctl(fd, request, arg);
    while (result == -1 && errno == EINTR);
    // errno is the ioctl's: unlocking leaves it alone.
    const int error = errno;
    m_Mutex.unlock();
    errno = error;
    return result;
}

int FrameGrabber::OpenDevice(const char* name)
{
    struct stat status;
    if (OSCalls::Stat(name, &status) == -1)
        return -ELOOP;
    if (!S_ISCHR(status.st_mode))
        return -ENOSTR;
    m_VideoHandle = OSCalls::Open(name, O_RDWR | O_NONBLOCK);
    if (m_VideoHandle == -1)
        return -ENAMETOOLONG;
    return 0;
}

int FrameGrabber::InitDevice(uint16_t width, uint16_t height)
{
    v4l2_streamparm parm;
    std::memset(&parm, 0, sizeof(parm));
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.capturemode = (static_cast<uint32_t>(width) << 16) | height;
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = 1;
    if (xioctl(m_VideoHandle, VIDIOC_S_PARM, &parm) < 0)
        return -ESOCKTNOSUPPORT;

    int input = 1;
    if (xioctl(m_VideoHandle, VIDIOC_S_INPUT, &input) < 0)
        return -EPROTONOSUPPORT;

    v4l2_capability caps;
    std::memset(&caps, 0, sizeof(caps));
    if (xioctl(m_VideoHandle, VIDIOC_QUERYCAP, &caps) < 0)
        return -ENOPROTOOPT;
    if (!(caps.capabilities & V4L2_CAP_VIDEO_CAPTURE))
        return -EPROTOTYPE;
    if (!(caps.capabilities & V4L2_CAP_STREAMING))
        return -EMSGSIZE;

    v4l2_format format;
    ZeroFormat(&format);
    if (xioctl(m_VideoHandle, VIDIOC_G_FMT, &format) < 0)
        return -ELIBSCN;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_Y16;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = 2u * width;
    format.fmt.pix.sizeimage = 2u * width * height;
    if (xioctl(m_VideoHandle, VIDIOC_S_FMT, &format) < 0)
        return -ELIBMAX;
    ZeroFormat(&format);
    if (xioctl(m_VideoHandle, VIDIOC_G_FMT, &format) < 0)
        return -ELIBEXEC;
    return 0;
}

int FrameGrabber::InitMmap()
{
    v4l2_requestbuffers request;
    int attempt = 0;
    for (;;)
    {
        std::memset(&request, 0, sizeof(request));
        request.count = NO_OF_FRAME_GRABBER_BUFFERS;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_VideoHandle, VIDIOC_REQBUFS, &request) >= 0)
            break;
        if (errno == EINVAL)
            return -4736;
        if (++attempt >= REQBUFS_ATTEMPTS)
            return -8875;
        SystemClock::SleepInstrumentUs(RETRY_WAIT_US);
    }
    if (request.count < NO_OF_FRAME_GRABBER_BUFFERS)
        return -3974;
    try
    {
        buffers.assign(request.count, MappedBuffer{nullptr, 0});
    }
    catch (const std::bad_alloc&)
    {
        return -9847;
    }
    for (uint32_t i = 0; i < NO_OF_FRAME_GRABBER_BUFFERS; ++i)
    {
        v4l2_buffer buffer;
        std::memset(&buffer, 0, sizeof(buffer));
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(m_VideoHandle, VIDIOC_QUERYBUF, &buffer) < 0)
            return -ENONET;
        buffers[i].length = buffer.length;
        void* start = MAP_FAILED;
        for (int tries = 0; tries <= MMAP_EXTRA_ATTEMPTS; ++tries)
        {
            if (tries > 0)
                SystemClock::SleepInstrumentUs(RETRY_WAIT_US);
            start = OSCalls::Mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_VideoHandle,
                                  buffer.m.offset);
            if (start != MAP_FAILED)
                break;
        }
        if (start == MAP_FAILED)
            return -3847;
        buffers[i].start = start;
    }
    return 0;
}

int FrameGrabber::InitStreaming()
{
    m_BufferIndexEnqueue = 0;
    for (uint32_t i = 0; i < NO_OF_FRAME_GRABBER_BUFFERS - 1; ++i)
    {
        m_V4L2_BufStruct.index = m_BufferIndexEnqueue;
        if (xioctl(m_VideoHandle, VIDIOC_QBUF, &m_V4L2_BufStruct) < 0)
            return -ENOMSG;
        ++m_BufferIndexEnqueue;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (int attempt = 0; attempt < STREAMON_ATTEMPTS; ++attempt)
    {
        if (attempt > 0)
            SystemClock::SleepInstrumentUs(RETRY_WAIT_US);
        const int result = xioctl(m_VideoHandle, VIDIOC_STREAMON, &type);
        if (result >= 0)
            return result;
    }
    return -ENOCSI;
}

int FrameGrabber::Configure(uint16_t width, uint16_t height)
{
    std::memset(&m_V4L2_BufStruct, 0, sizeof(m_V4L2_BufStruct));
    m_V4L2_BufStruct.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    m_V4L2_BufStruct.memory = V4L2_MEMORY_MMAP;
    m_BufferIndexDequeue = 0;
    m_BufferIndexEnqueue = 0;
    int status = OpenDevice(DEVICE);
    if (status >= 0)
        status = InitDevice(width, height);
    if (status >= 0)
        status = InitMmap();
    if (status >= 0)
        status = InitStreaming();
    m_bInitialized = status >= 0;
    if (!m_bInitialized)
        Release();
    return status;
}

int FrameGrabber::Grab(void** buffer)
{
    if (!m_bInitialized)
        return -ENOTTY;
    m_V4L2_BufStruct.index = m_BufferIndexEnqueue;
    if (xioctl(m_VideoHandle, VIDIOC_QBUF, &m_V4L2_BufStruct) < 0)
        return -ENOANO;
    m_BufferIndexEnqueue = (m_BufferIndexEnqueue + 1) % NO_OF_FRAME_GRABBER_BUFFERS;
    const uint32_t handOut = m_BufferIndexDequeue;
    m_BufferIndexDequeue = (m_BufferIndexDequeue + 1) % NO_OF_FRAME_GRABBER_BUFFERS;

    // The device wakes poll when the frame is in; no core spins meanwhile.
    // The deadline is the instrument's: a host that renders or hands over a
    // simulated frame slowly makes the wait longer in its own time, not shorter.
    const int64_t deadlineUs =
        SystemClock::InstrumentUs() + std::max(m_ExposureUs + READOUT_MARGIN_US, MIN_WAIT_US);
    // The buffer stays in the driver after a failed dequeue: taking it out
    // still keeps the next Grab's queueing in step.
    bool failed = false;
    // A failing dequeue leaves its frame in, so poll answers at once: the
    // tries are spaced by a back-off, and a device that keeps failing is
    // given up soon, as the deadline would, so that the caller's thread is
    // free again.
    int failures = 0;
    int backOffMs = 0;
    for (;;)
    {
        const int result = xioctl(m_VideoHandle, VIDIOC_DQBUF, &m_V4L2_BufStruct);
        if (result >= 0)
        {
            if (failed)
                return -388;
            *buffer = buffers[handOut].start;
            return result;
        }
        const bool error = result != -1 || errno != EAGAIN;
        failed = failed || error;
        const int64_t leftUs = deadlineUs - SystemClock::InstrumentUs();
        if (leftUs <= 0)
        {
            UnInit();
            return failed ? -388 : -ENOTUNIQ;
        }
        if (!error)
        {
            failures = 0;
            backOffMs = 0;
            // At most the least host time the instrument's time left takes;
            // the deadline is looked at again after it.
            struct pollfd wait = {m_VideoHandle, POLLIN, 0};
            OSCalls::Poll(&wait, 1, SystemClock::HostMs((leftUs + 999) / 1000));
            continue;
        }
        if (++failures >= FAILING_DEQUEUE_TRIES)
        {
            UnInit();
            return -388;
        }
        // On the instrument's clock as the deadline is, so that the tries and
        // not the deadline end a device that keeps failing, however slow the
        // host; and never shorter on the host's own clock, so that a fast
        // simulated clock does not make a failing device spin a core.
        backOffMs = std::min(backOffMs == 0 ? 1 : 2 * backOffMs, FAILING_DEQUEUE_BACK_OFF_MS);
        const std::chrono::microseconds backOff(std::min<int64_t>(backOffMs * 1000, leftUs));
        const auto hostStart = std::chrono::steady_clock::now();
        SystemClock::SleepInstrumentUs(backOff.count());
        const auto hostLeft = backOff - (std::chrono::steady_clock::now() - hostStart);
        if (hostLeft.count() > 0)
            std::this_thread::sleep_for(hostLeft);
    }
}

int FrameGrabber::ReArm(uint16_t width, uint16_t height)
{
    UnInit();
    Release();
    m_bInitialized = false;
    Init();
    return Configure(width, height);
}

int FrameGrabber::UnInit()
{
    if (!m_bInitialized || m_VideoHandle < 0)
        return 0;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(m_VideoHandle, VIDIOC_STREAMOFF, &type) < 0)
        return -577;
    for (uint32_t i = 0; i < NO_OF_FRAME_GRABBER_BUFFERS && i < buffers.size(); ++i)
        if (OSCalls::Munmap(buffers[i].start, buffers[i].length) == -1)
        {
            m_bInitialized = false;
            return -666;
        }
    buffers.clear();
    const int result = CloseDevice();
    m_bInitialized = false;
    m_VideoHandle = -1;
    return result;
}

void FrameGrabber::Release()
{
    for (MappedBuffer& mapped : buffers)
        if (mapped.start)
            OSCalls::Munmap(mapped.start, mapped.length);
    buffers.clear();
    if (m_VideoHandle >= 0)
        CloseDevice();
    m_VideoHandle = -1;
}

int FrameGrabber::CloseDevice()
{
    return OSCalls::Close(m_VideoHandle);
}
