/*
 * Plays both ends of a USB function: the function's side through the files under /dev/gadget, the
 * host's side through a Unix socket served by a thread. Writing descriptors and then strings to
 * ep0 makes the function active, and from then ep1 and ep2 can be opened. The thread accepts one
 * host at a time, configures the function after a delay, and moves bytes between the socket and
 * m_Rx and m_Tx. Bus events queue up for reads of ep0. Calls and thread wake each other through
 * the world's Notify and a pipe, and closing ep0 resets the function.
 */
#include "SimUsbGadget.h"

#include "SimControlServer.h"
#include "SimFile.h"
#include "SimNode.h"
#include "SimWorld.h"

#include <QJsonArray>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
const char* const DEVICE_NAMES[3] = {"usb-ep0", "usb-ep1", "usb-ep2"};
const char* const EVENT_NAMES[7] = {"BIND", "UNBIND", "ENABLE", "DISABLE", "SETUP", "SUSPEND", "RESUME"};
constexpr uint32_t DESCRIPTORS_MAGIC = 1; // legacy format
constexpr uint32_t STRINGS_MAGIC = 2;
constexpr uint8_t DT_DEVICE = 1, DT_CONFIG = 2, DT_STRING = 3, DT_INTERFACE = 4, DT_ENDPOINT = 5;

// An event type as the trace and the state show it: its name, or the number of a raw one.
QString EventName(uint8_t type)
{
    return type < 7 ? QString::fromLatin1(EVENT_NAMES[type]) : QString::number(type);
}

// Needs four readable bytes. Put together byte by byte, so the data may start at any alignment: 01
// 00 00 00 gives 1.
uint32_t LE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// As LE32 for two bytes: 34 12 gives 0x1234.
uint16_t LE16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

// One speed's descriptors, as the kernel walks them: every descriptor whole,
// only interfaces and endpoints, each interface followed by its endpoints,
// endpoint addresses unique. Returns the bytes used, or -1.
int ParseSpeed(const uint8_t* data, int length, uint32_t count, std::set<uint8_t>* endpoints, int* strings)
{
    // `at` is the offset of the next descriptor; expectEndpoints counts down the endpoints the
    // latest interface still owes.
    int at = 0;
    int expectEndpoints = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Both header bytes, size and type, must be there before they are read.
        if (length - at < 2)
            return -1;
        const uint8_t size = data[at];
        const uint8_t type = data[at + 1];
        // A descriptor is at least its own header; a size of 0 would leave `at` where it is. One
        // that reaches past the end is refused before its fields are read.
        if (size < 2 || size > length - at)
            return -1;
        switch (type)
        {
        case DT_INTERFACE:
            // A new interface may start once the one before has all its endpoints. Byte 4 is its
            // number of endpoints, byte 8 the index of its string, of which the highest is kept.
            if (size != 9 || expectEndpoints != 0)
                return -1;
            expectEndpoints = data[at + 4];
            *strings = std::max(*strings, int(data[at + 8]));
            break;
        case DT_ENDPOINT:
        {
            // The standard endpoint descriptor has 7 bytes, the audio form 9. An endpoint beyond
            // the number its interface announced is refused as well.
            if ((size != 7 && size != 9) || expectEndpoints == 0)
                return -1;
            const uint8_t address = data[at + 2];
            // The low four bits are the endpoint number, and 0 belongs to the control endpoint.
            // The direction bit is part of the address kept, so 0x01 and 0x81 are different
            // endpoints.
            if ((address & 0x0F) == 0 || !endpoints->insert(address).second)
                return -1;
            --expectEndpoints;
            break;
        }
        case DT_DEVICE:
        case DT_CONFIG:
        case DT_STRING:
            return -1;
        // Other types, such as class-specific ones, are not examined; they count as a descriptor
        // and are stepped over by their size.
        default:
            break;
        }
        at += size;
    }
    // Endpoints still owed at the end make the block invalid. One interface announcing two
    // endpoints, with a count of 3, uses 9 + 7 + 7 = 23 bytes.
    return expectEndpoints == 0 ? at : -1;
}

// The descriptor block; `strings` gets the highest string index it uses.
bool CheckDescriptors(const uint8_t* data, size_t length, int* strings)
{
    // The header is four 32-bit words, so the length is tested before they are read. Its own
    // length field must match the size of the write, so a block has to come in one write.
    if (length < 16 || LE32(data) != DESCRIPTORS_MAGIC || LE32(data + 4) != length)
        return false;
    const uint32_t fsCount = LE32(data + 8);
    const uint32_t hsCount = LE32(data + 12);
    if (fsCount == 0 && hsCount == 0)
        return false;
    int at = 16;
    std::set<uint8_t> fs;
    std::set<uint8_t> hs;
    *strings = 0;
    // Both calls raise the same `strings`, so it ends as the highest index over the two speeds.
    const int fsUsed = ParseSpeed(data + at, int(length) - at, fsCount, &fs, strings);
    if (fsUsed < 0)
        return false;
    at += fsUsed;
    const int hsUsed = ParseSpeed(data + at, int(length) - at, hsCount, &hs, strings);
    if (hsUsed < 0)
        return false;
    at += hsUsed;
    // Both speeds describe the same endpoints.
    if (fsCount && hsCount && fs != hs)
        return false;
    // Nothing may be left over: with 23 bytes of descriptors for each speed, the block is 16 + 23
    // + 23 = 62 bytes long.
    return at == int(length);
}

bool CheckStrings(const uint8_t* data, size_t length, int needed)
{
    if (length < 16 || LE32(data) != STRINGS_MAGIC || LE32(data + 4) != length)
        return false;
    const uint32_t strCount = LE32(data + 8);
    const uint32_t langCount = LE32(data + 12);
    // String indexes start at 1, so the highest index used is also the least number of strings
    // each language has to bring.
    if (strCount < uint32_t(needed))
        return false;
    // When the descriptors use no string, the header is enough and the rest of the block is not
    // looked at.
    if (needed == 0)
        return true;
    if (strCount == 0 || langCount == 0)
        return false;
    size_t at = 16;
    // A language is a 2-byte code followed by strCount strings, each ended by a zero byte. One
    // language with the string "ab" makes 16 + 2 + 3 = 21 bytes.
    for (uint32_t lang = 0; lang < langCount; ++lang)
    {
        // `at` never passes length, so the unsigned subtraction cannot wrap around.
        if (length - at < 2)
            return false;
        at += 2;
        for (uint32_t s = 0; s < strCount; ++s)
        {
            const void* end = std::memchr(data + at, 0, length - at);
            if (!end)
                return false;
            at = size_t(static_cast<const uint8_t*>(end) - data) + 1;
        }
    }
    return at == length;
}
} // namespace

