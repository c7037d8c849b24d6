#pragma once

// OpenSSL as an independent AES implementation for the tests.

#include <cstdint>
#include <random>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const char* hex);
// ECB, or CBC with an all-zero initialisation vector; no padding.
Bytes OracleEncrypt(const Bytes& key, const Bytes& data, bool cbc);
Bytes OracleDecrypt(const Bytes& key, const Bytes& data, bool cbc);
Bytes RandomBytes(std::mt19937& rng, size_t n);
