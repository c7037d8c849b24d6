#pragma once

// The cipher layer: the one door to AES-128 (CBC, all-zero initialisation
// vector) and to the light stream cipher of the date tokens. One mutex makes
// every call run alone; two work buffers bound a call to 102400 bytes. Keys
// come from the secrets file and are never logged. Every failure throws
// STATUS_OP_SECURITY_FAIL after its log line.

#include "InstrumentIdentity.h"

#include <cstdint>

constexpr int32_t ENCRYPTION_BUFFER_SIZE = 102400;
constexpr int32_t ENCRYPTION_BLOCK_SIZE = 16;

// Keys of the secrets file.
extern const char* const UNIVERSAL_KEY_NAME;      // "UNIVERSAL_KEY", 32 hex digits
extern const char* const UNIVERSAL_DAST_KEY_NAME; // "UNIVERSAL_DAST_KEY", 32 hex digits
extern const char* const LAME_KEY_NAME;           // "LAME_KEY", the light-cipher key text

// Where the layer finds the instrument serial and the stored key. The provider
// is asked at every call, so a store that fails to load is asked again later.
typedef InstrumentIdentity* (*InstrumentIdentityProvider)();
void Encryption_SetIdentity(InstrumentIdentityProvider provider);
// The installed store, asked now; null when none is installed.
InstrumentIdentity* Encryption_GetIdentity();

// Builds the AES tables and selects AES-128; start-up calls it once.
void Encryption_Init();

// src and tgt may be the same buffer; length a non-zero multiple of 16, at most
// 102400. universalKey: the frame key (built-in key bytes 0 to 11 with the
// instrument serial), else the stored key. They return length.
int32_t Encryption_Encrypt(const void* src, void* tgt, int32_t length, bool universalKey);
int32_t Encryption_Decrypt(const void* src, void* tgt, int32_t length, bool universalKey);
// The same with the script key.
int32_t Encryption_DAST_Encrypt(const void* src, void* tgt, int32_t length);
int32_t Encryption_DAST_Decrypt(const void* src, void* tgt, int32_t length);

// Token text of length bytes (two characters a byte, "-" after every second
// byte); refuses a target of fewer than tgtSize characters. Returns the
// number of characters written, no terminating zero.
int32_t Encryption_LameEncrypt(const void* src, char* tgt, int32_t length, int32_t tgtSize);
// Decodes length characters of token text. Returns the number of bytes the
// token holds; at most tgtSize of them are written, so a caller that expects
// a fixed count compares the result with it.
int32_t Encryption_LameDecrypt(const char* src, void* tgt, int32_t length, int32_t tgtSize);