// ep0: the control endpoint's file.
class SimUsbEp0File : public SimFile
{
public:
    SimUsbEp0File(SimUsbGadget& gadget, int flags) : SimFile(flags), m_Gadget(gadget) {}
    ~SimUsbEp0File() override
    {
        // A file is destroyed wherever its last shared_ptr is dropped, so the lock is taken here.
        // Open allows one ep0 file at a time, which makes this close the last one and resets the
        // function.
        std::lock_guard<std::recursive_mutex> lock(m_Gadget.m_World.Mutex());
        if (--m_Gadget.m_Ep0Open == 0)
            m_Gadget.Ep0Closed();
    }

    off_t Seek(off_t, int, off_t*) override { return -ESPIPE; }

    // Serves what is waiting in a fixed order: a cancelled request, then a pending one, then
    // queued events. After each wait the loop starts from the top, because the function may have
    // been closed or a request cancelled meanwhile.
    ssize_t Read(void* buffer, size_t length, off_t*) override
    {
        SimUsbGadget& g = m_Gadget;
        for (;;)
        {
            if (g.m_Function != SimUsbGadget::eActive)
                return -EBADFD;
            // The cancellation is reported once: the state is cleared before EIDRM goes out, and
            // the next read goes on to the events.
            if (g.m_SetupState == SimUsbGadget::eSetupCancelled)
            {
                g.m_SetupState = SimUsbGadget::eNoSetup;
                g.EventsServed();
                return -EIDRM;
            }
            // Bit 7 of the first setup byte is the direction. When it is set the host wants data,
            // so answering with a read is the wrong way round and stalls the request.
            if (g.m_SetupState == SimUsbGadget::eSetupPending)
            {
                // The status stage of a host-to-device request.
                if (uint8_t(g.m_Setup[0]) & 0x80)
                    return Stall();
                // Bytes 6 and 7 of the setup packet are wLength, the most the data stage may
                // carry. With wLength 2 a 64-byte buffer gets 2 bytes, and with wLength 0 the read
                // returns 0. The bytes are zeros, as a simulated request has no data.
                const size_t take = std::min(
                    length, size_t(LE16(reinterpret_cast<const uint8_t*>(g.m_Setup.constData()) + 6)));
                std::memset(buffer, 0, take);
                g.m_SetupState = SimUsbGadget::eNoSetup;
                g.EventsServed();
                ++g.m_ControlAnswers;
                g.Trace(QStringLiteral("control.answer"));
                return ssize_t(take);
            }
            // Events are handed over whole: a remainder of the buffer stays unused, and a buffer
            // too small for one event is EINVAL even if none is queued.
            const size_t wanted = length / SimUsbGadget::EVENT_SIZE;
            if (wanted == 0)
                return -EINVAL;
            // Tested before O_NONBLOCK, so a nonblocking read waits here too while events are
            // queued. With an empty queue the hold plays no part.
            if (!g.m_Events.empty() && g.m_World.SimTimeUs() < g.m_Ep0HeldUntil)
            {
                // Held back: the call waits as a starved task would, the
                // events stay queued (and poll shows them).
                bool interrupted = false;
                g.m_World.WaitForChangeOrSignal(g.HostMsUntil(g.m_Ep0HeldUntil), &interrupted);
                if (interrupted)
                    return -EINTR;
                continue;
            }
            if (!g.m_Events.empty())
            {
                const size_t count = std::min(wanted, g.m_Events.size());
                auto* out = static_cast<uint8_t*>(buffer);
                // The loop below sets just the type at byte 8 and, for a SETUP, the eight request
                // bytes before it, so the other bytes have to be cleared first.
                std::memset(out, 0, count * SimUsbGadget::EVENT_SIZE);
                for (size_t i = 0; i < count; ++i)
                {
                    uint8_t* event = out + i * SimUsbGadget::EVENT_SIZE;
                    event[8] = g.m_Events.front();
                    g.m_Events.pop_front();
                    g.Taken(event[8]);
                    if (event[8] == SimUsbGadget::eSetup)
                    {
                        // The request becomes pending now that the caller has it: from here on the
                        // next read or write of ep0 is its answer.
                        std::memcpy(event, g.m_Setup.constData(), 8);
                        g.m_SetupState = SimUsbGadget::eSetupPending;
                    }
                }
                // After a SETUP this changes nothing, because the request is still pending; the
                // answer calls it again.
                g.EventsServed();
                return ssize_t(count * SimUsbGadget::EVENT_SIZE);
            }
            if (NonBlocking())
                return -EAGAIN;
            bool interrupted = false;
            g.m_World.WaitForChangeOrSignal(-1, &interrupted);
            if (interrupted)
                return -EINTR;
        }
    }

    // What a write means depends on the stage: first the descriptors, then the strings, and once
    // active the answer to a SETUP. A refused block leaves the stage unchanged, so the caller can
    // write it again.
    ssize_t Write(const void* data, size_t length, off_t*) override
    {
        SimUsbGadget& g = m_Gadget;
        // Comes before all else, so a write that fails this way leaves the stage and a pending
        // request as they were.
        if (const int error = g.m_World.TakeFault(QLatin1String(DEVICE_NAMES[0])))
            return -error;
        const auto* bytes = static_cast<const uint8_t*>(data);
        switch (g.m_Function)
        {
        case SimUsbGadget::eReadDescriptors:
        {
            int strings = 0;
            if (!CheckDescriptors(bytes, length, &strings))
            {
                g.Trace(QStringLiteral("descriptors.refused"));
                return -EINVAL;
            }
            // Kept for the next write, where CheckStrings needs it.
            g.m_StringsNeeded = strings;
            g.m_Function = SimUsbGadget::eReadStrings;
            g.Trace(QStringLiteral("descriptors"));
            return ssize_t(length);
        }
        case SimUsbGadget::eReadStrings:
            if (!CheckStrings(bytes, length, g.m_StringsNeeded))
            {
                g.Trace(QStringLiteral("strings.refused"));
                return -EINVAL;
            }
            g.Trace(QStringLiteral("strings"));
            g.FunctionReady();
            return ssize_t(length);
        case SimUsbGadget::eActive:
            break;
        }
        if (g.m_SetupState == SimUsbGadget::eSetupCancelled)
        {
            g.m_SetupState = SimUsbGadget::eNoSetup;
            g.EventsServed();
            return -EIDRM;
        }
        // No request is waiting for an answer.
        if (g.m_SetupState == SimUsbGadget::eNoSetup)
            return -ESRCH;
        // The data stage of a device-to-host request.
        if (!(uint8_t(g.m_Setup[0]) & 0x80))
            return Stall();
        // The host takes at most wLength bytes: an 18-byte answer to a request with wLength 8
        // returns 8. The data goes no further; the answer shows in the counter and the trace.
        const size_t sent =
            std::min(length, size_t(LE16(reinterpret_cast<const uint8_t*>(g.m_Setup.constData()) + 6)));
        g.m_SetupState = SimUsbGadget::eNoSetup;
        g.EventsServed();
        ++g.m_ControlAnswers;
        g.Trace(QStringLiteral("control.answer"));
        return ssize_t(sent);
    }

