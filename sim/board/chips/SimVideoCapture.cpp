/*
 * Answers the V4L2 calls of a memory-mapped capture device from plain memory. Open files forward
 * ioctl, poll and mmap to one shared device, which tells them apart by their address. A client
 * sets the format, requests buffers and so becomes their owner, queues them and starts the stream;
 * the frame side then takes a buffer with TakeForFrame and returns it through FrameDone, after
 * which a dequeue hands it out. A generation count, raised whenever the buffers or the stream are
 * reset, keeps late frames out of the new set.
 */
#include "SimVideoCapture.h"

#include "sim/board/SimWorld.h"

#include <QJsonArray>

#include <linux/videodev2.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{
// What an empty dequeue costs the caller, as the kernel's round trip would.
constexpr auto EAGAIN_COST = std::chrono::microseconds(3);

// One open of the device. The shared pointer keeps the device alive as long as a file is open, and
// the object's own address is the owner token that the device compares.
class VideoFile : public SimFile
{
public:
    VideoFile(std::shared_ptr<SimVideoCapture> device, int flags)
        : SimFile(flags), m_Device(std::move(device))
    {
    }
    // Closing the file that holds the buffers stops the stream and frees them; for another file
    // Released does nothing.
    ~VideoFile() override { m_Device->Released(this); }

    int Ioctl(unsigned long request, void* argument) override
    {
        return m_Device->Ioctl(this, request, argument);
    }
    short Poll(short events) override { return static_cast<short>(m_Device->Poll(events)); }
    void* Mmap(size_t length, int, int, off_t offset, int* error) override
    {
        return m_Device->Map(length, offset, error);
    }
    void Munmap(void* address, size_t) override { m_Device->Unmap(address); }
    ssize_t Read(void*, size_t, off_t*) override { return -EINVAL; }
    ssize_t Write(const void*, size_t, off_t*) override { return -EINVAL; }

private:
    std::shared_ptr<SimVideoCapture> m_Device;
};
} // namespace

SimVideoCapture::SimVideoCapture(SimWorld& world) : SimNode(QStringLiteral("video0")), m_World(world) {}

// shared_from_this needs the device to be held by a shared_ptr already. Opening takes no
// ownership; that comes with VIDIOC_REQBUFS.
std::shared_ptr<SimFile> SimVideoCapture::Open(int flags, int* /*error*/)
{
    return std::make_shared<VideoFile>(shared_from_this(), flags);
}

