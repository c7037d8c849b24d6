#pragma once

// The instrument's orientation and shakes: the keypad thread polls the sensor
// (MonitorAccelerometers), a shake is a debounced run of polls in which two
// axes moved beyond their thresholds, and the orientation of the last poll is
// classified as normal, back or other.

#include "base/XObject.h"
#include "hardware/Accelerometer.h"

#include <cstdint>

enum eAccelerometerPosition : int32_t
{
    eAccelerometerPositionNormal = 0,
    eAccelerometerPositionBack = 1,
    eAccelerometerPositionOther = 2,
    NUM_ACCELEROMETER_POSITIONS = 3,
};

struct AccelerometerData
{
    int16_t m_OrientationX = 0;
    int16_t m_OrientationY = 0;
    int16_t m_OrientationZ = 0;
    eAccelerometerPosition m_Position = eAccelerometerPositionOther;
    int16_t m_Shake = 0;
};

class AccelerometerManager : public XObject
{
    Q_OBJECT

public:
    static AccelerometerManager* Instance();

    STATUS_T Init();
    bool CheckForShake();
    void MonitorAccelerometers();
    bool GetShake() const;
    bool GetAndResetShake();
    AccelerometerData GetAccelerometerData();
    void ValidateAccelerometer() const;

    // Strictly inside desired +- "ACCELEROMETERTOL".
    static bool WithinTol(int16_t currentOrientation, int16_t desiredOrientation);
    static eAccelerometerPosition Classify(int16_t x, int16_t y, int16_t z);

signals:
    void ShakeDetected();

private:
    AccelerometerManager();

    AccelerometerData m_Data;
    int16_t m_PreviousOrientationX = 0;
    int16_t m_PreviousOrientationY = 0;
    int16_t m_PreviousOrientationZ = 0;
    int32_t m_ShakeDebounce = 0;
    bool m_ShakeDetected = false;
    Accelerometer m_Accelerometer;
};