    // Before the function is active ep0 takes writes only. A pending or cancelled request shows
    // both ways, since a read or a write would then return at once; queued events alone show as
    // readable.
    short Poll(short events) override
    {
        const SimUsbGadget& g = m_Gadget;
        short ready = 0;
        if (g.m_Function != SimUsbGadget::eActive)
            ready = POLLOUT;
        else if (g.m_SetupState != SimUsbGadget::eNoSetup)
            ready = POLLIN | POLLOUT;
        else if (!g.m_Events.empty())
            ready = POLLIN;
        return short(ready & events);
    }

private:
    // Ends the pending request with an error, as it was answered in the wrong direction. It is
    // gone afterwards, so the next read goes on to the events. EL2HLT tells the caller of the
    // stall.
    ssize_t Stall()
    {
        m_Gadget.m_SetupState = SimUsbGadget::eNoSetup;
        m_Gadget.EventsServed();
        ++m_Gadget.m_Stalls;
        m_Gadget.Trace(QStringLiteral("control.stall"));
        return -EL2HLT;
    }

    SimUsbGadget& m_Gadget;
};

// ep1 (bulk OUT) and ep2 (bulk IN): once the endpoint is enabled, a call
// blocks until it is done, whatever O_NONBLOCK says; only the wait for the
// enable honours it. A disable ends a call in progress with ESHUTDOWN.
class SimUsbBulkFile : public SimFile
{
public:
    // The generation is copied at open. Ep0Closed raises the gadget's, so a file left over from an
    // earlier function gets ENODEV even when a new function is active.
    SimUsbBulkFile(SimUsbGadget& gadget, int endpoint, int flags)
        : SimFile(flags), m_Gadget(gadget), m_Endpoint(endpoint), m_Generation(gadget.m_Generation)
    {
    }
    ~SimUsbBulkFile() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_Gadget.m_World.Mutex());
        --m_Gadget.m_BulkOpen[m_Endpoint];
    }

    off_t Seek(off_t, int, off_t*) override { return -ESPIPE; }

    ssize_t Read(void* buffer, size_t length, off_t*) override
    {
        SimUsbGadget& g = m_Gadget;
        if (m_Endpoint != 1)
            return -EINVAL;
        uint64_t since = 0;
        if (const int error = Ready(&since))
            return error;
        // Comes after Ready, so even an empty read reports a fault or waits for the enable.
        if (length == 0)
            return 0;
        // The read is queued to the controller: the host's next OUT bytes
        // complete into it, at most its length.
        ++g.m_ReadsPending;
        // RxRoom needs this and the count above before it lets bytes in. The host thread may be
        // asleep without watching the socket for input, so it has to be woken to look again.
        g.m_ReadLength = length;
        g.WakeHost();
        ssize_t result = 0;
        for (;;)
        {
            // Tested before the disable, because closing ep0 also disables the endpoints and
            // ENODEV has to win over ESHUTDOWN.
            if (g.m_Generation != m_Generation)
            {
                result = -ENODEV;
                break;
            }
            // Compares tickets and not m_Enabled: a disable followed at once by an enable still
            // ends this read, though the endpoint is enabled again when the call wakes.
            if (g.m_LastDisable > since)
            {
                result = -ESHUTDOWN;
                break;
            }
            // Bytes the host has already sent complete at once.
            g.TryReceive();
            if (!g.m_Rx.isEmpty())
                break;
            const int error = Wait();
            // A transfer that completed before the signal is returned, as
            // the kernel returns a request it could no longer dequeue.
            if (error && g.m_Rx.isEmpty())
            {
                result = error;
                break;
            }
        }
        // Reached on every way out of the loop; a count left behind would let the host thread take
        // bytes for a read that is gone.
        --g.m_ReadsPending;
        if (result < 0)
            return result;
        // When two reads wait, m_ReadLength is that of the later one, so m_Rx can hold more than
        // this call asked for. The rest stays for the next read.
        const int take = int(std::min(length, size_t(g.m_Rx.size())));
        std::memcpy(buffer, g.m_Rx.constData(), size_t(take));
        g.m_Rx.remove(0, take);
        g.m_RxRead += uint64_t(take);
        // With m_Rx empty again there may be room for another pending read.
        g.WakeHost();
        return take;
    }

    ssize_t Write(const void* data, size_t length, off_t*) override
    {
        SimUsbGadget& g = m_Gadget;
        if (m_Endpoint != 2)
            return -EINVAL;
        uint64_t since = 0;
        if (const int error = Ready(&since))
            return error;
        // Ready judges the endpoint as it was when the call came in; a disable since then is
        // caught here.
        if (g.m_LastDisable > since)
            return -ESHUTDOWN;
        if (length == 0)
            return 0;
        // One IN transfer at a time: a second waits for the first to end.
        while (g.m_TxBusy)
        {
            if (g.m_Generation != m_Generation)
                return -ENODEV;
            if (g.m_LastDisable > since)
                return -ESHUTDOWN;
            if (const int error = Wait())
                return error;
        }
        // Held until the call ends, so m_Tx contains the bytes of one write only. That is why a
        // failed call may clear the whole buffer.
        g.m_TxBusy = true;
        g.m_Tx.append(static_cast<const char*>(data), int(length));
        g.m_TxQueued += length;
        // The counters run on over all writes: with 100 bytes sent so far, a write of 40 is done
        // when m_TxSent reaches 140.
        const uint64_t target = g.m_TxQueued;
        // Tries at once, which finishes a small write without the thread. The wake then makes the
        // thread watch for room in the socket if bytes are left.
        g.TrySend();
        g.WakeHost();
        ssize_t result = ssize_t(length);
        while (g.m_TxSent < target)
        {
            if (g.m_Generation != m_Generation)
                result = -ENODEV;
            else if (g.m_LastDisable > since)
                result = -ESHUTDOWN;
            else if (const int error = Wait())
            {
                // The request is taken back: its bytes not yet sent never go.
                g.m_Tx.clear();
                // Brought back in step with the emptied buffer; otherwise the target of the next
                // write would include bytes that never go out.
                g.m_TxQueued = g.m_TxSent;
                result = error;
            }
            if (result < 0)
                break;
        }
        // Wakes a writer that waits for its turn in the first loop.
        g.m_TxBusy = false;
        g.m_World.Notify();
        return result;
    }

    // Reports whatever was asked for as ready, enabled or not, so poll does not tell when data can
    // be moved here.
    short Poll(short events) override { return short(events & (POLLIN | POLLOUT)); }