int SimVideoCapture::Ioctl(void* owner, unsigned long request, void* argument)
{
    // Every case below reads or writes through the argument, so null is refused once here.
    if (!argument)
        return -EFAULT;
    // An injected fault is taken before the request is decoded, so it can hit any request and
    // leaves the device's state as it was.
    if (const int error = m_World.TakeFault(Device()))
        return -error;
    switch (request)
    {
    case VIDIOC_QUERYCAP:
    {
        auto* caps = static_cast<v4l2_capability*>(argument);
        std::memset(caps, 0, sizeof(*caps));
        std::strncpy(reinterpret_cast<char*>(caps->driver), "mxc_v4l2", sizeof(caps->driver) - 1);
        std::strncpy(reinterpret_cast<char*>(caps->card), "camera interface", sizeof(caps->card) - 1);
        caps->capabilities =
            m_Knobs.capabilities ? m_Knobs.capabilities : V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        // Copied before the DEVICE_CAPS flag is added: that flag belongs in capabilities and tells
        // the caller that device_caps is filled in.
        caps->device_caps = caps->capabilities;
        caps->capabilities |= V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_S_PARM:
    {
        auto* parm = static_cast<v4l2_streamparm*>(argument);
        return parm->type == V4L2_BUF_TYPE_VIDEO_CAPTURE ? 0 : -EINVAL;
    }
    case VIDIOC_S_INPUT:
    {
        const uint32_t input = *static_cast<uint32_t*>(argument);
        if (input > 1)
            return -EINVAL;
        m_Input = input;
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    {
        auto* format = static_cast<v4l2_format*>(argument);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        if (request == VIDIOC_S_FMT)
        {
            // The buffers were sized for the current format, so it stays fixed until they are
            // released with a count of 0 or by closing the owner.
            if (!m_Buffers.empty())
                return -EBUSY;
            const v4l2_pix_format& asked = format->fmt.pix;
            // Clamped to 2..4096 and rounded down to even: 641 becomes 640, 5000 becomes 4096 and
            // 0 becomes 2. Both sizes must be read before the memset below, which wipes the memory
            // that asked refers to.
            m_Width = std::max<uint32_t>(2, std::min<uint32_t>(asked.width, 4096)) & ~1u;
            m_Height = std::max<uint32_t>(2, std::min<uint32_t>(asked.height, 4096)) & ~1u;
        }
        v4l2_pix_format& pix = format->fmt.pix;
        std::memset(&format->fmt, 0, sizeof(format->fmt));
        pix.width = m_Width;
        pix.height = m_Height;
        pix.pixelformat = V4L2_PIX_FMT_Y16;
        pix.field = V4L2_FIELD_NONE;
        pix.bytesperline = 2 * m_Width;
        pix.sizeimage = FrameBytes();
        pix.colorspace = V4L2_COLORSPACE_RAW;
        return 0;
    }
    case VIDIOC_REQBUFS:
        return RequestBuffers(owner, argument);
    case VIDIOC_QUERYBUF:
    {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer->index >= m_Buffers.size())
            return -EINVAL;
        const uint32_t index = buffer->index;
        std::memset(buffer, 0, sizeof(*buffer));
        buffer->index = index;
        buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer->memory = V4L2_MEMORY_MMAP;
        buffer->length = FrameBytes();
        // The offset is the key that Map divides by the same stride. At 640 x 480 a frame is
        // 614400 bytes, exactly 150 pages, so buffer 2 sits at 1228800.
        buffer->m.offset = index * PageAligned(FrameBytes());
        buffer->field = V4L2_FIELD_NONE;
        const Buffer& b = m_Buffers[index];
        // A buffer being filled has left m_Queued but still belongs to the device, so the caller
        // sees it as queued.
        if (b.state == Buffer::eQueued || b.state == Buffer::eFilling)
            buffer->flags |= V4L2_BUF_FLAG_QUEUED;
        if (b.state == Buffer::eDone)
            buffer->flags |= V4L2_BUF_FLAG_DONE;
        return 0;
    }
    case VIDIOC_QBUF:
    {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (owner != m_Owner)
            return -EBUSY;
        // Requiring eDequeued keeps an index from entering the queue twice. Queueing before
        // STREAMON is allowed; the buffers wait in m_Queued.
        if (buffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer->memory != V4L2_MEMORY_MMAP ||
            buffer->index >= m_Buffers.size() || m_Buffers[buffer->index].state != Buffer::eDequeued)
            return -EINVAL;
        m_Buffers[buffer->index].state = Buffer::eQueued;
        m_Queued.push_back(static_cast<int>(buffer->index));
        buffer->flags = V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_MAPPED;
        return 0;
    }
    case VIDIOC_DQBUF:
    {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (owner != m_Owner)
            return -EBUSY;
        if (buffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer->memory != V4L2_MEMORY_MMAP)
            return -EINVAL;
        if (!m_bStreaming)
            return -EINVAL;
        // The injected error leaves m_Done alone, so the finished frame is still there for the
        // next attempt.
        if (m_Knobs.dequeueErrors > 0)
        {
            --m_Knobs.dequeueErrors;
            return -EIO;
        }
        // An empty queue gives EAGAIN whatever flags the file was opened with; this call does not
        // wait for a frame.
        if (m_Done.empty())
        {
            std::this_thread::sleep_for(EAGAIN_COST);
            return -EAGAIN;
        }
        const int index = m_Done.front();
        m_Done.pop_front();
        Buffer& b = m_Buffers[static_cast<size_t>(index)];
        b.state = Buffer::eDequeued;
        std::memset(buffer, 0, sizeof(*buffer));
        buffer->index = static_cast<uint32_t>(index);
        buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer->memory = V4L2_MEMORY_MMAP;
        buffer->bytesused = FrameBytes();
        buffer->length = FrameBytes();
        buffer->field = V4L2_FIELD_NONE;
        buffer->flags = V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        buffer->sequence = b.sequence;
        // Simulated microseconds split into seconds and the rest: 12345678 becomes 12 s and 345678
        // us.
        buffer->timestamp.tv_sec = static_cast<time_t>(b.doneSimUs / 1000000);
        buffer->timestamp.tv_usec = static_cast<suseconds_t>(b.doneSimUs % 1000000);
        buffer->m.offset = static_cast<uint32_t>(index) * PageAligned(FrameBytes());
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
    {
        if (*static_cast<int*>(argument) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        if (owner != m_Owner)
            return -EBUSY;
        // STREAMOFF also succeeds when nothing is streaming, and then still takes back the buffers
        // queued so far.
        if (request == VIDIOC_STREAMOFF)
        {
            StopStreaming();
            return 0;
        }
        if (m_Buffers.empty())
            return -EINVAL;
        if (m_Knobs.streamOnFailures > 0)
        {
            --m_Knobs.streamOnFailures;
            return -EIO;
        }
        // Set before the hook runs, so the hook finds the device streaming and may take a buffer.
        m_bStreaming = true;
        if (m_StreamOn)
            m_StreamOn();
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

// Replaces the whole buffer set and makes the caller its owner. While one file owns buffers,
// others get EBUSY, and so does the owner until it stops the stream.
int SimVideoCapture::RequestBuffers(void* owner, void* argument)
{
    auto* request = static_cast<v4l2_requestbuffers*>(argument);
    if (request->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request->memory != V4L2_MEMORY_MMAP)
        return -EINVAL;
    if (m_Owner && owner != m_Owner)
        return -EBUSY;
    if (m_bStreaming)
        return -EBUSY;
    m_Buffers.clear();
    m_Queued.clear();
    m_Done.clear();
    // A frame still being made for the old set carries the old number and is ignored by FrameDone.
    ++m_Generation;
    m_Owner = nullptr;
    if (request->count == 0)
        return 0;
    uint32_t granted = std::min(request->count, SimVideoCapture::MAX_BUFFERS);
    // The knob overrides both the request and the limit: asking for 40 grants 32, but with the
    // knob at 2 it grants 2. The caller must read the count written back.
    if (m_Knobs.buffers)
        granted = m_Knobs.buffers;
    m_Buffers.resize(granted);
    // Sized to whole pages, in 16-bit elements, so a mapping as long as the stride stays inside
    // the vector.
    for (Buffer& b : m_Buffers)
        b.memory = std::make_shared<std::vector<uint16_t>>(PageAligned(FrameBytes()) / 2, 0);
    request->count = granted;
    request->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
    m_Owner = owner;
    return 0;
}

void SimVideoCapture::StopStreaming()
{
    // Every buffer comes back to the caller; frames being made are dropped.
    m_bStreaming = false;
    m_Queued.clear();
    m_Done.clear();
    for (Buffer& b : m_Buffers)
        b.state = Buffer::eDequeued;
    // Without a new number, a frame from before the stop could complete a buffer that was queued
    // and taken again after a restart.
    ++m_Generation;
}

// Mappings stay in m_Mappings, so memory the program still has mapped outlives the buffers.
void SimVideoCapture::Released(void* owner)
{
    if (owner != m_Owner)
        return;
    StopStreaming();
    m_Buffers.clear();
    m_Owner = nullptr;
}

short SimVideoCapture::Poll(short events) const
{
    // Without a stream no frame can arrive, so the caller gets an error instead of waiting.
    if (!m_bStreaming)
        return POLLERR;
    return m_Done.empty() ? 0 : static_cast<short>(events & (POLLIN | POLLRDNORM));
}

void* SimVideoCapture::Map(size_t length, off_t offset, int* error)
{
    const uint32_t stride = PageAligned(FrameBytes());
    const size_t index = static_cast<size_t>(offset) / stride;
    // The offset must be one that VIDIOC_QUERYBUF gave; a multiple of the stride past the last
    // buffer fails too. A shorter length is accepted.
    if (offset < 0 || static_cast<size_t>(offset) % stride != 0 || index >= m_Buffers.size() ||
        length > stride)
    {
        *error = EINVAL;
        return nullptr;
    }
    if (m_Knobs.mmapFailures > 0)
    {
        --m_Knobs.mmapFailures;
        *error = ENOMEM;
        return nullptr;
    }
    std::shared_ptr<std::vector<uint16_t>> memory = m_Buffers[index].memory;
    void* address = memory->data();
    // The map shares ownership of the memory. The address was read beforehand because the move
    // empties the local pointer.
    m_Mappings[address] = std::move(memory);
    return address;
}

void SimVideoCapture::Unmap(void* address)
{
    m_Mappings.erase(address);
}

// The outputs are written only on success. The caller shares the memory, so it can finish
// rendering after the buffers are freed, and must return the generation to FrameDone.
int SimVideoCapture::TakeForFrame(std::shared_ptr<std::vector<uint16_t>>* memory, uint64_t* generation)
{
    if (!m_bStreaming || m_Queued.empty())
        return -1;
    const int index = m_Queued.front();
    m_Queued.pop_front();
    Buffer& b = m_Buffers[static_cast<size_t>(index)];
    b.state = Buffer::eFilling;
    *memory = b.memory;
    *generation = m_Generation;
    return index;
}

void SimVideoCapture::FrameDone(int index, uint64_t generation, int64_t simUs)
{
    if (generation != m_Generation || index < 0 || static_cast<size_t>(index) >= m_Buffers.size())
        return;
    Buffer& b = m_Buffers[static_cast<size_t>(index)];
    if (b.state != Buffer::eFilling)
        return;
    b.state = Buffer::eDone;
    // Counts finished frames and is not reset by a new stream; a frame dropped earlier leaves no
    // gap.
    b.sequence = m_Sequence++;
    b.doneSimUs = simUs;
    m_Done.push_back(index);
    // Comes last, so that whoever reacts finds the frame in m_Done.
    m_World.Notify();
}

// Buffers being filled or held by the caller are in neither queue, so queued plus done can be less
// than buffers.
QJsonObject SimVideoCapture::StateJson() const
{
    QJsonObject state;
    state[QStringLiteral("streaming")] = m_bStreaming;
    state[QStringLiteral("width")] = static_cast<int>(m_Width);
    state[QStringLiteral("height")] = static_cast<int>(m_Height);
    state[QStringLiteral("buffers")] = static_cast<int>(m_Buffers.size());
    state[QStringLiteral("queued")] = static_cast<int>(m_Queued.size());
    state[QStringLiteral("done")] = static_cast<int>(m_Done.size());
    return state;
}
