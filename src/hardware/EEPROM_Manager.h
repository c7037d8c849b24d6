#pragma once

// The process-wide access point of the configuration EEPROM (I2C bus 1,
// address 0x50): turns the device's failures into statuses. One transfer at a
// time, so a value read while another thread writes it is never half old,
// half new.

#include "EEPROM.h"
#include "base/XObject.h"

#include <mutex>

class EEPROM_Manager : public XObject
{
    Q_OBJECT

public:
    static EEPROM_Manager* Instance();

    // STATUS_EEPROM_ERROR when the device did not open.
    void ValidateEEPROM();
    // Throw STATUS_FILE_READ_FAIL / STATUS_FILE_WRITE_FAIL on a bus failure.
    void Read(uint32_t startAddress, uint8_t* data, uint16_t size);
    void Write(uint32_t startAddress, uint8_t* data, uint16_t size);

    uint8_t GetChecksum();
    // Writes the checksum to byte 255 and returns it.
    uint8_t WriteChecksum();
    bool ChecksumValid();

private:
    EEPROM_Manager();

    EEPROM m_EEPROM;
    std::mutex m_TransferMutex;
};