private:
    // The checks before a transfer and the wait for the enable; `since` is
    // the ticket from which a disable ends the transfer. The endpoint is
    // looked at as it was when the call came in: one that was enabled then has
    // its transfer in progress from then, one that was disabled answers at
    // once (O_NONBLOCK) or waits for the enable.
    int Ready(uint64_t* since)
    {
        SimUsbGadget& g = m_Gadget;
        if (const int error = g.m_World.TakeFault(QLatin1String(DEVICE_NAMES[m_Endpoint])))
            return -error;
        const uint64_t entry = SimFile::CallTicket();
        if (g.m_Generation != m_Generation)
            return -ENODEV;
        if (g.EnabledAt(entry))
        {
            *since = entry;
            return 0;
        }
        if (NonBlocking())
            return -EAGAIN;
        for (;;)
        {
            if (g.m_Generation != m_Generation)
                return -ENODEV;
            // The ticket is taken now and not at entry: Enable may have disabled the endpoint just
            // before, and with the entry's ticket that disable would end the new transfer at once.
            if (g.m_Enabled)
            {
                *since = SimFile::TakeTicket();
                return 0;
            }
            if (const int error = Wait())
                return error;
        }
    }

    int Wait()
    {
        bool interrupted = false;
        // Counted around the wait so that WaitingCalls can tell when a call is blocked.
        ++m_Gadget.m_BulkWaiting[m_Endpoint];
        m_Gadget.m_World.WaitForChangeOrSignal(-1, &interrupted);
        --m_Gadget.m_BulkWaiting[m_Endpoint];
        return interrupted ? -EINTR : 0;
    }

    SimUsbGadget& m_Gadget;
    int m_Endpoint;
    uint64_t m_Generation;
};

class SimUsbEp0Node : public SimNode
{
public:
    explicit SimUsbEp0Node(SimUsbGadget& gadget) : SimNode(QLatin1String(DEVICE_NAMES[0])), m_Gadget(gadget)
    {
    }

    // Errors leave here as positive numbers, unlike the negative results of the file's own calls.
    std::shared_ptr<SimFile> Open(int flags, int* error) override
    {
        // One process drives the function.
        if (m_Gadget.m_Ep0Open > 0)
        {
            *error = EBUSY;
            return nullptr;
        }
        // Taken back in the destructor of the file, so count and file have to stay paired.
        ++m_Gadget.m_Ep0Open;
        return std::make_shared<SimUsbEp0File>(m_Gadget, flags);
    }

private:
    SimUsbGadget& m_Gadget;
};

class SimUsbBulkNode : public SimNode
{
public:
    SimUsbBulkNode(SimUsbGadget& gadget, int endpoint)
        : SimNode(QLatin1String(DEVICE_NAMES[endpoint])), m_Gadget(gadget), m_Endpoint(endpoint)
    {
    }

    std::shared_ptr<SimFile> Open(int flags, int* error) override
    {
        // The endpoint files exist once ep0 has taken both blocks.
        if (m_Gadget.m_Function != SimUsbGadget::eActive)
        {
            *error = ENOENT;
            return nullptr;
        }
        // Two counts: the first is of files open now and falls when one closes, the second is of
        // all opens so far and does not fall.
        ++m_Gadget.m_BulkOpen[m_Endpoint];
        ++m_Gadget.m_BulkOpens[m_Endpoint];
        return std::make_shared<SimUsbBulkFile>(m_Gadget, m_Endpoint, flags);
    }

private:
    SimUsbGadget& m_Gadget;
    int m_Endpoint;
};

SimUsbGadget::SimUsbGadget(SimWorld& world) : m_World(world) {}

SimUsbGadget::~SimUsbGadget()
{
    // The thread uses the members of this object, so it has to end before they are destroyed.
    StopHost();
}

void SimUsbGadget::AddNodes()
{
    // The nodes keep a reference to the gadget, which therefore has to outlive them.
    m_World.AddNode(QStringLiteral("/dev/gadget/ep0"), std::make_shared<SimUsbEp0Node>(*this));
    m_World.AddNode(QStringLiteral("/dev/gadget/ep1"), std::make_shared<SimUsbBulkNode>(*this, 1));
    m_World.AddNode(QStringLiteral("/dev/gadget/ep2"), std::make_shared<SimUsbBulkNode>(*this, 2));
}

void SimUsbGadget::Trace(const QString& what, const QJsonObject& data)
{
    QJsonObject event = data;
    event[QStringLiteral("what")] = what;
    m_World.Trace(QStringLiteral("usb"), QLatin1String(DEVICE_NAMES[0]), event);
}

