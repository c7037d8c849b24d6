/*
 * Simulates a stepper pulse generator commanded over SPI that turns a filter wheel. No timer runs
 * the motion: each access first calls Advance, which sends the pulses that have fallen due since
 * the last one. Start freezes the speed, length and method registers into a ramp, cruise and ramp
 * profile, and PulsesAt and SpeedAt evaluate that profile at a given time. Each pulse moves the
 * counter and, with the driver on, the wheel, whose origin signal can end the move early.
 */
#include "SimMotionController.h"

#include "SimFilterWheel.h"
#include "sim/board/SimTraceEvent.h"
#include "sim/board/SimWorld.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr uint8_t WRITE_CMD = 2;
constexpr uint8_t READ_CMD = 3;
constexpr uint8_t ADDRESS = 0;

constexpr uint8_t CMD_RESET_COUNTER = 19;
constexpr uint8_t CMD_STOP_EMERGENCY = 48;
constexpr uint8_t CMD_STOP_DECELERATION = 50;
constexpr uint8_t CMD_START_CONSTANT = 64;
constexpr uint8_t CMD_START_ACCEL = 67;

constexpr uint8_t METHOD_CONTINUOUS = 0;
constexpr uint8_t METHOD_ORIGIN = 1;
constexpr uint8_t METHOD_ORIGIN_LIMITED = 2;
constexpr uint8_t METHOD_OUT_OF_ORIGIN = 3;
constexpr uint8_t METHOD_POSITIONING = 5;

constexpr uint8_t ORIGIN_BIT = 0x20;  // RSTS byte 1
constexpr uint8_t DRIVER_BIT = 0x08;  // RIOP byte 1
constexpr uint8_t FORWARD_BIT = 0x10; // RMD byte 1

// Keeps the lowest `bytes` bytes, highest first: 0x1234 in 4 bytes is 00 00 12 34.
std::vector<uint8_t> BigEndian(uint64_t value, size_t bytes)
{
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i)
        out[bytes - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

// Time to go from speed v0 to v at rate a (none: at once).
double RampTime(double v0, double v, double a)
{
    return a > 0 ? (v - v0) / a : 0.0;
}

// Pulses on that ramp.
double RampPulses(double v0, double v, double a)
{
    // From v² = v0² + 2as: going from 100 to 300 at 1000 per second squared takes 80000 / 2000 =
    // 40 pulses.
    return a > 0 ? (v * v - v0 * v0) / (2 * a) : 0.0;
}
} // namespace

SimMotionController::SimMotionController(SimWorld& world, SimFilterWheel& wheel)
    : m_World(world), m_Wheel(wheel)
{
}

uint32_t SimMotionController::Value(uint8_t reg) const
{
    // A register never written has no bytes and reads as 0.
    uint32_t value = 0;
    for (uint8_t byte : m_Registers[reg])
        value = (value << 8) | byte;
    return value;
}

double SimMotionController::PulsesPerSecond(uint32_t speedRegister) const
{
    // The added 1 keeps the divisor above zero when RMG is 0. Read inverts this formula for RSPD,
    // so the two must change together.
    return speedRegister * REF_CLOCK_HZ / ((Value(RMG) + 1.0) * 8192.0);
}

void SimMotionController::Frame(std::vector<SimSpiSegment>& segments)
{
    if (segments.empty() || segments[0].tx.size() < 2)
        return;
    const uint8_t command = segments[0].tx[0];
    const uint8_t reg = segments[0].tx[1];
    if ((command >> 4) != ADDRESS)
        return;
    // Catching up before the command is handled makes a stop act at the present position and a new
    // RIOP value apply only to later pulses.
    Advance();
    if ((command & 0x0F) == WRITE_CMD)
    {
        Write(reg, std::vector<uint8_t>(segments[0].tx.begin() + 2, segments[0].tx.end()));
        return;
    }
    if ((command & 0x0F) != READ_CMD)
        return;
    // The register comes out after the two command bytes: in the receive
    // transfer that follows, or in the rest of the same one.
    if (segments.size() > 1)
    {
        // Read pads or cuts to the length asked for, so the copy fills the receive buffer exactly.
        const std::vector<uint8_t> bytes = Read(reg, segments[1].rx.size());
        std::copy(bytes.begin(), bytes.end(), segments[1].rx.begin());
    }
    else
    {
        const std::vector<uint8_t> bytes = Read(reg, segments[0].rx.size() - 2);
        std::copy(bytes.begin(), bytes.end(), segments[0].rx.begin() + 2);
    }
}

