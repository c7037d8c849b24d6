/*
 * Keeps the usage counts in memory under one mutex and moves them to and from the EEPROM.
 * Construction loads each counter and, on a new instrument, stores zeroes in their place. After
 * that Add counts in memory and marks the counts as unsaved, and Save, SaveCounted or the periodic
 * MonitorOdometers writes them out.
 */
#include "OdometerManager.h"

#include "base/Debug.h"
#include "base/Singleton.h"
#include "base/StatusCodes.h"
#include "factory/FactoryDataManager.h"

namespace
{
LazySingleton<OdometerManager> s_Instance;

constexpr uint32_t PERIODIC_SAVE_S = 14400;

uint32_t AddressOf(int32_t odometer)
{
    // The counters lie back to back from address 0, so odometer 3 starts at byte 12.
    return static_cast<uint32_t>(odometer) * Odometer::SIZE;
}

bool NewbornInstrument()
{
    try
    {
        return FactoryDataManager::Instance()->NewbornInstrument();
    }
    catch (STATUS_T)
    {
        // No factory data store, so no first-use flag: the counts stay.
        return false;
    }
}
} // namespace

OdometerManager* OdometerManager::Instance()
{
    return s_Instance.Get([] { return new OdometerManager(); });
}

OdometerManager* OdometerManager::Existing()
{
    return s_Instance.Existing();
}

OdometerManager::OdometerManager() : m_TimeReference(0)
{
    // An odometer that does not load stays uninitialised and answers
    // STATUS_ODOMETER_ERROR; the manager exists all the same, so counting
    // callers (lamps, wheel) never rebuild it.
    for (int32_t odometer = 0; odometer < NUM_ODOMETERS; ++odometer)
    {
        try
        {
            m_Odometer[odometer].Init(AddressOf(odometer));
        }
        catch (STATUS_T)
        {
        }
    }
    if (NewbornInstrument())
    {
        try
        {
            // Clear checks all the counters before it changes one, so if any did not load, nothing
            // is zeroed or written and the error is logged.
            Clear();
            Save();
        }
        catch (STATUS_T status)
        {
            Error("Could not clear the odometers of a new instrument", status, this);
        }
    }
}

void OdometerManager::ValidateOdometer(eODOMETER odometerID)
{
    // The range is tested before the array is indexed. No lock is taken here, because the calling
    // operations already hold the mutex, which is not recursive.
    if (odometerID < ODOMETER_MEAS || odometerID >= NUM_ODOMETERS || !m_Odometer[odometerID].IsInitialized())
        throw STATUS_ODOMETER_ERROR;
}

void OdometerManager::ValidateOdometers()
{
    for (int32_t odometer = 0; odometer < NUM_ODOMETERS; ++odometer)
        ValidateOdometer(static_cast<eODOMETER>(odometer));
}

uint32_t OdometerManager::Get(eODOMETER odometer)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ValidateOdometer(odometer);
    return m_Odometer[odometer].Get();
}

void OdometerManager::Set(eODOMETER odometer, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ValidateOdometer(odometer);
    m_Odometer[odometer].Set(value);
}

void OdometerManager::Add(eODOMETER odometer, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ValidateOdometer(odometer);
    m_Odometer[odometer].Set(m_Odometer[odometer].Get() + value);
    // Adding zero leaves the flag as it was, so it alone causes no EEPROM access at SaveCounted.
    m_Counted = m_Counted || value != 0;
}

void OdometerManager::Save()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ValidateOdometers();
    for (Odometer& odometer : m_Odometer)
        odometer.Save();
    // Reached only when each counter was saved; after a failure part-way the flag keeps its value,
    // and a later SaveCounted tries again.
    m_Counted = false;
}

void OdometerManager::SaveCounted()
{
    {
        // Held for the test alone, since Save locks the same mutex and would deadlock if it were
        // still held here.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Counted)
            return;
    }
    Save();
}

void OdometerManager::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ValidateOdometers();
    for (Odometer& odometer : m_Odometer)
        odometer.Set(0);
}

void OdometerManager::Load()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (int32_t odometer = 0; odometer < NUM_ODOMETERS; ++odometer)
    {
        // A counter that failed to load earlier gets its address again and another try through
        // Init.
        if (m_Odometer[odometer].IsInitialized())
            m_Odometer[odometer].Load();
        else
            m_Odometer[odometer].Init(AddressOf(odometer));
    }
}

void OdometerManager::MonitorOdometers(uint32_t secondsCounter)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The unsigned difference stays right when the seconds counter wraps. With a reference of
        // 0, a tick at 14400 returns and one at 14401 saves.
        if (secondsCounter - m_TimeReference <= PERIODIC_SAVE_S)
            return;
        m_TimeReference = secondsCounter;
    }
    Save();
}
