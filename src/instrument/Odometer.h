#pragma once

// One usage counter: an unsigned 32-bit count kept in memory and stored
// little-endian in four bytes of the configuration EEPROM.

#include <cstdint>

class Odometer
{
public:
    Odometer();

    // Address and value 0, then the stored value; initialised once it loaded.
    // Throws STATUS_EEPROM_ERROR as Load does.
    void Init(uint32_t itemAddress);
    // Reads the stored value into memory; STATUS_EEPROM_ERROR on failure.
    uint32_t Load();
    // Writes the value when the stored bytes differ; STATUS_EEPROM_ERROR on failure.
    void Save();

    uint32_t Get() const { return m_OdometerValue; }
    void Set(uint32_t value) { m_OdometerValue = value; }
    bool IsInitialized() const { return m_Initialized; }
    void Clear();
    void Increment() { ++m_OdometerValue; }
    uint32_t GetAddress() const { return m_OdometerAddress; }

    static constexpr uint16_t SIZE = 4;

private:
    bool m_Initialized;
    uint32_t m_OdometerAddress;
    uint32_t m_OdometerValue;
};
