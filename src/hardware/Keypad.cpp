/*
 * Collects key releases from the kernel's event queue, up to 64 records a call, without waiting. A
 * key held down is reported once, when it is let go.
 */
#include "Keypad.h"

#include "drivers/OSCalls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>

namespace
{
constexpr size_t MAX_RECORDS = 64;
constexpr int32_t KEY_RELEASED = 0;
} // namespace

Keypad::Keypad() : m_bInitialized(false), m_EventFD(-1) {}

Keypad::~Keypad()
{
    if (m_EventFD >= 0)
        OSCalls::Close(m_EventFD);
}

int Keypad::Init()
{
    const int fd = OSCalls::Open("/dev/input/event0", O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -errno;
    m_EventFD = fd;
    m_bInitialized = true;
    return fd;
}

int Keypad::GetKeypresses(std::vector<uint16_t>* keysPressed)
{
    keysPressed->clear();
    if (m_EventFD < 0)
        return -EBADF;
    // Records of the running kernel's own size (16 bytes on the board's 32-bit ABI).
    struct input_event records[MAX_RECORDS];
    // With O_NONBLOCK an empty queue is an error too, normally EAGAIN, so a negative result can
    // simply mean that no key was used.
    const ssize_t got = OSCalls::Read(m_EventFD, records, sizeof(records));
    if (got < 0)
        return -errno;
    const size_t count = static_cast<size_t>(got) / sizeof(struct input_event);
    for (size_t i = 0; i < count; ++i)
        if (records[i].type == EV_KEY && records[i].value == KEY_RELEASED)
            keysPressed->push_back(records[i].code);
    // This counts bytes, not keys: two 16-byte records give 32 even if neither is a release.
    return static_cast<int>(got);
}
