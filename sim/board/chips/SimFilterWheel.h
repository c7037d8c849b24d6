#pragma once

// The filter wheel: 3200 motor steps a turn, 32 slots 100 steps apart (slot 0
// the open one at angle 0, slot 1 opaque, slots 2 to 17 the filters 400 to
// 700 nm, 18 to 31 the filters 410 to 670 nm), and the optical home sensor
// whose 40-step window lies where the wheel's true home offset puts it. The
// sensor's output (GPIO1_14, active low) needs its enable (GPIO4_14); the
// motion controller's origin input reads the same window. Its controller is
// on spidev 0.1 (SimMotionController). Answers "wheel.get" and "wheel.set" and
// takes the start-up setting "wheel".

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>

class SimMotionController;
class SimWorld;

class SimFilterWheel
{
public:
    static constexpr int STEPS = 3200;
    static constexpr int SLOT_STEPS = 100;
    static constexpr int NUM_SLOTS = 32;
    static constexpr int WINDOW_STEPS = 40;
    static constexpr int DEFAULT_HOME_OFFSET = 65;
    // The window's last step for an offset of 0: the controller's homing stops
    // 5 steps inside that edge, and 1400 steps plus the offset further on
    // stands the open slot.
    static constexpr int WINDOW_END_AT_NO_OFFSET = 1805;
    static constexpr uint32_t SENSOR_PIN = 14;  // GPIO1_14
    static constexpr uint32_t ENABLE_PIN = 110; // GPIO4_14

    enum class Origin
    {
        Normal,
        StuckActive,
        NeverActive,
    };

    explicit SimFilterWheel(SimWorld& world);

    // The board's chip table row: the wheel with its controller attached.
    static std::shared_ptr<void> Install(SimWorld& world);

    // Callers hold the world's lock.
    SimMotionController& Controller() { return *m_Controller; }
    int Angle() const { return m_Angle; }
    void SetAngle(int angle);
    int HomeOffset() const { return m_HomeOffset; }
    int WindowStart() const;
    bool InWindow(int angle) const;
    // The origin as the sensor sees it, knob included.
    bool OriginActive() const;
    // One pulse that reaches the motor; a lost pulse leaves the wheel still.
    void Step(int direction);
    // The controller started a move: the stall knob counts them.
    void MoveStarted();

    // The settings of "wheel" in config.json and of "wheel.set" (home_offset,
    // angle, overshoot, lost_pulses, origin, stall_after, stall_moves); an
    // unknown key or a bad value refuses.
    QString Apply(const QJsonObject& settings);
    QJsonObject State();

private:
    SimWorld& m_World;
    std::shared_ptr<SimMotionController> m_Controller;
    int m_Angle = 0;
    int m_HomeOffset = DEFAULT_HOME_OFFSET;
    Origin m_Origin = Origin::Normal;
    int64_t m_LostPulses = 0;
    // Moves that still turn the wheel before the motor stalls; -1: never.
    int64_t m_StallAfter = -1;
    bool m_Stalled = false;
    // Moves a stall lasts (-1: until stall_after is set again), and those left of it.
    int64_t m_StallMoves = -1;
    int64_t m_StalledMovesLeft = -1;
};