void SimUsbGadget::AddEvent(uint8_t type)
{
    // The kernel's queue: a new event cancels an unanswered SETUP, and drops
    // the queued events it supersedes, so at most four are ever waiting.
    if (m_SetupState == eSetupPending)
        m_SetupState = eSetupCancelled;
    // The two types to look for, while keepOnlyThose tells whether matches stay or go. RESUME
    // drops a queued RESUME or SUSPEND; SUSPEND and SETUP drop their own kind; the others keep
    // only SUSPEND and RESUME. So DISABLE turns ENABLE, SETUP, SUSPEND into SUSPEND, DISABLE.
    uint8_t remove1 = type;
    uint8_t remove2 = type;
    bool keepOnlyThose = false;
    switch (type)
    {
    case eResume:
        remove2 = eSuspend;
        break;
    case eSuspend:
    case eSetup:
        break;
    default:
        remove1 = eSuspend;
        remove2 = eResume;
        keepOnlyThose = true;
        break;
    }
    std::deque<uint8_t> kept;
    for (const uint8_t queued : m_Events)
        if ((queued == remove1 || queued == remove2) == keepOnlyThose)
            kept.push_back(queued);
    m_Events.swap(kept);
    m_Events.push_back(type);
    EventsDue();
    QJsonObject data;
    data[QStringLiteral("event")] = EventName(type);
    Trace(QStringLiteral("event"), data);
    m_World.Notify();
}

// Bypasses the rules of AddEvent: nothing queued is superseded, a pending request is not cancelled
// and the link does not change. At eight queued events the oldest makes way for the new one.
void SimUsbGadget::RaiseRawEvent(uint8_t type)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    if (m_Events.size() >= 8)
        m_Events.pop_front();
    m_Events.push_back(type);
    EventsDue();
    m_World.Notify();
}

void SimUsbGadget::EventsServed()
{
    // The due mark goes when no event is left to read and no request waits for an answer or for
    // its cancellation to be reported.
    if (m_Events.empty() && m_SetupState == eNoSetup)
        m_EventsDue.reset();
}

void SimUsbGadget::EventsDue()
{
    // Sets the mark only when a reader could serve the events now: function active, ep0 open, no
    // hold running. A mark already set stays, so the oldest unserved event counts.
    if (!m_EventsDue && m_Function == eActive && m_Ep0Open > 0 && m_World.SimTimeUs() >= m_Ep0HeldUntil)
        m_EventsDue = m_World.Clock().Due(m_World.SimTimeUs());
}

void SimUsbGadget::Taken(uint8_t type)
{
    QJsonObject data;
    data[QStringLiteral("event")] = EventName(type);
    Trace(QStringLiteral("taken"), data);
}

bool SimUsbGadget::TryReceive()
{
    // Only while the read is pending and the endpoint enabled.
    const size_t room = RxRoom();
    // Nothing to do counts as success, since false makes RunHost drop the host. It also keeps recv
    // from being called with length 0, whose result of 0 would look like a closed connection.
    if (room == 0 || m_HostFd < 0)
        return true;
    QByteArray chunk(int(room), '\0');
    const ssize_t n = ::recv(m_HostFd, chunk.data(), room, MSG_DONTWAIT);
    if (n > 0)
    {
        m_Rx.append(chunk.constData(), int(n));
        m_World.Notify();
    }
    // False means the host has gone: recv returned 0, the end of the stream, or an error other
    // than "nothing there yet".
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

bool SimUsbGadget::TrySend()
{
    if (m_Tx.isEmpty() || m_HostFd < 0)
        return true;
    // MSG_NOSIGNAL makes a send to a closed socket fail with EPIPE instead of raising SIGPIPE.
    // MSG_DONTWAIT matters because RunHost calls this with the world's mutex held.
    const ssize_t n = ::send(m_HostFd, m_Tx.constData(), size_t(m_Tx.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
    {
        // A partial send leaves the rest queued. Buffer and counter move together, so m_TxQueued
        // minus m_TxSent stays the length of m_Tx.
        m_Tx.remove(0, int(n));
        m_TxSent += uint64_t(n);
        m_World.Notify();
    }
    return n >= 0 || errno == EAGAIN || errno == EINTR;
}

size_t SimUsbGadget::RxRoom() const
{
    // Zero while m_Rx still holds bytes, so one piece at a time is taken from the host. The cap
    // bounds the buffer that TryReceive allocates for a very long read.
    return m_Enabled && m_ReadsPending > 0 && m_Rx.isEmpty() ? std::min(m_ReadLength, size_t(65536)) : 0;
}

int SimUsbGadget::HostMsUntil(int64_t simUs) const
{
    // A negative moment means that none is set, and -1 makes the wait unlimited.
    if (simUs < 0)
        return -1;
    const int64_t left = simUs - m_World.SimTimeUs();
    // Already reached: wait the shortest time, but not 0.
    if (left <= 0)
        return 1;
    // Looked at again at least every 20 ms, so a change of the time scale counts.
    const double ms = double(left) / 1000.0 / m_World.TimeScale();
    // Rounded up with one added, so the wake comes after the moment and not just before it. With
    // 5000 us left at time scale 2, 2.5 ms becomes 3 + 1 = 4; with 300 ms left at scale 1 the
    // result is 20 + 1 = 21.
    return int(std::min(std::ceil(ms), 20.0)) + 1;
}

void SimUsbGadget::SetEnumerationMs(int ms)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    // Clamped, then kept in simulated microseconds. An enumeration already under way keeps the
    // moment it was given.
    m_EnumerationUs = int64_t(std::max(0, std::min(ms, int(MAX_ENUMERATION_MS)))) * 1000;
}

void SimUsbGadget::HoldEp0(int ms)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    // Replaces a hold already running, so 0 ends it at once.
    m_Ep0HeldUntil = m_World.SimTimeUs() + int64_t(std::max(0, std::min(ms, int(MAX_EP0_HOLD_MS)))) * 1000;
    // A starved control task is late by design: the clock does not wait for it.
    m_EventsDue.reset();
    // Has an effect when the hold was set to 0: the queued events are then due from now. During a
    // hold EventsDue leaves the mark unset.
    if (!m_Events.empty())
        EventsDue();
    QJsonObject data;
    data[QStringLiteral("ms")] = ms;
    Trace(QStringLiteral("ep0.hold"), data);
    m_World.Notify();
}

// Brings the link into the state the event stands for, then queues it. A malformed SETUP is
// refused before anything is queued or cancelled. UNBIND takes the endpoints down just as DISABLE
// does.
bool SimUsbGadget::RaiseEvent(eEvent event, const QByteArray& setup, QString* error)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    if (m_Function != eActive)
    {
        *error = QStringLiteral("the function has no descriptors yet");
        return false;
    }
    switch (event)
    {
    case eBind:
        m_Bound = true;
        break;
    case eUnbind:
        m_Bound = false;
        Disable();
        break;
    case eEnable:
        Enable();
        break;
    case eDisable:
        Disable();
        break;
    case eSetup:
        if (setup.size() != 8)
        {
            *error = QStringLiteral("a SETUP needs its 8-byte request");
            return false;
        }
        break;
    case eSuspend:
    case eResume:
        break;
    }
    AddEvent(event);
    // After AddEvent, which cancels the request that was pending.
    if (event == eSetup)
        m_Setup = setup;
    return true;
}

