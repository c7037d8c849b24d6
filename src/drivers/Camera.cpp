/*
 * Drives one of two image-sensor chips over I2C and starts exposures with a pulse on a trigger
 * line. Init has to come first: it raises the lines, finds out which chip answers, and leaves the
 * chip id, pixel clock and width that later methods work from. An exposure time becomes a count of
 * sensor rows, goes into two registers, and is converted back to give the time really obtained.
 * Failures come back as negative statuses, except that SetBinSkip throws for an unlisted factor.
 */
#include "Camera.h"

#include "BoardPins.h"

#include "base/StatusCodes.h"
#include "base/SystemClock.h"

#include <cerrno>
#include <cmath>

namespace
{
constexpr int64_t REGISTER_WAIT_US = 10000;
constexpr int64_t OSCILLATOR_WAIT_US = 1000000;
constexpr uint8_t REGISTER_CHIP_ID = 0x00;
constexpr uint8_t REGISTER_ROW_START = 0x01;
constexpr uint8_t REGISTER_COLUMN_START = 0x02;
constexpr uint8_t REGISTER_ROW_SIZE = 0x03;
constexpr uint8_t REGISTER_COLUMN_SIZE = 0x04;
constexpr uint8_t REGISTER_OUTPUT_CONTROL = 0x07;
constexpr uint16_t OUTPUT_CONTROL_RUNNING = 0x0002;
constexpr uint8_t REGISTER_SHUTTER_UPPER = 0x08;
constexpr uint8_t REGISTER_SHUTTER_LOWER = 0x09;
constexpr uint8_t REGISTER_ROW_MODE = 0x22;
constexpr uint8_t REGISTER_COLUMN_MODE = 0x23;
// An actual time converted back must give its own rows despite rounding.
constexpr double ROWS_EPSILON = 1e-9;

// One register write of a setup sequence. SetRegister already waits 10 ms after a write; extraWait
// adds another 10 ms before the next step.
struct SetupStep
{
    uint8_t reg;
    uint16_t value;
    bool extraWait;
};

// After the window, the same on both chips: the gains and offsets in the
// order blue, red, green1, green2.
constexpr SetupStep COMMON_SETUP[] = {
    {0x20, 0x0000, false},
    {0x4B, 0x0000, false},
    {0x62, 0x0001, false},
    {REGISTER_GAIN_BLUE, DEFAULT_GAIN, false},
    {REGISTER_OFFSET_BLUE, DEFAULT_OFFSET, false},
    {REGISTER_GAIN_RED, DEFAULT_GAIN, false},
    {REGISTER_OFFSET_RED, DEFAULT_OFFSET, false},
    {REGISTER_GAIN_GREEN1, DEFAULT_GAIN, false},
    {REGISTER_OFFSET_GREEN1, DEFAULT_OFFSET, false},
    {REGISTER_GAIN_GREEN2, DEFAULT_GAIN, false},
    {REGISTER_OFFSET_GREEN2, DEFAULT_OFFSET, false},
    {0x1E, 0x4317, false},
};

// Then each chip's own.
constexpr SetupStep MT9P006_SETUP[] = {
    {0x10, 0x0051, false}, {0x11, 0x2101, false}, {0x12, 0x0002, false}, {0x07, 0x1F8E, false},
    {0x0A, 0x8000, true},  {0x10, 0x0053, true},  {0x0B, 0x0005, true},  {0x0B, 0x0000, false},
};

constexpr SetupStep MT9M032_SETUP[] = {
    {0x9F, 0x0070, false}, {0x9E, 0x101E, false}, {0x11, 0xAF03, false}, {0x0A, 0x8000, true},
    {0x10, 0x0053, true},  {0x9F, 0x3070, true},  {0x0B, 0x0005, true},  {0x0B, 0x0004, false},
};

constexpr uint32_t MT9P006_PIXEL_CLOCK = 88000000;
constexpr uint32_t MT9M032_PIXEL_CLOCK = 50000000;

// The code repeats the factor less one in its two low hex digits, so 3 gives 0x0022. Factor 0
// stands for no reduction; 1 is not in the table and is refused.
struct BinSkipCode
{
    uint8_t factor;
    uint16_t code;
};
constexpr BinSkipCode BIN_SKIP[] = {{0, 0x0000}, {2, 0x0011}, {3, 0x0022}, {4, 0x0033}};

// Writes the steps in table order and stops at the first failure, leaving the later registers as
// they were. Success is 1, not 0, so callers test for a negative status.
int RunSteps(Camera& camera, const SetupStep* steps, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const int status = camera.SetRegister(steps[i].reg, steps[i].value);
        if (status < 0)
            return status;
        if (steps[i].extraWait)
            SystemClock::SleepInstrumentUs(REGISTER_WAIT_US);
    }
    return 1;
}

