/*
 * Runs the wheel's motion controller through big-endian register transfers over SPI. MoveMotor is
 * the core: it loads the step count, mode, direction and current, starts the pulses and polls the
 * controller's counter until the move ends. Seek, SeekToOrigin and Home are built on it. Failed
 * register writes and overshoots travel as thrown statuses. Init must come first, because it
 * writes the defaults and the ramp; Home ends by zeroing the counter, which fixes the reference
 * for later positions.
 */
#include "Motor.h"

#include "base/Debug.h"
#include "base/InstrumentHelpers.h"
#include "base/StatusCodes.h"
#include "base/SystemClock.h"
#include "drivers/BoardPins.h"

#include <linux/spi/spidev.h>

namespace
{
constexpr uint16_t RMG_SETUP_VALUE = 1199;
constexpr uint16_t MAX_SPEED_REGISTER = 8191;
// An upper limit for the search, 125 steps more than MAX_POSITION; the controller stops earlier
// when it meets the origin.
constexpr uint32_t ORIGIN_RETURN_STEPS = 3325;
// With WALK_STEPS of 5 this allows up to 1250 steps to leave the origin.
constexpr uint32_t WALK_OFF_MOVES = 250;
constexpr uint32_t WALK_STEPS = 5;
constexpr uint32_t CHECK_STEPS = 2;
constexpr uint8_t RSTS_ORIGIN_BIT = 0x20;
constexpr int64_t POLL_US = 500;
constexpr int64_t SETTLE_US = 100000;

// Most significant byte first: 1199 in two bytes becomes 0x04, 0xAF. Higher bytes that do not fit
// are dropped.
std::vector<uint8_t> BigEndian(uint32_t value, size_t bytes)
{
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i)
        out[bytes - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

// The counter wraps: the signed 32-bit difference is the distance.
uint32_t StepsBetween(int32_t from, int32_t to)
{
    // Subtracting as unsigned avoids signed overflow: from 2147483647 to -2147483648 is a distance
    // of 1. The negation below is unsigned for the same reason.
    const int32_t difference = static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
    return difference < 0 ? 0u - static_cast<uint32_t>(difference) : static_cast<uint32_t>(difference);
}

uint32_t FromBigEndian(const std::vector<uint8_t>& bytes)
{
    uint32_t value = 0;
    for (uint8_t byte : bytes)
        value = (value << 8) | byte;
    return value;
}
} // namespace

Motor::Motor()
    : m_motorSpeedMultiplier{1.0, RMG_SETUP_VALUE}, m_CurrentPosition(0), m_HoldCurrentEnabled(false),
      m_address(MOTOR_FILTER), m_SteppingMethod(EIGHTH), m_bInitialized(false), m_bEnabled(false)
{
}

int Motor::Init(uint32_t spiDevice, uint32_t chipSelect, uint16_t initialSpeed, uint16_t operatingSpeed,
                uint16_t accelRampTime_ms, uint16_t decelRampTime_ms, MotorSteppingMethod stepMethod,
                bool holdCurrentEnabled)
{
    // The result is kept rather than returned at once, so the GPIO lines are set up even when the
    // SPI device did not open.
    const int opened = m_SPI.Init(spiDevice, chipSelect);
    const uint32_t busyPin = GPIO_BankPortToBit(3, 29);
    const uint32_t resetPin = GPIO_BankPortToBit(1, 1);
    // A line failure is reported only when the controller itself is there.
    auto lineFailed = [opened](const char* line, int result)
    {
        if (opened < 0 || result >= 0)
            return false;
        Error(QStringLiteral("Bad Status in %1.Init (%2)").arg(QLatin1String(line)).arg(result),
              STATUS_MOTOR_FAILED_INITIALIZATION, nullptr);
        return true;
    };
    // Whichever line fails, the remaining ones are still initialised, and the result stays that of
    // the first failure.
    int result = m_GPIO_MotorBusy.Init(busyPin, false, false);
    if (lineFailed("m_GPIO_MotorBusy", result))
    {
        m_GPIO_MotorInterrupt.Init(GPIO2_11, true, true);
        m_GPIO_MotorReset.Init(resetPin, false, false);
    }
    else
    {
        result = m_GPIO_MotorInterrupt.Init(GPIO2_11, true, true);
        if (lineFailed("m_GPIO_MotorInterrupt", result))
            m_GPIO_MotorReset.Init(resetPin, false, false);
        else
        {
            result = m_GPIO_MotorReset.Init(resetPin, false, false);
            if (!lineFailed("m_GPIO_MotorReset", result))
            {
                // Reached only when no line failure was reported; the object counts as initialised
                // only if the SPI device opened as well.
                result = opened < 0 ? opened : 0;
                m_bInitialized = opened >= 0;
            }
        }
    }

    // Set before SetRamping, whose speeds SpeedRegister divides by this multiplier.
    m_motorSpeedMultiplier = {1.0, RMG_SETUP_VALUE};
    m_SteppingMethod = stepMethod;
    SetDefaults();
    SetSpeedMultipler(RMG_SETUP_VALUE);
    SetRamping(initialSpeed, operatingSpeed, accelRampTime_ms, decelRampTime_ms);
    ResetMotorCounter();
    EnableMotorHoldCurrent(holdCurrentEnabled);
    return result;
}

void Motor::WriteMotorRegister(uint8_t registerStartAddress, const std::vector<uint8_t>& registerData)
{
    // The first byte holds the address in its high nibble and the command in its low one: address
    // 0 gives 0x02 for a write and 0x03 for a read.
    std::vector<uint8_t> tx = {static_cast<uint8_t>(m_address * 16 + WRITE_CMD), registerStartAddress};
    tx.insert(tx.end(), registerData.begin(), registerData.end());
    struct spi_ioc_transfer transfer = {};
    transfer.tx_buf = reinterpret_cast<uintptr_t>(tx.data());
    transfer.len = static_cast<uint32_t>(tx.size());
    if (m_SPI.Write(&transfer, 1) < 1)
        throw STATUS_MOTOR_CONTROLLER_ERROR;
}

void Motor::ReadMotorRegister(uint8_t registerStartAddress, std::vector<uint8_t>& data, uint32_t dataLen)
{
    uint8_t tx[2] = {static_cast<uint8_t>(m_address * 16 + READ_CMD), registerStartAddress};
    std::vector<uint8_t> rx(dataLen, 0);
    // The first transfer sends the command and register number, the second collects the reply.
    struct spi_ioc_transfer transfers[2] = {};
    transfers[0].tx_buf = reinterpret_cast<uintptr_t>(tx);
    transfers[0].len = sizeof(tx);
    transfers[1].rx_buf = reinterpret_cast<uintptr_t>(rx.data());
    transfers[1].len = dataLen;
    // A failed read is not reported: the bytes then read as zeros.
    if (m_SPI.Write(transfers, 2) < 0)
        rx.assign(dataLen, 0);
    // Appended, not assigned: callers that index from 0 must pass an empty vector.
    data.insert(data.end(), rx.begin(), rx.end());
}

void Motor::SetDefaults()
{
    // RENV1 and RENV2 are four bytes wide, RMD and RIOP two. Later moves adjust only bits in the
    // low bytes of RMD and RIOP.
    WriteMotorRegister(RENV1, {0x00, 0x00, 0x22, 0x01});
    WriteMotorRegister(RENV2, {0x00, 0x00, 0x88, 0x00});
    WriteMotorRegister(RMD, {0x00, 0x03});
    WriteMotorRegister(RIOP, {0x03, 0x00});
}

void Motor::SetSpeedMultipler(uint16_t value)
{
    WriteMotorRegister(RMG, BigEndian(value, 2));
}

uint16_t Motor::SpeedRegister(uint16_t speed) const
{
    // The negated comparison also rejects NaN. With the multiplier at 1.0, 8191 is the highest
    // speed accepted and 8192 throws; a fraction is cut off.
    const double value = speed / m_motorSpeedMultiplier.multipler;
    if (!(value >= 0.0) || value >= MAX_SPEED_REGISTER + 1.0)
        throw STATUS_MOTOR_CONTROLLER_ERROR;
    return static_cast<uint16_t>(value);
}

void Motor::SetInitialSpeed(uint16_t speed)
{
    WriteMotorRegister(RFL, BigEndian(SpeedRegister(speed), 2));
}

void Motor::SetOperatingSpeed(uint16_t speed)
{
    WriteMotorRegister(RFH1, BigEndian(SpeedRegister(speed), 2));
}

void Motor::SetAccelRate(uint16_t rate)
{
    WriteMotorRegister(RUR, BigEndian(rate, 2));
}

void Motor::SetDecelRate(uint16_t rate)
{
    WriteMotorRegister(RDR, BigEndian(rate, 2));
}

void Motor::SetStepsToMove(uint32_t steps)
{
    WriteMotorRegister(RMV, BigEndian(steps, 4));
}

void Motor::SetStartMethod(MotorStartMethod method)
{
    WriteMotorRegister(RCOM, {method});
}

void Motor::StopMotor(MotorStopMethod method)
{
    WriteMotorRegister(RCOM, {method});
}

void Motor::ResetMotorCounter()
{
    // The controller's counter and the local position are cleared together so that both start from
    // the same zero.
    WriteMotorRegister(RCOM, {RESET_MOTOR_COUNTER});
    m_CurrentPosition = 0;
}

template <typename Change> void Motor::ModifyLowByte(uint8_t reg, Change change)
{
    // Registers arrive high byte first, so index 1 is the low byte; the high byte is written back
    // as it was read.
    std::vector<uint8_t> value;
    ReadMotorRegister(reg, value, 2);
    value[1] = change(value[1]);
    WriteMotorRegister(reg, value);
}

void Motor::SetMoveMethod(MotorMoveMethod method)
{
    // The low four bits hold the move mode and bit 4 the direction. From the default 0x03,
    // positioning gives 0x05 and a forward direction then gives 0x15.
    ModifyLowByte(RMD, [method](uint8_t b) { return static_cast<uint8_t>((b & 0xF0) | (method & 0x0F)); });
}

void Motor::SetDirection(MotorDirection direction)
{
    ModifyLowByte(
        RMD, [direction](uint8_t b)
        { return static_cast<uint8_t>(direction == MOTOR_DIRECTION_FORWARD ? (b | 0x10) : (b & ~0x10)); });
}

void Motor::SetSteppingMethod(MotorSteppingMethod method)
{
    // Stepping uses bits 0 and 2; the mask keeps bit 1 (current) and bit 3 (driver). With the
    // driver on, 0x08 and EIGHTH give 0x0D.
    ModifyLowByte(RIOP, [method](uint8_t b) { return static_cast<uint8_t>((b & 0x0A) | method); });
}

void Motor::SetRunCurrent(MotorCurrents current)
{
    // Bit 1 selects the hold current: 0x0D becomes 0x0F for CURRENT_HOLD and stays 0x0D for
    // CURRENT_RUN.
    ModifyLowByte(RIOP, [current](uint8_t b) { return static_cast<uint8_t>((b & 0x0D) | current); });
}

void Motor::EnableMotorDriver(bool on)
{
    // Bit 3 switches the driver; bits 0 to 2 survive, so stepping and current settings outlast an
    // off and on.
    ModifyLowByte(RIOP, [on](uint8_t b) { return static_cast<uint8_t>((b & 0x07) | (on ? 0x08 : 0x00)); });
}

bool Motor::IsHome()
{
    std::vector<uint8_t> status;
    ReadMotorRegister(RSTS, status, 4);
    // Index 1 covers bits 16 to 23 of the 32-bit status, so the origin flag is bit 21.
    return (status[1] & RSTS_ORIGIN_BIT) != 0;
}

int32_t Motor::GetCurrentPosition()
{
    std::vector<uint8_t> counter;
    ReadMotorRegister(RCUN, counter, 4);
    return static_cast<int32_t>(FromBigEndian(counter));
}

uint32_t Motor::GetRemainingPulses()
{
    std::vector<uint8_t> remaining;
    ReadMotorRegister(RDWC, remaining, 4);
    return FromBigEndian(remaining);
}

bool Motor::IsMoving()
{
    std::vector<uint8_t> speed;
    ReadMotorRegister(RSPD, speed, 2);
    return speed[0] != 0 || speed[1] != 0;
}

int Motor::SetEnabled(bool on)
{
    // Records only what was asked for here; MoveMotor switches the driver on and off without
    // changing this flag.
    m_bEnabled = on;
    EnableMotorDriver(on);
    return 0;
}

int Motor::GetEnabled(bool* on) const
{
    *on = m_bEnabled;
    return 1;
}

void Motor::StopMotor()
{
    StopMotor(MOTOR_STOP_IMMEDIATE);
    m_CurrentPosition -= GetRemainingPulses();
}

void Motor::SetRamping(uint16_t initialSpeed, uint16_t operatingSpeed, uint16_t accelRampTimeMS,
                       uint16_t decelRampTimeMS)
{
    const uint16_t d = static_cast<uint16_t>(2 * (operatingSpeed - initialSpeed));
    // Equal speeds make d zero, and the fallback of 1.0 keeps the divisor positive. From 500 to
    // 1500 in 100 ms, d is 2000 and the rate is 0.1 * 9830400 / 1999, cut to 491.
    const double divisor = d < 2 ? 1.0 : d - 1.0;
    auto rate = [divisor](uint16_t ms)
    {
        const float seconds = static_cast<float>(ms) / 1000.0f;
        return static_cast<uint16_t>(
            static_cast<uint64_t>(seconds * static_cast<double>(MOT_REF_CLOCK) / divisor));
    };
    SetDecelRate(rate(decelRampTimeMS));
    SetAccelRate(rate(accelRampTimeMS));
    SetInitialSpeed(initialSpeed);
    SetOperatingSpeed(operatingSpeed);
}

void Motor::MoveMotor(uint32_t steps, MotorStartMethod startMethod, MotorMoveMethod moveMethod,
                      MotorDirection dir, MotorSteppingMethod steppingMethod)
{
    EnableMotorDriver(true);
    SystemClock::SleepInstrumentUs(POLL_US);
    SetStepsToMove(steps);
    SetMoveMethod(moveMethod);
    SetDirection(dir);
    SetSteppingMethod(steppingMethod);
    SetRunCurrent(CURRENT_RUN);
    SystemClock::SleepInstrumentUs(POLL_US);
    const int32_t start = GetCurrentPosition();
    // The start command comes last because the move runs with whatever the registers hold at that
    // moment.
    SetStartMethod(startMethod);
    try
    {
        WaitForMotorFinish(steps, start);
    }
    catch (STATUS_T)
    {
        // This overload only sends the stop command and leaves m_CurrentPosition alone. The driver
        // is then left at hold current or switched off, and the same status goes on to the caller.
        StopMotor(MOTOR_STOP_IMMEDIATE);
        if (m_HoldCurrentEnabled)
            SetRunCurrent(CURRENT_HOLD);
        else
            EnableMotorDriver(false);
        throw;
    }
    if (!m_HoldCurrentEnabled)
        EnableMotorDriver(false);
}

void Motor::WaitForMotorFinish(uint32_t maxStepsToWait, int32_t start)
{
    uint32_t moved = 0;
    for (;;)
    {
        // Measured from the counter on each pass, in either direction. The loop ends when no
        // pulses remain, when the speed reads zero, or when the step limit is reached.
        moved = StepsBetween(start, GetCurrentPosition());
        SystemClock::SleepInstrumentUs(POLL_US);
        if (GetRemainingPulses() == 0)
            break;
        if (!(IsMoving() && moved < maxStepsToWait))
            break;
    }
    // Reaching the limit exactly is fine: for a 5-step move, 5 passes and 6 throws.
    if (moved > maxStepsToWait)
    {
        Error("Motor exceeded target", STATUS_MOTOR_CONTROLLER_ERROR, nullptr);
        throw STATUS_MOTOR_CONTROLLER_ERROR;
    }
}

int Motor::Seek(int32_t steps)
{
    if (!m_bInitialized)
        return -1;
    if (steps == 0)
        return 0;
    // Widened to 64 bits because the most negative 32-bit value has no positive counterpart in 32
    // bits.
    const int64_t wide = steps;
    MoveMotor(static_cast<uint32_t>(wide < 0 ? -wide : wide), START_ACCEL, MOTOR_MOVE_POSITIONING,
              steps > 0 ? MOTOR_DIRECTION_FORWARD : MOTOR_DIRECTION_REVERSE, EIGHTH);
    return 0;
}

uint32_t Motor::SeekToOrigin(int32_t steps)
{
    if (!m_bInitialized || steps == 0)
        return 0;
    const int64_t wide = steps;
    // Taken before the move so that the counter shows the steps really made: if 3000 are asked for
    // and the origin ends the move after 1200, the result is 1200.
    const int32_t start = GetCurrentPosition();
    MoveMotor(static_cast<uint32_t>(wide < 0 ? -wide : wide), START_ACCEL, MOTOR_MOVE_ORIG_RET_STEP_LIMITED,
              steps > 0 ? MOTOR_DIRECTION_FORWARD : MOTOR_DIRECTION_REVERSE, EIGHTH);
    return StepsBetween(start, GetCurrentPosition());
}

void Motor::HomingMove(uint32_t steps, MotorDirection dir)
{
    try
    {
        MoveMotor(steps, START_CONSTANT_SPEED, MOTOR_MOVE_POSITIONING, dir, m_SteppingMethod);
    }
    catch (STATUS_T status)
    {
        // MoveMotor stops the motor itself only while waiting; this stop also covers a status
        // thrown by its set-up writes.
        StopMotor(MOTOR_STOP_IMMEDIATE);
        Error("Filter wheel failed to move", status, nullptr);
        throw;
    }
}

// Finds the origin's far edge in three stages: onto the origin, forward off it, then back in
// single steps. Because the last approach is always in reverse, the reference does not depend on
// where the wheel started. The settling pauses come before the sensor checks that decide success
// or failure.
void Motor::Home()
{
    auto step = [this](uint32_t steps, MotorDirection dir)
    { MoveMotor(steps, START_CONSTANT_SPEED, MOTOR_MOVE_POSITIONING, dir, m_SteppingMethod); };

    // Onto the origin.
    if (!IsHome())
    {
        try
        {
            MoveMotor(ORIGIN_RETURN_STEPS, START_ACCEL, MOTOR_MOVE_ORIG_RET_STEP_LIMITED,
                      MOTOR_DIRECTION_FORWARD, m_SteppingMethod);
        }
        catch (STATUS_T status)
        {
            StopMotor(MOTOR_STOP_IMMEDIATE);
            Error("Motor failed to reach home position", status, nullptr);
            throw;
        }
        SystemClock::SleepInstrumentUs(SETTLE_US);
        if (!IsHome())
        {
            // One short nudge gives the sensor a second chance before homing is given up.
            step(CHECK_STEPS, MOTOR_DIRECTION_FORWARD);
            if (!IsHome())
            {
                Error("Motor home sensor failed to stay active", STATUS_MOTOR_HOME_SENSOR_ERROR, nullptr);
                throw STATUS_MOTOR_HOME_SENSOR_ERROR;
            }
        }
    }

    // Off its far edge.
    SystemClock::SleepInstrumentUs(SETTLE_US);
    for (uint32_t i = 0; i < WALK_OFF_MOVES; ++i)
    {
        // Running out of moves is not an error in itself; the sensor check after the loop catches
        // a wheel still on the origin.
        HomingMove(WALK_STEPS, MOTOR_DIRECTION_FORWARD);
        if (!IsHome())
            break;
    }
    // Five more steps put the wheel clear of the edge, so the way back starts with the sensor
    // inactive.
    step(WALK_STEPS, MOTOR_DIRECTION_FORWARD);
    SystemClock::SleepInstrumentUs(SETTLE_US);
    if (IsHome())
    {
        step(CHECK_STEPS, MOTOR_DIRECTION_FORWARD);
        if (IsHome())
        {
            Error("Motor home sensor failed to go inactive", STATUS_MOTOR_RETURN_HOME_ERROR, nullptr);
            throw STATUS_MOTOR_RETURN_HOME_ERROR;
        }
    }

    // Back onto that edge, step by step, and a little way in.
    for (uint32_t i = 0; i < MAX_POSITION; ++i)
    {
        // Single steps locate the edge to one step. If the limit of 3200 is used up, the final
        // sensor check reports it.
        HomingMove(1, MOTOR_DIRECTION_REVERSE);
        if (IsHome())
            break;
    }
    for (uint32_t i = 0; i < WALK_STEPS; ++i)
        step(1, MOTOR_DIRECTION_REVERSE);
    SystemClock::SleepInstrumentUs(SETTLE_US);
    if (!IsHome())
    {
        step(CHECK_STEPS, MOTOR_DIRECTION_REVERSE);
        if (!IsHome())
        {
            // Logged as a return-home failure, thrown as a sensor failure.
            Error("Motor home sensor failed to go active", STATUS_MOTOR_RETURN_HOME_ERROR, nullptr);
            throw STATUS_MOTOR_HOME_SENSOR_ERROR;
        }
    }
    // Zero therefore lies five steps in from the first position that read as home, or seven if the
    // extra check move was needed.
    ResetMotorCounter();
}
