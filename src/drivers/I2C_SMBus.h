#pragma once

// The same device access as I2C, but as SMBus byte- and word-data transfers
// on a handle bound to the device address.

#include "I2C.h"

class I2C_SMBus : public I2C
{
public:
    // Word data when `length` is 2 (the kernel's word, processor byte order), byte data otherwise.
    int Write(uint8_t reg, uint8_t* data, uint16_t length) override;
    int Read(uint8_t reg, uint8_t* data, uint16_t length) override;

private:
    int Transfer(uint8_t readWrite, uint8_t reg, uint8_t* data, uint16_t length);
};
