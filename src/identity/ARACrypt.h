#pragma once

// The light byte-stream cipher of the date tokens: three linear feedback shift
// registers whose output bits give a keystream byte per data byte. The
// registers are process-wide; the cipher layer's mutex keeps each string whole.

#include <cstdint>

// Loads the seeds, keys the registers and transforms length bytes in place.
void ARACrypt_TransformString(const char* key, uint8_t* data, int32_t length);
// Keys the registers from the first 12 characters of key; a shorter key (or
// none) leaves them at their seeds.
void ARACrypt_SetKey(const char* key);
uint8_t ARACrypt_TransformChar(uint8_t c);
