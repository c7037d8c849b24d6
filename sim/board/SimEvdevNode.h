#pragma once

// The kernel's evdev character device ("/dev/input/event0", the keypad):
// each open file has its own queue of input_event records; a read takes
// whole records only (shorter than one record is EINVAL), a non-blocking read
// of an empty queue is EAGAIN and a blocking one waits; there is no seek.

#include "SimNode.h"

#include <cstdint>
#include <deque>
#include <linux/input.h>
#include <vector>

class SimWorld;

class SimEvdevNode : public SimNode, public std::enable_shared_from_this<SimEvdevNode>
{
public:
    SimEvdevNode(SimWorld& world, const QString& device);

    std::shared_ptr<SimFile> Open(int flags, int* error) override;
    mode_t Mode() const override { return S_IFCHR | 0600; }

    // Queues one event to every open file.
    void Inject(uint16_t type, uint16_t code, int32_t value);
    // A key press, `repeats` autorepeat records and (unless held) the release,
    // each followed by a report marker.
    void PressKey(uint16_t code, int repeats = 0, bool release = true);
    // The most records an open file has not read yet.
    size_t Queued() const;

private:
    struct Client
    {
        std::deque<struct input_event> queue;
    };
    friend class SimEvdevFile;

    SimWorld& m_World;
    std::vector<std::weak_ptr<Client>> m_Clients;
};
