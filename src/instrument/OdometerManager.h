#pragma once

// The six usage counters: counted up in memory by the measurement, the wheel
// and the lamps, written to the EEPROM when asked and by the periodic save.
// One lock serialises counting and saving, so no count is lost and no save
// writes a value half-way through a change.

#include "Odometer.h"
#include "base/Instrument.h"
#include "base/XObject.h"

#include <cstdint>
#include <mutex>

class OdometerManager : public XObject
{
    Q_OBJECT

public:
    static OdometerManager* Instance();
    // Null until the first Instance().
    static OdometerManager* Existing();

    // STATUS_ODOMETER_ERROR outside 0 to 5 or for an odometer that did not
    // load. The operations below validate under the lock.
    void ValidateOdometer(eODOMETER odometerID);
    void ValidateOdometers();

    uint32_t Get(eODOMETER odometer);
    // In memory only.
    void Set(eODOMETER odometer, uint32_t value);
    void Add(eODOMETER odometer, uint32_t value);
    // Writes the changed values, in order; stops at the first failure.
    void Save();
    // Save() when something was counted since the last save (an orderly quit:
    // otherwise leaves the EEPROM as it stands, raw writes included).
    void SaveCounted();
    // All six to 0, in memory.
    void Clear();
    void Load();

    // The hardware monitor's tick: saves when more than four hours passed since the last.
    void MonitorOdometers(uint32_t secondsCounter);

private:
    OdometerManager();

    uint32_t m_TimeReference;
    bool m_Counted = false; // Add() of a non-zero count since the last Save()
    Odometer m_Odometer[NUM_ODOMETERS];
    std::mutex m_Mutex;
};