// Window first, then the common registers, then the chip's own. For the MT9P006 that is 4 + 12 + 8
// writes and 3 extra waits, so Init spends at least 270 ms here.
template <size_t N>
int RunSetup(Camera& camera, const SetupStep (&steps)[N], uint16_t left, uint16_t top, uint16_t width,
             uint16_t height)
{
    int status = camera.SetBorders(left, top, width, height);
    if (status >= 0)
        status = RunSteps(camera, COMMON_SETUP, sizeof(COMMON_SETUP) / sizeof(SetupStep));
    if (status >= 0)
        status = RunSteps(camera, steps, N);
    return status;
}
} // namespace

Camera::Camera() = default;

// May be called again: the lines stay open, and the reset line is raised once more before the
// sensor is looked for and configured from the start.
int Camera::Init()
{
    if (!m_bLinesOpen)
    {
        int status = m_GPIO_CamReset.Init(GPIO4_8, false, false);
        if (status < 0)
            return status;
        status = m_GPIO_CamReset.SetGPIO(true);
        if (status < 0)
            return status;
        status = m_Trigger.Init(GPIO5_13, false);
        if (status < 0)
            return status;
        status = m_GPIO_EnCamOSC.Init(GPIO5_12, false, false);
        if (status < 0)
            return status;
        // Set after all three lines have opened, so a call that failed part-way makes the next one
        // open them all again.
        m_bLinesOpen = true;
    }
    else
    {
        const int status = m_GPIO_CamReset.SetGPIO(true);
        if (status < 0)
            return status;
    }
    const int oscillator = SetEnCamOSC(true);
    if (oscillator < 0)
        return oscillator;
    SystemClock::SleepInstrumentUs(OSCILLATOR_WAIT_US);

    // A chip that does not answer, or answers an unknown id, at the first
    // address leaves the second one to try.
    m_CamID = 0;
    if (OpenSensor(I2C_ADDR_MT9P006) >= 0)
    {
        // The outcome of this first read is ignored; the second read decides the id.
        GetRegister(REGISTER_CHIP_ID, &m_CamID);
        if (GetRegister(REGISTER_CHIP_ID, &m_CamID) < 0)
            m_CamID = 0;
    }
    // Either known id is accepted at the first address. The second address is tried when the first
    // gave neither, and the id is zeroed so that no unknown value is left over from it.
    if (m_CamID != MT9P006_ID && m_CamID != MT9M032_ID)
    {
        m_CamID = 0;
        if (OpenSensor(I2C_ADDR_MT9M032) >= 0 && GetRegister(REGISTER_CHIP_ID, &m_CamID) < 0)
            m_CamID = 0;
    }

    int status;
    if (m_CamID == MT9M032_ID)
        status = ConfigureMT9M032();
    else if (m_CamID == MT9P006_ID)
        status = ConfigureMT9P006();
    else
        return -EADDRNOTAVAIL;
    if (status >= 0)
        m_bInitialized = true;
    return status;
}