void SimMotionController::Write(uint8_t reg, const std::vector<uint8_t>& data)
{
    switch (reg)
    {
    case RSTS:
    case RCUN:
    case RDWC:
    case RSPD:
        return; // given by the motion
    case RCOM:
        // The command code is the last byte, so 00 00 00 13 hex and a lone 13 hex both reset the
        // counter.
        m_Registers[reg] = data;
        if (!data.empty())
            Command(data.back());
        return;
    default:
        m_Registers[reg] = data;
    }
}

std::vector<uint8_t> SimMotionController::Read(uint8_t reg, size_t length)
{
    std::vector<uint8_t> bytes;
    switch (reg)
    {
    case RSTS:
        // Taken from the wheel at the moment of the read, so the origin shows whether or not a
        // move is running.
        bytes = {0, static_cast<uint8_t>(m_Wheel.OriginActive() ? ORIGIN_BIT : 0), 0, 0};
        break;
    case RCUN:
        bytes = BigEndian(m_Counter, 4);
        break;
    case RDWC:
        bytes = BigEndian(m_Remaining, 4);
        break;
    case RSPD:
    {
        uint32_t speed = 0;
        if (m_Running)
        {
            const double seconds = (m_World.SimTimeUs() - m_Move.startUs) / 1e6;
            const double units = SpeedAt(seconds) * (Value(RMG) + 1.0) * 8192.0 / REF_CLOCK_HZ;
            speed = static_cast<uint32_t>(std::lround(units));
            // A slow move could round to 0 and look stopped, so it reports at least 1.
            if (speed == 0 && m_Move.peakSpeed > 0)
                speed = 1;
        }
        else if (m_Hung)
            speed = std::max<uint32_t>(1, Value(RFL));
        // Held to 0xFFFF so that a higher speed does not wrap in the two bytes.
        bytes = BigEndian(std::min<uint32_t>(speed, 0xFFFF), 2);
        break;
    }
    default:
        bytes = m_Registers[reg];
    }
    // Short registers are filled with zeros at the end and long ones lose their last bytes: a
    // two-byte read of the counter gives its upper half.
    bytes.resize(length, 0);
    return bytes;
}

void SimMotionController::Command(uint8_t code)
{
    // Codes outside these cases do nothing, though Write has already stored them in RCOM.
    if (code == CMD_RESET_COUNTER)
        m_Counter = 0;
    else if (code >= CMD_STOP_EMERGENCY && code <= CMD_STOP_DECELERATION)
        Stop();
    else if (code == CMD_START_CONSTANT || code == CMD_START_ACCEL)
        Start(code == CMD_START_ACCEL);
}

void SimMotionController::Stop()
{
    // Every stop ends the move where it stands; the pulses not sent stay in RDWC.
    m_Running = false;
    m_Hung = false;
}

