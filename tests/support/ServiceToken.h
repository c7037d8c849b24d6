#pragma once

#include "support/CipherOracle.h"

#include <cstdint>

// A service-unlock token built from the token layout alone and enciphered by
// the oracle (CBC) with the instrument's stored key: 64 random bytes carrying
// the serial number, the marker byte and the validity window in seconds.
Bytes OracleServiceToken(std::mt19937& rng, const Bytes& storedKey, uint32_t serial, uint8_t flag,
                         int64_t start, int64_t end);