// The address is stored before the bus is opened, so GetI2CAddress reports the last one tried,
// even when no chip answered there.
int Camera::OpenSensor(uint8_t address)
{
    m_I2C_Address = address;
    // A new handle each time: the one of the last Init is closed with its object.
    m_I2C_Cam = std::make_unique<I2C>();
    return m_I2C_Cam->Init(I2C_CAM_BUS, address);
}

int Camera::ConfigureMT9P006()
{
    // The pixel clock holds whatever the sequence's writes do.
    m_PixelClock = MT9P006_PIXEL_CLOCK;
    return RunSetup(*this, MT9P006_SETUP, 0, 0, DEFAULT_IMAGE_WIDTH_MT9P006, DEFAULT_IMAGE_HEIGHT_MT9P006);
}

int Camera::ConfigureMT9M032()
{
    m_PixelClock = MT9M032_PIXEL_CLOCK;
    return RunSetup(*this, MT9M032_SETUP, 16, 8, DEFAULT_IMAGE_WIDTH_MT9M032, DEFAULT_IMAGE_HEIGHT_MT9M032);
}

int Camera::GetRegister(uint8_t reg, uint16_t* value)
{
    if (!m_I2C_Cam)
        return -EBADF;
    return m_I2C_Cam->Receive16bit(reg, value);
}

// The wait follows each write, failed ones included, so callers can write registers one after
// another without pausing themselves. Before a sensor has been opened the status is -EBADF.
int Camera::SetRegister(uint8_t reg, uint16_t value)
{
    const int status = m_I2C_Cam ? m_I2C_Cam->Send16bit(reg, value) : -EBADF;
    SystemClock::SleepInstrumentUs(REGISTER_WAIT_US);
    return status;
}

int Camera::SetEnCamOSC(bool enabled)
{
    return m_GPIO_EnCamOSC.SetGPIO(enabled);
}

// The size registers hold the size less one: a height of 1000 is written as 999. Width and height
// must therefore be at least 1, since 0 would wrap to 65535.
int Camera::SetBorders(uint16_t left, uint16_t top, uint16_t width, uint16_t height)
{
    int status = SetRegister(REGISTER_ROW_START, static_cast<uint16_t>(top + BLACK_BOUNDARY_MT9P006_TOP));
    if (status < 0)
        return status;
    status = SetRegister(REGISTER_COLUMN_START, static_cast<uint16_t>(left + BLACK_BOUNDARY_MT9P006_RIGHT));
    if (status < 0)
        return status;
    status = SetRegister(REGISTER_ROW_SIZE, static_cast<uint16_t>(height - 1));
    if (status < 0)
        return status;
    status = SetRegister(REGISTER_COLUMN_SIZE, static_cast<uint16_t>(width - 1));
    if (status < 0)
        return status;
    // Kept for the exposure conversions, where the width sets how long a row takes. It changes
    // after all four writes have succeeded.
    m_Width = width;
    return status;
}

// Undoes the offsets of SetBorders. The four outputs are written after the last read succeeds, so
// on failure the caller's values stay untouched.
int Camera::GetBorders(uint16_t* left, uint16_t* top, uint16_t* width, uint16_t* height)
{
    uint16_t row = 0, column = 0, rows = 0, columns = 0;
    int status = GetRegister(REGISTER_ROW_START, &row);
    if (status >= 0)
        status = GetRegister(REGISTER_COLUMN_START, &column);
    if (status >= 0)
        status = GetRegister(REGISTER_ROW_SIZE, &rows);
    if (status >= 0)
        status = GetRegister(REGISTER_COLUMN_SIZE, &columns);
    if (status < 0)
        return status;
    *top = static_cast<uint16_t>(row - BLACK_BOUNDARY_MT9P006_TOP);
    *left = static_cast<uint16_t>(column - BLACK_BOUNDARY_MT9P006_RIGHT);
    *height = static_cast<uint16_t>(rows + 1);
    *width = static_cast<uint16_t>(columns + 1);
    return status;
}

