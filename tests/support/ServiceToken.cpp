/*
 * Fills 64 bytes at random, overwrites the fixed fields and encrypts the result.
 */
#include "support/ServiceToken.h"

Bytes OracleServiceToken(std::mt19937& rng, const Bytes& storedKey, uint32_t serial, uint8_t flag,
                         int64_t start, int64_t end)
{
    Bytes plain = RandomBytes(rng, 64);
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    auto put = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            plain[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(24, serial);
    plain[42] = flag;
    // Only the low 32 bits of the times are kept.
    put(48, static_cast<uint32_t>(start));
    put(52, static_cast<uint32_t>(end));
    return OracleEncrypt(storedKey, plain, true);
}
