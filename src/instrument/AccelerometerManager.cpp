/*
 * Turns polls of the orientation sensor into a latched shake flag and a position.
 * MonitorAccelerometers drives one poll: CheckForShake stores the reading in m_Data and compares
 * it with the reference orientation, and the debounce counter decides whether the poll completes a
 * shake. The flag then stays set until GetAndResetShake or Init clears it. GetAccelerometerData
 * classifies the stored reading and does not touch the sensor.
 */
#include "AccelerometerManager.h"

#include "base/Debug.h"
#include "base/ParamManager.h"
#include "base/Singleton.h"

#include <cstdlib>
#include <mutex>

namespace
{
LazySingleton<AccelerometerManager> s_Manager;
// Guards the orientation, the position, the debounce counter and the shake
// flag: the keypad thread polls while the operation and command threads read
// and clear.
std::recursive_mutex g_AccelLock;

// The reference follows only when the threshold is passed, so slow drift adds up until it counts
// as a move. With a reference of 0 and a threshold of 10, a reading of 10 changes nothing, while
// 11 counts and becomes the new reference.
bool Moved(int16_t now, int16_t& reference, int32_t threshold)
{
    if (std::abs(static_cast<int32_t>(now) - reference) <= threshold)
        return false;
    reference = now;
    return true;
}
} // namespace

AccelerometerManager* AccelerometerManager::Instance()
{
    return s_Manager.Get([] { return new AccelerometerManager(); });
}

AccelerometerManager::AccelerometerManager() : XObject(nullptr)
{
    // A sensor that fails to open is logged and construction goes on; ValidateAccelerometer is
    // where callers learn of it.
    if (m_Accelerometer.Init() < 0)
        Error("Coulding init Accelerometer", STATUS_FAILED_TO_INIT, this);
    Init();
    Debug(QStringLiteral("Accelerometer Manager Init Complete"), DEBUG_INT);
}

STATUS_T AccelerometerManager::Init()
{
    std::lock_guard<std::recursive_mutex> lock(g_AccelLock);
    m_ShakeDebounce = 0;
    m_ShakeDetected = false;
    // A failed read returns with the shake state already cleared and m_Data untouched.
    if (m_Accelerometer.GetOrientation(&m_PreviousOrientationX, &m_PreviousOrientationY,
                                       &m_PreviousOrientationZ) < 0)
        return STATUS_ACCELEROMETER_READ_ERROR;
    m_Data.m_OrientationX = m_PreviousOrientationX;
    m_Data.m_OrientationY = m_PreviousOrientationY;
    m_Data.m_OrientationZ = m_PreviousOrientationZ;
    return STATUS_OK;
}

bool AccelerometerManager::CheckForShake()
{
    const int32_t sensitivity = ParamManager::Instance()->GetInt("SHAKESENSITIVITY");
    const int32_t tipBack = ParamManager::Instance()->GetInt("SHAKETIPBACKSENSITIVITY");
    // The sensor is read outside the lock (ten readings a register, with
    // pauses); the results are stored under it.
    AccelerometerData reading;
    {
        std::lock_guard<std::recursive_mutex> lock(g_AccelLock);
        m_Data.m_Position = eAccelerometerPositionOther;
        reading = m_Data;
    }
    // Sensitivity 0 switches detection off without reading the sensor; the false result lets the
    // debounce counter run down.
    if (sensitivity == 0)
        return false;
    const bool read = m_Accelerometer.GetOrientation(&reading.m_OrientationX, &reading.m_OrientationY,
                                                     &reading.m_OrientationZ) >= 0;
    std::lock_guard<std::recursive_mutex> lock(g_AccelLock);
    m_Data.m_OrientationX = reading.m_OrientationX;
    m_Data.m_OrientationY = reading.m_OrientationY;
    m_Data.m_OrientationZ = reading.m_OrientationZ;
    // After a failed read the references stay as they are, so the next good poll is compared with
    // the last accepted orientation.
    if (!read)
        return false;
    // Each axis is tested even when two have already moved, because Moved also updates that axis's
    // reference.
    int count = 0;
    count += Moved(m_Data.m_OrientationX, m_PreviousOrientationX, sensitivity) ? 1 : 0;
    count += Moved(m_Data.m_OrientationY, m_PreviousOrientationY, sensitivity) ? 1 : 0;
    count += Moved(m_Data.m_OrientationZ, m_PreviousOrientationZ, tipBack) ? 1 : 0;
    return count >= 2;
}

void AccelerometerManager::MonitorAccelerometers()
{
    const bool shaking = CheckForShake();
    const int32_t debounce = ParamManager::Instance()->GetInt("SHAKEDEBOUNCE");
    bool detected = false;
    {
        std::lock_guard<std::recursive_mutex> lock(g_AccelLock);
        if (shaking)
            ++m_ShakeDebounce;
        else if (m_ShakeDebounce > 0)
            --m_ShakeDebounce;
        // A quiet poll takes back one shaking poll. With a debounce of 3, the counter must climb
        // to 4 before a shake is reported.
        if (m_ShakeDebounce > debounce)
        {
            m_ShakeDebounce = 0;
            m_ShakeDetected = true;
            detected = true;
        }
    }
    // Emitted after the lock is released, so directly connected slots do not run while it is held.
    if (detected)
    {
        Debug(QStringLiteral("shake was detected"), DEBUG_INT);
        emit ShakeDetected();
    }
}

bool AccelerometerManager::GetShake() const
{
    std::lock_guard<std::recursive_mutex> lock(g_AccelLock);
    return m_ShakeDetected;
}

bool AccelerometerManager::GetAndResetShake()
{
    // Reading and clearing under one lock keeps a shake latched by the polling thread from being
    // lost in between.
    std::lock_guard<std::recursive_mutex> lock(g_AccelLock);
    const bool shake = m_ShakeDetected;
    m_ShakeDetected = false;
    m_ShakeDebounce = 0;
    return shake;
}

bool AccelerometerManager::WithinTol(int16_t currentOrientation, int16_t desiredOrientation)
{
    const int32_t tol = ParamManager::Instance()->GetInt("ACCELEROMETERTOL");
    // With a tolerance of 10 and a desired value of -90, readings from -99 to -81 pass, while -100
    // and -80 do not.
    return currentOrientation > desiredOrientation - tol && currentOrientation < desiredOrientation + tol;
}

eAccelerometerPosition AccelerometerManager::Classify(int16_t x, int16_t y, int16_t z)
{
    if (WithinTol(x, -90) && WithinTol(y, 0) && WithinTol(z, 0))
        return eAccelerometerPositionNormal;
    if (WithinTol(x, 0) && WithinTol(y, 0) && WithinTol(z, 90))
        return eAccelerometerPositionBack;
    return eAccelerometerPositionOther;
}

AccelerometerData AccelerometerManager::GetAccelerometerData()
{
    std::lock_guard<std::recursive_mutex> lock(g_AccelLock);
    m_Data.m_Position = Classify(m_Data.m_OrientationX, m_Data.m_OrientationY, m_Data.m_OrientationZ);
    return m_Data;
}

void AccelerometerManager::ValidateAccelerometer() const
{
    if (!m_Accelerometer.IsInitialized())
        throw STATUS_ACCELEROMETER_INIT_ERROR;
}
