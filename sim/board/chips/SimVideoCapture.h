#pragma once

// "/dev/video0": the processor's camera interface as V4L2 shows it, one
// capture input with memory-mapped streaming in the Y16 format. Buffers go
// through the queues in order (FIFO): queued by the firmware, filled by a
// frame, dequeued. A frame is made on each trigger pulse while streaming into
// the oldest queued buffer and is ready exposure + readout later (simulated
// time). Knobs for the error paths: the capabilities, the buffers granted,
// mmap and STREAMON failing n times, dequeues failing with EIO, pulses that
// bring no frame.

#include "sim/board/SimFile.h"
#include "sim/board/SimNode.h"

#include <QJsonObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class SimWorld;

struct SimVideoKnobs
{
    uint32_t capabilities = 0; // 0: capture and streaming
    uint32_t buffers = 0;      // buffers granted; 0: as many as asked
    uint32_t mmapFailures = 0;
    uint32_t streamOnFailures = 0;
    uint32_t dequeueErrors = 0; // EIO
    uint32_t dropFrames = 0;    // the next pulses make no frame
};

class SimVideoCapture : public SimNode, public std::enable_shared_from_this<SimVideoCapture>
{
public:
    static constexpr const char* PATH = "/dev/video0";
    // The most buffers a request is granted (the kernel's VIDEO_MAX_FRAME).
    static constexpr uint32_t MAX_BUFFERS = 32;

    explicit SimVideoCapture(SimWorld& world);

    std::shared_ptr<SimFile> Open(int flags, int* error) override;
    mode_t Mode() const override { return S_IFCHR | 0660; }

    // Under the world's lock.
    SimVideoKnobs& Knobs() { return m_Knobs; }
    bool Streaming() const { return m_bStreaming; }
    uint32_t FormatWidth() const { return m_Width; }
    uint32_t FormatHeight() const { return m_Height; }
    // The oldest queued buffer, taken out for a frame: its index and memory; -1 when none.
    int TakeForFrame(std::shared_ptr<std::vector<uint16_t>>* memory, uint64_t* generation);
    // The frame of TakeForFrame is in (ignored when streaming stopped since).
    void FrameDone(int index, uint64_t generation, int64_t simUs);
    QJsonObject StateJson() const;
    // Called at each STREAMON that succeeds.
    void SetStreamOnHook(std::function<void()> hook) { m_StreamOn = std::move(hook); }

    // The file operations, for the open files.
    int Ioctl(void* owner, unsigned long request, void* argument);
    short Poll(short events) const;
    void* Map(size_t length, off_t offset, int* error);
    void Unmap(void* address);
    void Released(void* owner);

private:
    struct Buffer
    {
        std::shared_ptr<std::vector<uint16_t>> memory;
        enum eState
        {
            eDequeued,
            eQueued,
            eFilling,
            eDone
        } state = eDequeued;
        uint32_t sequence = 0;
        int64_t doneSimUs = 0;
    };
    int RequestBuffers(void* owner, void* argument);
    void StopStreaming();
    uint32_t FrameBytes() const { return 2 * m_Width * m_Height; }
    static uint32_t PageAligned(uint32_t bytes) { return (bytes + 4095u) & ~4095u; }

    SimWorld& m_World;
    SimVideoKnobs m_Knobs;
    uint32_t m_Width = 640;
    uint32_t m_Height = 480;
    uint32_t m_Input = 0;
    std::vector<Buffer> m_Buffers;
    std::deque<int> m_Queued;
    std::deque<int> m_Done;
    // Mapped memory lives until unmapped, even when its buffers are freed.
    std::map<void*, std::shared_ptr<std::vector<uint16_t>>> m_Mappings;
    void* m_Owner = nullptr; // the file that holds the buffers
    bool m_bStreaming = false;
    uint64_t m_Generation = 0;
    uint32_t m_Sequence = 0;
    std::function<void()> m_StreamOn;
};
