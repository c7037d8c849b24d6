#pragma once

// The measure key: the kernel's input-event device, read without blocking.

#include <cstdint>
#include <vector>

class Keypad
{
public:
    Keypad();
    ~Keypad();
    Keypad(const Keypad&) = delete;
    Keypad& operator=(const Keypad&) = delete;

    // Opens "/dev/input/event0"; the descriptor or the negative error.
    int Init();
    bool IsInitialized() const { return m_bInitialized; }

    // The codes of the keys released since the last call, in order; the
    // read's result (negative errno when it failed).
    int GetKeypresses(std::vector<uint16_t>* keysPressed);

private:
    bool m_bInitialized;
    int32_t m_EventFD;
};
