/*
 * Hands injected input records to every open file of an event device. Each open makes a queue that
 * the file owns and the node only points to weakly, so a queue ends with its file. Inject stamps a
 * record with the simulated time, appends it to the live queues and notifies the world, upon which
 * a blocked Read looks at its queue again. The queues have no lock of their own; the world's
 * recursive mutex guards them.
 */
#include "SimEvdevNode.h"

#include "SimFile.h"
#include "SimWorld.h"

#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>

class SimEvdevFile : public SimFile
{
public:
    SimEvdevFile(SimWorld& world, std::shared_ptr<SimEvdevNode::Client> client, int flags)
        : SimFile(flags), m_World(world), m_Client(std::move(client))
    {
    }

    off_t Seek(off_t, int, off_t*) override { return -ESPIPE; }

    ssize_t Read(void* buffer, size_t length, off_t*) override
    {
        if (length < sizeof(struct input_event))
            return -EINVAL;
        // A return from the wait means only that something in the world changed, so the queue is
        // looked at again before anything is copied.
        while (m_Client->queue.empty())
        {
            if (NonBlocking())
                return -EAGAIN;
            // As the kernel's evdev read: a caught signal ends the wait.
            bool interrupted = false;
            m_World.WaitForChangeOrSignal(-1, &interrupted);
            if (interrupted)
                return -EINTR;
        }
        size_t count = 0;
        auto* out = static_cast<uint8_t*>(buffer);
        // Takes as many whole records as fit and leaves the rest queued: with 24-byte records, a
        // 100-byte buffer gets at most four.
        while (!m_Client->queue.empty() && count + sizeof(struct input_event) <= length)
        {
            std::memcpy(out + count, &m_Client->queue.front(), sizeof(struct input_event));
            m_Client->queue.pop_front();
            count += sizeof(struct input_event);
        }
        return static_cast<ssize_t>(count);
    }

    int Ioctl(unsigned long request, void* argument) override
    {
        if (request == EVIOCGVERSION)
        {
            if (!argument)
                return -EFAULT;
            *static_cast<int*>(argument) = EV_VERSION;
            return 0;
        }
        return -EINVAL;
    }

    short Poll(short events) override
    {
        return m_Client->queue.empty() ? 0 : static_cast<short>(events & (POLLIN | POLLRDNORM));
    }

private:
    SimWorld& m_World;
    std::shared_ptr<SimEvdevNode::Client> m_Client;
};

SimEvdevNode::SimEvdevNode(SimWorld& world, const QString& device) : SimNode(device), m_World(world) {}

std::shared_ptr<SimFile> SimEvdevNode::Open(int flags, int*)
{
    // The queue starts empty, so a file does not see records injected before it was opened.
    auto client = std::make_shared<Client>();
    m_Clients.push_back(client);
    return std::make_shared<SimEvdevFile>(m_World, client, flags);
}

void SimEvdevNode::Inject(uint16_t type, uint16_t code, int32_t value)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    struct input_event event = {};
    const int64_t us = m_World.SimTimeUs();
    // The time is split into whole seconds and the rest: 2500000 us becomes 2 s and 500000 us.
    event.input_event_sec = static_cast<decltype(event.input_event_sec)>(us / 1000000);
    event.input_event_usec = static_cast<decltype(event.input_event_usec)>(us % 1000000);
    event.type = type;
    event.code = code;
    event.value = value;
    // Closing a file does not touch this list; its expired entry is removed here, at the next
    // event.
    for (auto it = m_Clients.begin(); it != m_Clients.end();)
    {
        if (auto client = it->lock())
        {
            client->queue.push_back(event);
            ++it;
        }
        else
            it = m_Clients.erase(it);
    }
    // Only key records are traced; the report markers between them are not.
    if (type == EV_KEY)
    {
        QJsonObject data;
        data[QStringLiteral("code")] = code;
        data[QStringLiteral("value")] = value;
        m_World.Trace(QStringLiteral("key"), Device(), data);
    }
    m_World.Notify();
}

void SimEvdevNode::PressKey(uint16_t code, int repeats, bool release)
{
    // Held over the whole sequence, so no reader gets in between a press and its marker. Inject
    // takes the mutex again, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    Inject(EV_KEY, code, 1);
    Inject(EV_SYN, SYN_REPORT, 0);
    for (int i = 0; i < repeats; ++i)
    {
        // The value tells the kind of key record: 1 is a press, 2 an autorepeat and 0 a release.
        Inject(EV_KEY, code, 2);
        Inject(EV_SYN, SYN_REPORT, 0);
    }
    if (!release)
        return;
    Inject(EV_KEY, code, 0);
    Inject(EV_SYN, SYN_REPORT, 0);
}

size_t SimEvdevNode::Queued() const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    // Stays 0 when no file is open; entries of closed files are skipped.
    size_t most = 0;
    for (const auto& weak : m_Clients)
        if (const auto client = weak.lock())
            most = std::max(most, client->queue.size());
    return most;
}