void SimMotionController::Start(bool ramped)
{
    // The profile is built from the registers as they stand now, so writing RMV, RFL or RFH1
    // during a move affects only the next start.
    Move move;
    move.startUs = m_World.SimTimeUs();
    const std::vector<uint8_t>& mode = m_Registers[RMD];
    // A mode register shorter than two bytes counts as 0: a continuous move backward.
    const uint8_t modeLow = mode.size() >= 2 ? mode[1] : 0;
    move.method = modeLow & 0x0F;
    move.direction = (modeLow & FORWARD_BIT) ? 1 : -1;
    move.length = Value(RMV);
    move.counted = move.method == METHOD_POSITIONING || move.method == METHOD_ORIGIN_LIMITED;
    move.startSpeed = PulsesPerSecond(Value(RFL));
    move.peakSpeed = move.startSpeed;
    if (ramped)
    {
        const double fl = Value(RFL);
        const double fh = Value(RFH1);
        // An operating speed below the start speed does not slow the move; it runs at the start
        // speed without ramps.
        move.peakSpeed = std::max(move.startSpeed, PulsesPerSecond(Value(RFH1)));
        // With RFL 100, RFH1 200 and RUR 300 the ramp lasts 300 * 199 = 59700 reference clock
        // cycles. Equal speeds make the span negative, which means no ramp.
        const double span = 2 * (fh - fl) - 1;
        const double up = span > 0 ? Value(RUR) * span / REF_CLOCK_HZ : 0.0;
        const double down = span > 0 ? Value(RDR) * span / REF_CLOCK_HZ : 0.0;
        const double gain = move.peakSpeed - move.startSpeed;
        move.accel = up > 0 && gain > 0 ? gain / up : 0.0;
        // Only a counted move knows where to slow down.
        move.decel = move.counted && down > 0 && gain > 0 ? gain / down : 0.0;
    }
    if (move.counted)
    {
        const double n = static_cast<double>(move.length);
        if (RampPulses(move.startSpeed, move.peakSpeed, move.accel) +
                RampPulses(move.startSpeed, move.peakSpeed, move.decel) >
            n)
        {
            // Too short to reach the operating speed: up and straight down again.
            const double inverse =
                (move.accel > 0 ? 1 / move.accel : 0) + (move.decel > 0 ? 1 / move.decel : 0);
            // The peak is chosen so that both ramps together take n pulses. Starting at 100 with
            // both rates 1000 and n = 20, it is sqrt(10000 + 40 / 0.002), about 173, and each ramp
            // takes 10 pulses.
            if (inverse > 0)
                move.peakSpeed = std::sqrt(move.startSpeed * move.startSpeed + 2 * n / inverse);
        }
    }
    // Worked out only now because a short move may just have lowered the peak speed.
    move.accelTime = RampTime(move.startSpeed, move.peakSpeed, move.accel);
    move.accelPulses = RampPulses(move.startSpeed, move.peakSpeed, move.accel);
    move.decelTime = RampTime(move.startSpeed, move.peakSpeed, move.decel);
    const double decelPulses = RampPulses(move.startSpeed, move.peakSpeed, move.decel);
    // An uncounted move cruises without end, until a stop command or the origin signal ends it.
    move.cruisePulses = move.counted ? std::max(0.0, move.length - move.accelPulses - decelPulses)
                                     : std::numeric_limits<double>::infinity();
    // At zero speed the cruise lasts forever and sends nothing, which also avoids a division by
    // zero.
    move.cruiseTime =
        move.peakSpeed > 0 ? move.cruisePulses / move.peakSpeed : std::numeric_limits<double>::infinity();
    m_Move = move;
    m_Remaining = move.length;
    m_Hung = false;
    m_Running = true;
    m_Wheel.MoveStarted();
    // A search whose origin condition already holds, or a counted move of length 0, ends before
    // its first pulse.
    if (StopsHere() || (move.counted && move.length == 0))
        m_Running = false;
}

double SimMotionController::PulsesAt(double t) const
{
    const Move& m = m_Move;
    // Each phase takes its own duration off t, so the next one starts from zero. An uncounted move
    // never gets past the cruise, so the final return serves counted moves.
    if (t < m.accelTime)
        return m.startSpeed * t + m.accel * t * t / 2;
    t -= m.accelTime;
    if (t < m.cruiseTime)
        return m.accelPulses + m.peakSpeed * t;
    t -= m.cruiseTime;
    if (t < m.decelTime)
        return m.accelPulses + m.cruisePulses + m.peakSpeed * t - m.decel * t * t / 2;
    return static_cast<double>(m.length);
}