void SimUsbGadget::FunctionReady()
{
    m_Function = eActive;
    // The controller connects once the function is described: a host on the
    // cable enumerates it from then.
    if (m_Host)
        StartEnumeration();
    m_World.Notify();
}

void SimUsbGadget::StartEnumeration()
{
    // Just sets the moment; the loop in RunHost calls Plug when it is reached. The thread may be
    // in a poll without a timeout, so it has to be woken to work out a new one.
    m_ConfigureAt = m_World.SimTimeUs() + m_EnumerationUs;
    WakeHost();
}

void SimUsbGadget::Plug()
{
    // The host has configured the function (SET_CONFIGURATION).
    m_ConfigureAt = -1;
    if (!m_Host || m_Function != eActive)
        return;
    Trace(QStringLiteral("configured"));
    // BIND is sent once for a function: a host that comes back after an unplug finds m_Bound still
    // set and causes only ENABLE.
    if (!m_Bound)
    {
        m_Bound = true;
        AddEvent(eBind);
    }
    Enable();
    AddEvent(eEnable);
}

// RunHost calls this once the socket is closed. A host that leaves before it has configured the
// function causes no DISABLE event, since nothing was enabled.
void SimUsbGadget::Unplug()
{
    m_Host = false;
    m_ConfigureAt = -1;
    m_Rx.clear();
    m_Tx.clear();
    m_TxQueued = m_TxSent;
    Trace(QStringLiteral("unplug"));
    if (m_Enabled)
    {
        Disable();
        AddEvent(eDisable);
    }
    m_World.Notify();
}

void SimUsbGadget::Disable()
{
    if (!m_Enabled)
        return;
    m_Enabled = false;
    // Marks the moment of the disable: transfers whose ticket is earlier end with ESHUTDOWN, while
    // those that start after a later enable are not affected.
    m_LastDisable = SimFile::TakeTicket();
    m_LinkChanges.push_back({m_LastDisable, false});
    // The requests in flight fail; what completed into a read not yet
    // returned and the IN bytes not yet sent go with them.
    m_Rx.clear();
    m_Tx.clear();
    m_TxQueued = m_TxSent;
    // Wakes the blocked calls, which then find the new ticket.
    m_World.Notify();
}

// On an enabled function this counts as a disable and an enable, so transfers in progress end with
// ESHUTDOWN.
void SimUsbGadget::Enable()
{
    // The kernel disables the endpoints of a configured function before it
    // enables them for the new configuration.
    Disable();
    m_Enabled = true;
    m_LinkChanges.push_back({SimFile::TakeTicket(), true});
    // Trimming here is enough to bound the list, because Disable adds an entry only when an enable
    // came before it.
    while (m_LinkChanges.size() > 16)
        m_LinkChanges.pop_front();
    m_World.Notify();
}

bool SimUsbGadget::EnabledAt(uint64_t ticket) const
{
    // Goes from the newest change back; the first one older than the ticket gives the state in
    // force then. With an enable at 5 and a disable at 9, ticket 7 is enabled, ticket 12 disabled,
    // and ticket 3 falls through to false.
    for (auto change = m_LinkChanges.rbegin(); change != m_LinkChanges.rend(); ++change)
    {
        if (change->ticket < ticket)
            return change->enabled;
    }
    // Before every change kept: disabled at the start, and a call older than
    // sixteen changes is taken as one that came in while disabled.
    return false;
}

void SimUsbGadget::Ep0Closed()
{
    // Closing ep0 takes the function away: its endpoint files die with it.
    ++m_Generation;
    // The next opener starts over with descriptors. m_Host stays as it is, so a host still
    // connected is enumerated again when the new function is ready.
    m_Function = eReadDescriptors;
    m_ConfigureAt = -1;
    m_Events.clear();
    m_EventsDue.reset();
    m_SetupState = eNoSetup;
    m_Bound = false;
    // Returns early when the endpoints are already disabled, so the buffers are emptied below in
    // either case.
    Disable();
    m_Rx.clear();
    m_Tx.clear();
    m_TxQueued = m_TxSent;
    Trace(QStringLiteral("closed"));
    m_World.Notify();
}

int SimUsbGadget::WaitingCalls(int endpoint) const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    // Just ep1 and ep2 have blocking transfers that are counted; other numbers give 0 instead of
    // reading outside the array.
    return endpoint > 0 && endpoint < 3 ? m_BulkWaiting[endpoint] : 0;
}

SimUsbGadget::eFunctionState SimUsbGadget::FunctionState() const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    return m_Function;
}

bool SimUsbGadget::HostConnected() const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    return m_Host;
}

bool SimUsbGadget::Enabled() const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    return m_Enabled;
}

int SimUsbGadget::OpenFiles(int endpoint) const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    if (endpoint == 0)
        return m_Ep0Open;
    return endpoint > 0 && endpoint < 3 ? m_BulkOpen[endpoint] : 0;
}

