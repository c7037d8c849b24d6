/*
 * Drives one pin by writing text to its sysfs attribute files through the DriverIO helpers. Init
 * comes first: it exports the pin, sets it up and opens the value file, whose handle SetGPIO and
 * an input's GetGPIO then use. An output's level is remembered in memory, so reading it back
 * touches no file.
 */
#include "GPIO.h"

#include "DriverIO.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace
{
constexpr size_t VALUE_TEXT_LENGTH = 256;

void PinPath(char* path, size_t size, uint32_t pin, const char* attribute)
{
    std::snprintf(path, size, "/sys/class/gpio/gpio%u/%s", pin, attribute);
}
} // namespace

// Handle 0 counts as not open, so SetGPIO answers -1 until Init has succeeded.
GPIO::GPIO() : m_PinNum(0), m_FileHandle(0), m_bDirIn(false), m_bAsserted(false) {}

GPIO::~GPIO()
{
    Unexport();
    if (m_FileHandle > 0)
        DriverClose(m_FileHandle);
}

int GPIO::Init(uint32_t pin, bool dirIn, bool risingEdge)
{
    m_PinNum = pin;
    m_bDirIn = dirIn;
    m_bAsserted = false;

    if (Export() < 0)
    {
        Unexport();
        const int retry = Export();
        if (retry < 0)
            return retry;
    }

    // The longest path, with a ten-digit pin and "direction", has 40 characters.
    char path[64];
    PinPath(path, sizeof(path), m_PinNum, "direction");
    if (dirIn)
        DriverWrite(path, "in", 2);
    else
        DriverWrite(path, "out", 3);

    if (dirIn)
    {
        const int edge = SetGpioEdge(risingEdge);
        if (edge < 0)
            return edge;
    }

    PinPath(path, sizeof(path), m_PinNum, "value");
    const int handle = DriverOpen(path, O_RDWR);
    if (handle < 0)
        return handle;
    m_FileHandle = handle;
    return 0;
}

int GPIO::Export()
{
    return static_cast<int>(DriverWrite("/sys/class/gpio/export", static_cast<int>(m_PinNum)));
}

int GPIO::Unexport()
{
    return static_cast<int>(DriverWrite("/sys/class/gpio/unexport", static_cast<int>(m_PinNum)));
}

int GPIO::SetGpioEdge(bool rising)
{
    char path[64];
    PinPath(path, sizeof(path), m_PinNum, "edge");
    return rising ? static_cast<int>(DriverWrite(path, "rising", 6))
                  : static_cast<int>(DriverWrite(path, "falling", 7));
}

int GPIO::SetGPIO(bool level)
{
    const int result = static_cast<int>(DriverWrite(m_FileHandle, level ? "1" : "0", 1));
    // Changed only after a successful write, so a failed one leaves GetGPIO answering the earlier
    // level.
    if (result >= 0)
        m_bAsserted = level;
    return result;
}

int GPIO::GetGPIO(bool* level)
{
    if (!m_bDirIn)
    {
        *level = m_bAsserted;
        return 0;
    }
    char text[VALUE_TEXT_LENGTH + 1] = {};
    // An input answers the byte count: "1\n" gives 2 and true. On 0 or less, the level is left
    // alone.
    const int result = static_cast<int>(DriverRead(m_FileHandle, text, VALUE_TEXT_LENGTH));
    if (result <= 0)
        return result;
    *level = std::strtol(text, nullptr, 10) != 0;
    return result;
}