// The limit depends on the chip Init found; with no known chip the status is -ECOMM and the output
// is left alone.
int Camera::GetMaxWidth(uint16_t* w)
{
    if (m_CamID == MT9P006_ID)
        *w = MAX_IMAGE_WIDTH_MT9P006;
    else if (m_CamID == MT9M032_ID)
        *w = MAX_IMAGE_WIDTH_MT9M032;
    else
        return -ECOMM;
    return 0;
}

int Camera::GetMaxHeight(uint16_t* h)
{
    if (m_CamID == MT9P006_ID)
        *h = MAX_IMAGE_HEIGHT_MT9P006;
    else if (m_CamID == MT9M032_ID)
        *h = MAX_IMAGE_HEIGHT_MT9M032;
    else
        return -ECOMM;
    return 0;
}

// Rows and columns get the same code, the rows first. A factor that is not in BIN_SKIP throws
// before any register is written.
void Camera::SetBinSkip(uint8_t factor)
{
    for (const BinSkipCode& entry : BIN_SKIP)
    {
        if (entry.factor != factor)
            continue;
        if (SetRegister(REGISTER_ROW_MODE, entry.code) >= 0)
            SetRegister(REGISTER_COLUMN_MODE, entry.code);
        return;
    }
    throw STATUS_BAD_CMD_ARG;
}

// Reads the row register alone, as SetBinSkip gives both the same code. A code outside the table
// gives -ELOOP and leaves the output unset.
int Camera::GetBinSkip(uint8_t* factor)
{
    uint16_t code = 0;
    const int status = GetRegister(REGISTER_ROW_MODE, &code);
    if (status < 0)
        return status;
    for (const BinSkipCode& entry : BIN_SKIP)
        if (entry.code == code)
        {
            *factor = entry.factor;
            return status;
        }
    return -ELOOP;
}

// Splits a 20-bit count over two registers, the top 4 bits in the upper one: 70000 is 0x11170, so
// 1 goes to the upper and 0x1170 to the lower.
int Camera::SetIntegrationRows(uint32_t rows)
{
    const int status = SetRegister(REGISTER_SHUTTER_UPPER, static_cast<uint16_t>((rows >> 16) & 0x000F));
    if (status < 0)
        return status;
    return SetRegister(REGISTER_SHUTTER_LOWER, static_cast<uint16_t>(rows & 0xFFFF));
}

int Camera::GetIntegrationRows(uint32_t* rows)
{
    uint16_t upper = 0, lower = 0;
    int status = GetRegister(REGISTER_SHUTTER_UPPER, &upper);
    if (status >= 0)
        status = GetRegister(REGISTER_SHUTTER_LOWER, &lower);
    if (status < 0)
        return status;
    *rows = (static_cast<uint32_t>(upper) << 16) | lower;
    return status;
}

// Divides the pixel clocks in the time, plus the fixed shutter overhead, by the clocks in one row,
// and rounds down. Overhead aside, 1 ms at 50 MHz is 50000 clocks, which at 2000 clocks a row
// makes 25 rows.
int Camera::Integrationtime2Rows(double t, uint32_t* rows)
{
    const double exact = (SHUTTEROVERHEAD + static_cast<double>(m_PixelClock) * t) /
                         static_cast<double>(m_Width + MINIMAL_H_BLANK);
    // Without the epsilon, an exact 13 rows that came out as 12.9999999995 would be cut to 12, and
    // a time would shrink each time it was converted.
    const double truncated = std::floor(exact + ROWS_EPSILON);
    uint32_t result = truncated <= 0.0            ? 0u
                      : truncated >= 4294967295.0 ? 0xFFFFFFFFu
                                                  : static_cast<uint32_t>(truncated);
    // At least one row is exposed, so a zero or very short time gives the shortest exposure
    // instead of none.
    if (result == 0)
        result = 1;
    *rows = result;
    return 0;
}

