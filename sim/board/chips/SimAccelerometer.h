#pragma once

// The board's three-axis accelerometer, in one of two variants on bus 1:
// A at 0x4C (6-bit axes at registers 0 to 2, about 21 counts per g, the alert
// bit 0x40 while a reading is being updated; data once bit 0 of the mode
// register 7 is set) or B at 0x28 (identity 0x33 at register 0x0F, signed
// byte axes at registers 0 to 2, about 90 counts per g; data once register
// 0x20 enables the axes). The chip's axes are the instrument's turned: chip
// 0 = y, 1 = z, 2 = -x. The pose and the shakes come from the control socket
// ("accel.set", "accel.get"), the variant from the start-up setting "accel".

#include "sim/board/SimI2cDevice.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

class SimWorld;

class SimAccelerometer
{
public:
    enum class Variant
    {
        A,
        B,
        None,
    };
    static constexpr uint32_t BUS = 1;
    static constexpr uint16_t ADDRESS_A = 0x4C;
    static constexpr uint16_t ADDRESS_B = 0x28;
    static constexpr double COUNTS_PER_G_A = 21.33;
    static constexpr double COUNTS_PER_G_B = 90.0;
    // A shake: this many of variant A's counts on x and y, on and off in
    // turn with each sweep of the axes (a read of register 0 after a read of
    // another register), so that every poll of a shaken instrument sees it
    // move however late the poll comes.
    static constexpr double SHAKE_G = 8.0 / COUNTS_PER_G_A;

    explicit SimAccelerometer(SimWorld& world);
    static std::shared_ptr<void> Install(SimWorld& world);

    void SetVariant(Variant variant);
    Variant GetVariant() const;
    // The instrument's pose in g, on its own axes.
    void SetPose(double x, double y, double z);
    std::array<double, 3> Pose() const;
    // Shakes for `durationMs` of simulated time from now.
    void Shake(int64_t durationMs);
    void SetAlert(bool alert);

    // What the chip reads now on its axis register (0 to 2), in its counts.
    int ChipCounts(int reg) const;

private:
    class Chip;
    int Transaction(Variant variant, std::vector<SimI2cMessage>& messages);
    std::array<double, 3> PoseNow() const; // with the shake, caller holds the lock

    SimWorld& m_World;
    mutable std::recursive_mutex m_Lock;
    Variant m_Variant = Variant::A;
    std::array<double, 3> m_Pose{{-1.0, 0.0, 0.0}};
    int64_t m_ShakeUntilUs = 0;
    bool m_ShakeHigh = false;
    int m_LastReadRegister = -1;
    bool m_Alert = false;
    std::array<uint8_t, 256> m_RegsA{};
    std::array<uint8_t, 256> m_RegsB{};
    uint8_t m_PointerA = 0;
    uint8_t m_PointerB = 0;
};
