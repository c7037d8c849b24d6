#pragma once

// The filter wheel's pulse-train motion controller on SPI: its register
// protocol, set-up, one move polled to its end, and the controller-side
// homing against its origin input. Owned by the filter-wheel manager, which
// serialises every call; no lock here.

#include "drivers/GPIO.h"
#include "drivers/SPI.h"

#include <cstdint>
#include <vector>

enum MotorAddress : uint8_t
{
    MOTOR_FILTER = 0,
};

enum MotorSteppingMethod : uint8_t
{
    FULL = 0,
    HALF = 4,
    QUARTER = 1,
    EIGHTH = 5,
};

struct speedMultiplier
{
    double multipler;
    uint16_t rmgRegValue;
};

class Motor
{
public:
    enum MotorStartMethod : uint8_t
    {
        START_CONSTANT_SPEED = 64,
        START_ACCEL = 67,
    };
    enum MotorStopMethod : uint8_t
    {
        MOTOR_STOP_EMERGENCY = 48,
        MOTOR_STOP_IMMEDIATE = 49,
        MOTOR_STOP_DECELERATION = 50,
    };
    enum MotorMoveMethod : uint8_t
    {
        MOTOR_MOVE_CONTINUOUS = 0,
        MOTOR_MOVE_ORIG_RET = 1,
        MOTOR_MOVE_ORIG_RET_STEP_LIMITED = 2,
        MOTOR_MOVE_OUT_FROM_ORIG = 3,
        MOTOR_MOVE_POSITIONING = 5,
    };
    enum MotorDirection : uint8_t
    {
        MOTOR_DIRECTION_REVERSE = 0,
        MOTOR_DIRECTION_FORWARD = 1,
    };
    enum MotorCurrents : uint8_t
    {
        CURRENT_RUN = 0,
        CURRENT_HOLD = 2,
    };

    // Controller registers.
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

    static constexpr uint8_t WRITE_CMD = 2;
    static constexpr uint8_t READ_CMD = 3;
    static constexpr uint8_t RESET_MOTOR_COUNTER = 19;
    static constexpr uint32_t MOT_REF_CLOCK = 9830400;
    static constexpr uint32_t MAX_POSITION = 3200;

    Motor();
    Motor(const Motor&) = delete;
    Motor& operator=(const Motor&) = delete;

    // 0, or the negative result of the failing set-up step; a failing register
    // write (no device) throws STATUS_MOTOR_CONTROLLER_ERROR.
    int Init(uint32_t spiDevice, uint32_t chipSelect, uint16_t initialSpeed, uint16_t operatingSpeed,
             uint16_t accelRampTime_ms, uint16_t decelRampTime_ms, MotorSteppingMethod stepMethod,
             bool holdCurrentEnabled);
    bool IsInitialized() const { return m_bInitialized; }

    void WriteMotorRegister(uint8_t registerStartAddress, const std::vector<uint8_t>& registerData);
    // Appends `dataLen` bytes; a failed transfer appends zeros.
    void ReadMotorRegister(uint8_t registerStartAddress, std::vector<uint8_t>& data, uint32_t dataLen);

    void SetDefaults();
    void SetSpeedMultipler(uint16_t value);
    void SetInitialSpeed(uint16_t speed);
    void SetOperatingSpeed(uint16_t speed);
    void SetAccelRate(uint16_t rate);
    void SetDecelRate(uint16_t rate);
    void SetStepsToMove(uint32_t steps);
    void SetStartMethod(MotorStartMethod method);
    void StopMotor(MotorStopMethod method);
    void ResetMotorCounter();
    void SetMoveMethod(MotorMoveMethod method);
    void SetDirection(MotorDirection direction);
    void SetSteppingMethod(MotorSteppingMethod method);
    void SetRunCurrent(MotorCurrents current);
    void EnableMotorDriver(bool on);

    bool IsHome();
    int32_t GetCurrentPosition();
    uint32_t GetRemainingPulses();
    bool IsMoving();

    int SetEnabled(bool on);
    int GetEnabled(bool* on) const;
    void EnableMotorHoldCurrent(bool on) { m_HoldCurrentEnabled = on; }
    uint32_t GetMotorPosition() const { return m_CurrentPosition; }
    // Stops at once; the position loses the pulses that were not sent.
    void StopMotor();

    void SetRamping(uint16_t initialSpeed, uint16_t operatingSpeed, uint16_t accelRampTimeMS,
                    uint16_t decelRampTimeMS);
    void MoveMotor(uint32_t steps, MotorStartMethod startMethod, MotorMoveMethod moveMethod,
                   MotorDirection dir, MotorSteppingMethod steppingMethod);
    // `start` is the counter read before the move began: a short move that ends
    // before the first poll still shows an overshoot.
    void WaitForMotorFinish(uint32_t maxStepsToWait, int32_t start);
    // -1 before a successful Init.
    int Seek(int32_t steps);
    // As Seek, but the controller ends the move early at the origin; the
    // steps it made (0 before a successful Init).
    uint32_t SeekToOrigin(int32_t steps);
    void Home();

private:
    uint16_t SpeedRegister(uint16_t speed) const;
    // The second byte of a 2-byte register changed by `change`, written back.
    template <typename Change> void ModifyLowByte(uint8_t reg, Change change);
    // One move of homing; a status stops the motor, is logged and thrown again.
    void HomingMove(uint32_t steps, MotorDirection dir);

    GPIO m_GPIO_MotorBusy;
    GPIO m_GPIO_MotorInterrupt;
    GPIO m_GPIO_MotorReset;
    speedMultiplier m_motorSpeedMultiplier;
    SPI m_SPI;
    uint32_t m_CurrentPosition;
    bool m_HoldCurrentEnabled;
    MotorAddress m_address;
    MotorSteppingMethod m_SteppingMethod;
    bool m_bInitialized;
    bool m_bEnabled;
};