double SimMotionController::SpeedAt(double t) const
{
    const Move& m = m_Move;
    if (t < m.accelTime)
        return m.startSpeed + m.accel * t;
    t -= m.accelTime;
    if (t < m.cruiseTime)
        return m.peakSpeed;
    t -= m.cruiseTime;
    if (t < m.decelTime)
        return m.peakSpeed - m.decel * t;
    return m.startSpeed;
}

bool SimMotionController::StopsHere() const
{
    switch (m_Move.method)
    {
    case METHOD_ORIGIN:
    case METHOD_ORIGIN_LIMITED:
        return m_Wheel.OriginActive();
    case METHOD_OUT_OF_ORIGIN:
        return !m_Wheel.OriginActive();
    // Other methods ignore the origin and end by count or by a stop command.
    default:
        return false;
    }
}

void SimMotionController::Pulse()
{
    // A backward step adds 0xFFFFFFFF, which wraps to one less; Counter casts back to signed, so a
    // step back from 0 reads as -1.
    m_Counter += static_cast<uint32_t>(m_Move.direction);
    const std::vector<uint8_t>& io = m_Registers[RIOP];
    // With the driver off the pulses are still counted but the wheel stays put.
    if (io.size() >= 2 && (io[1] & DRIVER_BIT))
        m_Wheel.Step(m_Move.direction);
}

void SimMotionController::Advance()
{
    if (m_Hung && m_World.SimTimeUs() >= m_HungUntilUs)
        m_Hung = false;
    if (!m_Running)
        return;
    const double seconds = (m_World.SimTimeUs() - m_Move.startUs) / 1e6;
    // The small addition keeps rounding from delaying a pulse: 4.9999999999 counts as 5.
    double due = std::floor(PulsesAt(seconds) + 1e-9);
    if (m_Move.counted)
        due = std::min(due, static_cast<double>(m_Move.length));
    const uint64_t target = due > 0 ? static_cast<uint64_t>(due) : 0;
    // Pulses go out one at a time, even after a long gap between accesses, so an origin search
    // halts on the exact pulse where the signal changes.
    while (m_Move.done < target)
    {
        Pulse();
        ++m_Move.done;
        // An uncounted move can run past the length, and the remainder then stays at 0 instead of
        // wrapping.
        m_Remaining = m_Move.length > m_Move.done ? m_Move.length - m_Move.done : 0;
        if (StopsHere())
        {
            m_Running = false;
            return;
        }
    }
    if (!m_Move.counted || m_Move.done < m_Move.length)
        return;
    m_Running = false;
    if (m_Overshoot > 0 && m_Move.method == METHOD_POSITIONING)
    {
        // Past the count at once, and not reported done: for a while it
        // still shows motion, so a poll that began in time sees the counter.
        for (uint32_t i = 0; i < m_Overshoot; ++i)
            Pulse();
        // The pulse left over outlasts the hung period, so RDWC still reads 1 after the motion has
        // ended.
        m_Remaining = 1;
        m_Hung = true;
        m_HungUntilUs = m_World.SimTimeUs() + HUNG_US;
    }
}

bool SimMotionController::Moving()
{
    Advance();
    return m_Running || m_Hung;
}

int32_t SimMotionController::Counter()
{
    Advance();
    return static_cast<int32_t>(m_Counter);
}

uint32_t SimMotionController::Remaining()
{
    Advance();
    return static_cast<uint32_t>(std::min<uint64_t>(m_Remaining, UINT32_MAX));
}

QJsonObject SimMotionController::RegistersJson()
{
    Advance();
    QJsonObject registers;
    for (int reg = 0; reg < 256; ++reg)
    {
        std::vector<uint8_t> bytes;
        // These registers are never stored by a write, so they are taken through Read at their
        // full width.
        if (reg == RSTS || reg == RCUN || reg == RDWC)
            bytes = Read(static_cast<uint8_t>(reg), 4);
        else if (reg == RSPD)
            bytes = Read(static_cast<uint8_t>(reg), 2);
        else
            bytes = m_Registers[reg];
        if (bytes.empty())
            continue;
        registers[QString::number(reg)] = SimHex(bytes);
    }
    return registers;
}
