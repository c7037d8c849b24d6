/*
 * Divides a message by the polynomial one bit at a time, each byte from its highest bit down.
 */
#include "support/CrcOracle.h"

uint32_t BitwiseCrc(const QByteArray& bytes)
{
    uint32_t reg = 0;
    for (char c : bytes)
    {
        for (int bit = 7; bit >= 0; --bit)
        {
            const bool in = (static_cast<uint8_t>(c) >> bit) & 1u;
            const bool top = (reg >> 31) & 1u;
            reg <<= 1;
            // The single byte 0x01 gives 0x04C11DB7: only its last bit differs from the register's
            // top bit.
            if (in != top)
                reg ^= 0x04C11DB7u;
        }
    }
    return reg;
}