QJsonObject SimUsbGadget::State() const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    static const char* const FUNCTION_NAMES[] = {"descriptors", "strings", "active"};
    QJsonObject state;
    // Indexed by the enum's value, so the names have to stay in the order of eFunctionState.
    state[QStringLiteral("function")] = QLatin1String(FUNCTION_NAMES[m_Function]);
    state[QStringLiteral("bound")] = m_Bound;
    state[QStringLiteral("enabled")] = m_Enabled;
    state[QStringLiteral("host")] = m_Host;
    state[QStringLiteral("ep0_open")] = m_Ep0Open;
    state[QStringLiteral("ep1_open")] = m_BulkOpen[1];
    state[QStringLiteral("ep2_open")] = m_BulkOpen[2];
    state[QStringLiteral("ep1_opens")] = m_BulkOpens[1];
    state[QStringLiteral("ep2_opens")] = m_BulkOpens[2];
    // Sent by the host and not read by the function: completed into a read
    // not yet returned, or still waiting on the host's side.
    int waiting = 0;
    // FIONREAD gives the bytes that have arrived in the socket and are not yet read. Without a
    // host, or if the call fails, the count is 0.
    if (m_HostFd < 0 || ::ioctl(m_HostFd, FIONREAD, &waiting) < 0)
        waiting = 0;
    state[QStringLiteral("rx_pending")] = m_Rx.size() + waiting;
    state[QStringLiteral("rx_host")] = waiting;
    state[QStringLiteral("rx_read")] = double(m_RxRead);
    state[QStringLiteral("reads_pending")] = m_ReadsPending;
    state[QStringLiteral("tx_pending")] = m_Tx.size();
    state[QStringLiteral("enumeration_ms")] = double(m_EnumerationUs / 1000);
    state[QStringLiteral("enumerating")] = m_ConfigureAt >= 0;
    // A hold that is over would give a negative rest, which is shown as 0.
    state[QStringLiteral("ep0_held_ms")] =
        double(std::max<int64_t>(0, m_Ep0HeldUntil - m_World.SimTimeUs()) / 1000);
    QJsonArray events;
    for (const uint8_t type : m_Events)
        events.append(EventName(type));
    state[QStringLiteral("events")] = events;
    state[QStringLiteral("control_answers")] = m_ControlAnswers;
    state[QStringLiteral("stalls")] = m_Stalls;
    return state;
}

QJsonObject SimUsbGadget::HandleControl(const QJsonObject& request)
{
    const QString op = request.value(QStringLiteral("op")).toString();
    QJsonObject answer;
    if (op == QLatin1String("usb.state"))
    {
        answer = State();
        answer[QStringLiteral("ok")] = true;
        return answer;
    }
    if (op == QLatin1String("usb.set"))
    {
        const QString refused = ApplyKnobs(request, true);
        answer = State();
        answer[QStringLiteral("ok")] = refused.isEmpty();
        if (!refused.isEmpty())
            answer = QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), refused}};
        return answer;
    }
    if (op != QLatin1String("usb.event"))
    {
        answer[QStringLiteral("ok")] = false;
        answer[QStringLiteral("error")] = QStringLiteral("unknown op \"%1\"").arg(op);
        return answer;
    }
    const QJsonValue value = request.value(QStringLiteral("event"));
    int type = -1;
    // A whole number from 0 to 255 is accepted; 3.5 or 256 leaves type at -1, which is refused
    // below.
    if (value.isDouble() && value.toDouble() >= 0 && value.toDouble() <= 255 &&
        value.toDouble() == std::floor(value.toDouble()))
        type = value.toInt();
    // The position of a name in the table is its event type, and case does not matter: "setup"
    // finds SETUP at 4.
    for (int i = 0; i < 7; ++i)
        if (value.isString() && value.toString().toUpper() == QLatin1String(EVENT_NAMES[i]))
            type = i;
    QString error;
    // A SETUP without "setup" goes out with all eight bytes zero.
    QByteArray setup(8, '\0');
    bool ok = type >= 0;
    if (!ok)
        error =
            QStringLiteral("event must be BIND, UNBIND, ENABLE, DISABLE, SETUP, SUSPEND, RESUME or a number");
    else if (request.contains(QStringLiteral("setup")))
    {
        // Checked whole before the event is raised: a refusal raises nothing.
        const QJsonValue given = request.value(QStringLiteral("setup"));
        static const struct
        {
            const char* name;
            int64_t max;
        } FIELDS[] = {{"bRequestType", 0xFF},
                      {"bRequest", 0xFF},
                      {"wValue", 0xFFFF},
                      {"wIndex", 0xFFFF},
                      {"wLength", 0xFFFF}};
        if (type != eSetup)
            error = QStringLiteral("only a SETUP takes \"setup\"");
        else if (!given.isObject())
            error =
                QStringLiteral("setup must be an object of bRequestType, bRequest, wValue, wIndex, wLength");
        const QJsonObject fields = given.toObject();
        // A member with an unknown name is refused, so a misspelt field does not pass unnoticed as
        // a 0. The loop stops at the first one, whose name goes into the error.
        for (auto it = fields.begin(); error.isEmpty() && it != fields.end(); ++it)
            if (std::none_of(std::begin(FIELDS), std::end(FIELDS),
                             [&it](const auto& field) { return it.key() == QLatin1String(field.name); }))
                error = QStringLiteral("setup takes no \"%1\" (its members: bRequestType, bRequest, wValue, "
                                       "wIndex, wLength)")
                            .arg(it.key());
        int offset = 0;
        // Lays the fields out in the order of the table, low byte first: wValue 0x0102 becomes 02
        // 01 at offsets 2 and 3, and 1 + 1 + 2 + 2 + 2 fills the eight bytes. After an error no
        // further field is read, and the setup is not used.
        for (const auto& field : FIELDS)
        {
            int64_t number = 0;
            if (error.isEmpty() &&
                !SimControlServer::TakeInteger(fields, field.name, 0, field.max, &number, &error))
                error = QStringLiteral("setup: %1").arg(error);
            setup[offset] = char(number & 0xFF);
            if (field.max > 0xFF)
                setup[++offset] = char((number >> 8) & 0xFF);
            ++offset;
        }
        ok = error.isEmpty();
    }
    // A number that belongs to a named event takes the same checked path as the name; higher ones
    // go straight into the queue.
    if (ok && type > eResume)
        RaiseRawEvent(uint8_t(type));
    else if (ok)
        ok = RaiseEvent(eEvent(type), setup, &error);
    answer[QStringLiteral("ok")] = ok;
    if (!ok)
        answer[QStringLiteral("error")] = error;
    return answer;
}

