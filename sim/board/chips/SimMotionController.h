#pragma once

// The filter wheel's pulse-train motion controller on spidev 0.1. A frame
// [0x02, reg, data...] writes a register, [0x03, reg] followed by an n-byte
// receive reads it, most significant byte first; the high nibble of the
// command byte is the controller's address (0). Registers read back as
// written, except the status (RSTS: byte 1 bit 5 = origin input), position
// counter (RCUN), pulses to go (RDWC) and current speed (RSPD), which the
// motion gives. RCOM 19 clears the counter, 48 to 50 stop, 64 starts at the
// start speed and 67 ramps up to the operating speed (and down again before
// a counted end); RDWC := RMV and RSPD is non-zero before the starting frame
// returns. A speed register s gives s x 9,830,400 / ((RMG + 1) x 8192)
// pulses/s; a ramp rate r takes r x (2 x (RFH1 - RFL) - 1) / 9,830,400 s.
// Every pulse moves the counter (-1 in reverse); the wheel turns only while
// RIOP byte 1 bit 3 enables the driver. Move methods (RMD byte 1 bits 0-3,
// bit 4 forward): 1 and 2 stop at the origin (2 also after RMV pulses), 3
// once the origin clears, 5 after RMV pulses, 0 runs until stopped.
// Motion is worked out lazily from simulated time at every access; no thread.

#include "sim/board/SimSpiDevice.h"

#include <QJsonObject>

#include <array>
#include <cstdint>
#include <vector>

class SimFilterWheel;
class SimWorld;

class SimMotionController : public SimSpiDevice
{
public:
    static constexpr uint32_t BUS = 0;
    static constexpr uint32_t CHIP_SELECT = 1;
    static constexpr double REF_CLOCK_HZ = 9830400.0;

    enum Register : uint8_t
    {
        RENV2 = 4,
        RENV1 = 8,
        RDR = 16,
        RUR = 18,
        RMG = 20,
        RFL = 25,
        RFH1 = 27,
        RMV = 31,
        RMD = 35,
        RCOM = 37,
        RSTS = 38,
        RIOP = 44,
        RCUN = 46,
        RDWC = 50,
        RSPD = 54,
    };

    SimMotionController(SimWorld& world, SimFilterWheel& wheel);

    QString Name() const override { return QStringLiteral("motor-controller"); }
    void Frame(std::vector<SimSpiSegment>& segments) override;

    // Brings the motion up to the world's simulated time (callers hold its lock).
    void Advance();
    bool Moving();
    int32_t Counter();
    uint32_t Remaining();
    // The stored bytes of a register as last written (empty when never written).
    std::vector<uint8_t> Stored(uint8_t reg) const { return m_Registers[reg]; }
    // Knob: every counted positioning move passes its count by this many
    // steps at once, then keeps RDWC at 1 and shows motion for HUNG_US more
    // (or until a stop command).
    static constexpr int64_t HUNG_US = 200000;
    void SetOvershoot(uint32_t steps) { m_Overshoot = steps; }
    uint32_t Overshoot() const { return m_Overshoot; }
    QJsonObject RegistersJson();

private:
    struct Move
    {
        int64_t startUs = 0;
        int direction = 1;
        uint8_t method = 0;
        bool counted = false; // ends after `length` pulses
        uint64_t length = 0;
        double startSpeed = 0; // pulses/s
        double peakSpeed = 0;
        double accel = 0; // pulses/s², 0 = none
        double decel = 0;
        // The profile's phases, in seconds and pulses.
        double accelTime = 0, accelPulses = 0, cruisePulses = 0, cruiseTime = 0, decelTime = 0;
        uint64_t done = 0;
    };

    uint32_t Value(uint8_t reg) const;
    double PulsesPerSecond(uint32_t speedRegister) const;
    void Write(uint8_t reg, const std::vector<uint8_t>& data);
    std::vector<uint8_t> Read(uint8_t reg, size_t length);
    void Command(uint8_t code);
    void Start(bool ramped);
    void Stop();
    bool StopsHere() const;
    double PulsesAt(double seconds) const;
    double SpeedAt(double seconds) const;
    void Pulse();

    SimWorld& m_World;
    SimFilterWheel& m_Wheel;
    std::array<std::vector<uint8_t>, 256> m_Registers;
    Move m_Move;
    bool m_Running = false;
    bool m_Hung = false; // the overshoot knob: ended, still reporting motion
    int64_t m_HungUntilUs = 0;
    uint32_t m_Counter = 0;
    uint64_t m_Remaining = 0;
    uint32_t m_Overshoot = 0;
};
