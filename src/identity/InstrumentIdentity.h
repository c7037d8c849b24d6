#pragma once

// What the ciphers need of the serial-number store: the instrument serial as a
// number and the instrument's stored key. The store implements it; the cipher
// layer reaches it through the provider installed with Encryption_SetIdentity.

#include <QByteArray>

#include <cstdint>

class InstrumentIdentity
{
public:
    virtual ~InstrumentIdentity() = default;

    // The digits of the "INST" entry as a number; 0 when it is not one.
    virtual uint32_t GetInstrumentSerialNum() = 0;
    // The "AES" entry, read for the cipher layer; false when it is not set.
    virtual bool GetStoredKey(QByteArray* key) = 0;
};