// Serves two callers: with control true the fields of a "usb.set" request, with false a settings
// object, which may not hold ep0. Returns an empty string when all was accepted.
QString SimUsbGadget::ApplyKnobs(const QJsonObject& knobs, bool control)
{
    // Checked whole before anything is set: a refusal changes nothing.
    int64_t enumeration = -1;
    // -1 stands for "not given", because 0 is a valid value for both knobs.
    int64_t hold = -1;
    QString error;
    for (auto it = knobs.begin(); it != knobs.end(); ++it)
    {
        const QString key = it.key();
        // These two members belong to the request itself and are not settings.
        if (control && (key == QLatin1String("op") || key == QLatin1String("id")))
            continue;
        if (key == QLatin1String("enumeration_ms"))
        {
            if (!SimControlServer::TakeInteger(knobs, "enumeration_ms", 0, MAX_ENUMERATION_MS, &enumeration,
                                               &error))
                return error;
        }
        else if (control && key == QLatin1String("hold_ep0_ms"))
        {
            if (!SimControlServer::TakeInteger(knobs, "hold_ep0_ms", 0, MAX_EP0_HOLD_MS, &hold, &error))
                return error;
        }
        else
            return control
                       ? QStringLiteral("usb.set takes enumeration_ms and hold_ep0_ms, not \"%1\"").arg(key)
                       : QStringLiteral("takes enumeration_ms, not \"%1\"").arg(key);
    }
    if (enumeration >= 0)
        SetEnumerationMs(int(enumeration));
    if (hold >= 0)
        HoldEp0(int(hold));
    return QString();
}

QString SimUsbGadget::ApplySetting(const QJsonValue& value)
{
    if (!value.isObject())
        return QStringLiteral("must be an object such as {\"enumeration_ms\": 300}");
    return ApplyKnobs(value.toObject(), false);
}

bool SimUsbGadget::StartHost(const QString& path)
{
    const QByteArray local = path.toLocal8Bit();
    struct sockaddr_un address = {};
    // A path as long as the array is refused too, since one byte has to remain for the ending
    // zero, which the cleared address provides.
    if (local.size() >= int(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, local.constData(), size_t(local.size()));
    m_ListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_ListenFd < 0)
        return false;
    ::unlink(local.constData()); // left by an earlier run
    // The mode is set before listen, so no other user can connect in between: until then the
    // socket accepts no connections.
    if (::bind(m_ListenFd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) < 0 ||
        ::chmod(local.constData(), 0600) < 0 || ::listen(m_ListenFd, 4) < 0 ||
        ::pipe2(m_WakePipe, O_CLOEXEC | O_NONBLOCK) < 0)
    {
        ::close(m_ListenFd);
        m_ListenFd = -1;
        return false;
    }
    m_HostPath = path;
    // Started last, because the thread uses the socket and the pipe made above. After an earlier
    // failure there is no thread, and StopHost returns at once.
    m_HostThread = std::thread([this] { RunHost(); });
    return true;
}

void SimUsbGadget::StopHost()
{
    // Also makes a second call harmless, as the destructor may run after an explicit stop.
    if (!m_HostThread.joinable())
        return;
    // RunHost tells this byte from the 'w' of WakeHost when it empties the pipe.
    const char stop = 'q';
    (void)!::write(m_WakePipe[1], &stop, 1);
    m_HostThread.join();
    // Closed after the join, because the thread polls these descriptors until it ends.
    if (m_HostFd >= 0)
        ::close(m_HostFd);
    ::close(m_ListenFd);
    ::close(m_WakePipe[0]);
    ::close(m_WakePipe[1]);
    m_HostFd = m_ListenFd = m_WakePipe[0] = m_WakePipe[1] = -1;
    ::unlink(m_HostPath.toLocal8Bit().constData());
}

void SimUsbGadget::WakeHost()
{
    // The pipe does not block. When it is full the byte is lost but not the wake, since the bytes
    // already in it wake the thread. After StopHost the end is -1 and nothing is written.
    if (m_WakePipe[1] >= 0)
    {
        const char wake = 'w';
        (void)!::write(m_WakePipe[1], &wake, 1);
    }
}

void SimUsbGadget::RunHost()
{
    for (;;)
    {
        // One cable: a second host waits in the backlog until the first has
        // gone. Host bytes are taken only into a pending ep1 read, at most its
        // length; the rest waits in the socket, as a NAKed OUT does.
        struct pollfd fds[3] = {{m_WakePipe[0], POLLIN, 0}, {-1, POLLIN, 0}, {m_HostFd, 0, 0}};
        size_t room = 0;
        int timeout = -1;
        {
            // What to poll for is worked out under the lock, but the poll itself runs without it,
            // so other calls can go on. A change made in between arrives through the pipe.
            std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
            // Done before the timeout is worked out: Plug clears m_ConfigureAt, and the wait is
            // then unlimited.
            if (m_ConfigureAt >= 0 && m_World.SimTimeUs() >= m_ConfigureAt)
                Plug();
            timeout = HostMsUntil(m_ConfigureAt);
            // poll skips an entry with a negative descriptor, so the listening socket is watched
            // only while no host is connected.
            if (m_HostFd < 0)
                fds[1].fd = m_ListenFd;
            room = RxRoom();
            // Without any requested event poll still reports a hang-up or an error, so a host that
            // leaves is noticed even when no transfer is wanted.
            if (room > 0)
                fds[2].events |= POLLIN;
            if (!m_Tx.isEmpty())
                fds[2].events |= POLLOUT;
        }
        if (::poll(fds, 3, timeout) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
        {
            char drain[64];
            bool stop = false;
            ssize_t n;
            // Empties the pipe, so many wakes make one pass of the loop. The read ends at EAGAIN,
            // and a stop byte is found wherever it lies among the others.
            while ((n = ::read(m_WakePipe[0], drain, sizeof drain)) > 0)
                stop = stop || std::memchr(drain, 'q', size_t(n)) != nullptr;
            if (stop)
                return;
        }
        if (fds[1].revents & POLLIN)
        {
            const int host = ::accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // A failed accept is passed over; the loop just polls again.
            if (host >= 0)
            {
                std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
                m_HostFd = host;
                m_Host = true;
                Trace(QStringLiteral("plug"));
                // If the function is not described yet, FunctionReady starts the enumeration later
                // because m_Host is set. Host and function may therefore come in either order.
                if (m_Function == eActive)
                    StartEnumeration();
            }
            continue;
        }
        if (m_HostFd < 0 || !fds[2].revents)
            continue;
        bool gone = (fds[2].revents & (POLLHUP | POLLERR)) != 0;
        if (!gone && (fds[2].revents & (POLLIN | POLLOUT)))
        {
            std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
            gone = ((fds[2].revents & POLLIN) && !TryReceive()) || ((fds[2].revents & POLLOUT) && !TrySend());
        }
        if (gone)
        {
            // Closing and resetting happen under one lock, so State cannot query a descriptor
            // number that is already closed.
            std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
            ::close(m_HostFd);
            m_HostFd = -1;
            Unplug();
        }
    }
}
