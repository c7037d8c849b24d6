#pragma once

// The filter wheel: the motion controller and home sensor, the step position
// of each filter-wheel position and the file that keeps them, where the
// wheel stands, homing, blocking moves, the asynchronous move of the
// measurement, and the wheel's on-time. Built on its own thread but called
// directly from every thread that needs the wheel; one recursive lock
// serialises the operations, and a move blocks its caller until the wheel
// stands still.

#include "base/ElapsedTimer.h"
#include "base/Instrument.h"
#include "base/StatusCodes.h"
#include "base/XObjectWithSettings.h"
#include "hardware/HomeSensor.h"
#include "hardware/Motor.h"

#include <array>
#include <atomic>
#include <cstdint>

class MotorManager : public XObjectWithSettings
{
    Q_OBJECT

public:
    // Steps from the homed sensor point to position 0, before the learned offset.
    static constexpr int32_t MOTOR_HOME_TO_OPEN_OFFSET = 1400;
    static constexpr uint32_t SPI_DEV_NUMBER = 0;
    static constexpr uint32_t SPI_CHIP_SELECT = 1;
    static const char* const MOTOR_POSITIONS_FILE; // "motorpositions.ini", factory volume
    static const char* const HOME_OFFSET_KEY;      // "HOME_OFFSET"

    // Starts the motor thread on first use; STATUS_FAILED_TO_INIT when it could not start.
    static MotorManager* Instance();

    void SetAllToDefaults() override;
    void Save() override;
    void Load() override;

    uint32_t GetDefaultPosition(eFilterWheel filter) const;
    // STATUS_BOOM_BAD_INDEX for a value outside the 36 positions.
    void SetFilterPosition(eFilterWheel filter, uint32_t steps);
    uint32_t GetFilterPositions(eFilterWheel filter) const;
    void SetMotorHomeOffset(int32_t offset);
    int32_t GetMotorHomeOffset() const { return m_MotorHomeOffset.load(); }
    uint32_t GetCurrentPosition() const { return m_CurrentPosition.load(); }
    uint32_t GetTotalStepsOnWheel() const { return m_TotalStepsOnWheel.load(); }
    bool IsMotorMoving() const { return m_bIsMotorMoving.load(); }
    // Counts every move and homing begun, from whichever thread: an operation
    // that knows its own moves sees from it whether anything else moved the wheel.
    uint64_t MotionCount() const { return m_MotionCount.load(); }
    bool GetMotorHomeSwitchStatus();

    // STATUS_MOTOR_HOME_SENSOR_ERROR when the sensor is not set up or its pins fail.
    bool GetHomeSensorReading();
    bool GetHomeSensorEnabled();
    void SetHomeSensorEnabled(bool on);

    // STATUS_MOTOR_CONTROLLER_ERROR unless controller, sensor and manager are set up.
    void ValidateMotor();
    void SetMotorPower(bool on);
    bool GetMotorPower();

    // The controller's own homing, without sensor power or on-time; the
    // position is then the homing point's (lost when the homing fails).
    void MotorControllerHome();
    // Three tries of the controller's homing, then a fatal entry and the last status.
    void FindHomeSensorCenter();
    // Homing, then the learned offset and 1400 steps on: the wheel at position 0.
    void Home();
    // Positive steps turn forward; blocks until the wheel stands.
    void MoveMotorSync(int32_t steps);
    // The shorter way round; exactly half a turn keeps the direct way.
    int32_t DetermineQuickestStepsToFilter(eFilterWheel filter);
    void MoveMotorToFilterSync(eFilterWheel filter);
    // A wheel whose count is lost (a failed homing, a stall) is homed before
    // it goes to a filter.
    void HomeIfLost();
    void SaveMotorOnTime();

signals:
    void MoveMotorAsync(int32_t steps);
    void MoveMotorAsyncComplete(STATUS_T status);

public slots:
    void OnMoveMotorAsync(int32_t steps);
    void OnMoveMotorToFilterAsync(eFilterWheel filter);

private:
    friend class MotorManagerTask;
    MotorManager();

    static void CheckFilter(eFilterWheel filter);
    // Steps to the homing point when a move of `steps` passes it on a homed
    // wheel, else 0.
    uint32_t StepsToHomingPoint(int32_t steps) const;
    // The controller's move by the count, checked at the homing point.
    void Turn(int32_t steps);
    // Where the controller's homing stops, in steps from position 0.
    uint32_t HomingPointPosition() const;

    static std::atomic<MotorManager*> s_Instance;

    // Read without the lock while a move runs, hence atomic.
    std::array<std::atomic<uint32_t>, NUM_FILTER_WHEEL_POSITIONS> m_MotorPositions;
    std::atomic<uint32_t> m_CurrentPosition;
    std::atomic<int32_t> m_MotorHomeOffset;
    Motor m_Motor;
    HomeSensor m_HomeSensor;
    bool m_bIsInitialized;
    std::atomic<bool> m_bIsMotorMoving;
    std::atomic<uint64_t> m_MotionCount{0};
    std::atomic<uint32_t> m_TotalStepsOnWheel;
    uint64_t m_MotorOnTime_ms;
    ElapsedTimer m_MotorOnTimer;
    // Since the last homing: where its point lies in the count (the origin
    // is active there), and whether a move found the wheel off its count
    // (read by the dispatcher without the lock).
    bool m_bHomed;
    uint32_t m_HomingPoint;
    std::atomic<bool> m_bPositionLost;
};

// The operation runner's executors of the wheel seek (the detail word is a
// signed step count) and the wheel homing (detail unused).
void MotorSeek_Exec(uint32_t detail);
void MotorHome_Exec(uint32_t detail);