// The inverse of Integrationtime2Rows: the overhead added there is taken off here. The clock stays
// 0 until a chip has been configured, which gives -ELIBBAD.
int Camera::Rows2Integrationtime(uint32_t rows, double* t)
{
    if (m_PixelClock == 0)
        return -ELIBBAD;
    const uint32_t numerator = rows * (m_Width + MINIMAL_H_BLANK) - SHUTTEROVERHEAD;
    *t = static_cast<double>(numerator) / static_cast<double>(m_PixelClock);
    return 0;
}

// Shows what a time would be rounded to without touching the sensor. The first status needs no
// check because that conversion always returns 0.
int Camera::ConvertDesiredIntegrationTimeToActual(double t, double* actual)
{
    uint32_t rows = 0;
    Integrationtime2Rows(t, &rows);
    return Rows2Integrationtime(rows, actual);
}

int Camera::SetIntegrationTime(double t, double* actual)
{
    uint32_t rows = 0;
    int status = Integrationtime2Rows(t, &rows);
    if (status < 0)
        return status;
    status = SetIntegrationRows(rows);
    if (status < 0)
        return status;
    double time = 0.0;
    status = Rows2Integrationtime(rows, &time);
    if (status < 0)
        return status;
    // The pair is stored after the registers are written, so when a new time fails, AcquireImage
    // still sees it as different and tries the write again.
    m_IntegrationTimeActual = time;
    *actual = time;
    m_IntegrationTimeDesired = t;
    return status;
}

// Converts the row count read back from the sensor, so the result is the rounded time in force,
// not the one asked for.
int Camera::GetIntegrationTime(double* t)
{
    uint32_t rows = 0;
    const int status = GetIntegrationRows(&rows);
    if (status < 0)
        return status;
    return Rows2Integrationtime(rows, t);
}

// An unchanged time skips both shutter writes, and so their two 10 ms waits, and answers the
// stored actual time. The comparison is exact, so even a tiny difference rewrites the registers.
// The status returned is that of the trigger pulse.
int Camera::AcquireImage(double t, double* actual)
{
    if (t != m_IntegrationTimeDesired)
    {
        const int status = SetIntegrationTime(t, actual);
        if (status < 0)
            return status;
    }
    else
    {
        *actual = m_IntegrationTimeActual;
    }
    return m_Trigger.TriggerPulse(static_cast<int32_t>(m_TriggerTime_us));
}

// Repeats the last exposure: passing the stored desired time makes the other overload go straight
// to the trigger.
int Camera::AcquireImage()
{
    double actual = 0.0;
    return AcquireImage(m_IntegrationTimeDesired, &actual);
}

// Stored here and used as the pulse length from the next AcquireImage on.
uint32_t Camera::SetTriggerTime_us(uint32_t us)
{
    m_TriggerTime_us = us;
    return m_TriggerTime_us;
}

// Reads the register first so that its other bits survive: stopping turns 0x1F8E into 0x1F8C. The
// standby flag follows after a successful write, so a failure leaves it as it was.
int Camera::SetRunning(bool running)
{
    uint16_t control = 0;
    int status = GetRegister(REGISTER_OUTPUT_CONTROL, &control);
    if (status < 0)
        return status;
    control = running ? static_cast<uint16_t>(control | OUTPUT_CONTROL_RUNNING)
                      : static_cast<uint16_t>(control & ~OUTPUT_CONTROL_RUNNING);
    status = SetRegister(REGISTER_OUTPUT_CONTROL, control);
    if (status >= 0)
        m_bStandby = !running;
    return status;
}

int Camera::EnterStandby()
{
    return SetRunning(false);
}

int Camera::ExitStandby()
{
    return SetRunning(true);
}

int Camera::GetI2CAddress(uint8_t* address)
{
    *address = m_I2C_Address;
    return 0;
}
