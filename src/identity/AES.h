#pragma once

// The Rijndael block cipher (AES as FIPS-197 standardises it), table driven,
// for 128, 192 and 256 bit keys and blocks, in ECB mode and in CBC mode with an
// all-zero initialisation vector. Its state is process-wide: only the cipher
// layer calls it, under its mutex.

#include <cstdint>

namespace AES
{
enum BlockMode : int32_t
{
    ECB = 0,
    CBC = 1,
};

// Builds the tables once.
void AES_Init();
// create true: computes every table; false: compares the tables in memory with
// a fresh computation. False when the field arithmetic fails its check (or,
// comparing, when a table differs). create_file has no effect.
bool CreateAESTables(bool create, bool create_file);
bool TablesInitialized();

// Lengths in bits, each 128, 192 or 256; anything else leaves no cipher set
// up (Nk, Nb and Nr at 0), and every call below then does nothing.
void SetParameters(int32_t keylength, int32_t blocklength);
int32_t GetNk();
int32_t GetNb();
int32_t GetNr();

// Key schedules from a key of Nk x 4 bytes.
void StartEncryption(const uint8_t* key);
void StartDecryption(const uint8_t* key);

// One block of Nb x 4 bytes; datain and dataout may be the same buffer.
void EncryptBlock(const uint8_t* datain, uint8_t* dataout);
void DecryptBlock(const uint8_t* datain, uint8_t* dataout);

// numBlocks consecutive blocks; nothing is written for 0 blocks or an unknown
// mode. datain and dataout may be the same buffer.
void Encrypt(const uint8_t* datain, uint8_t* dataout, int32_t numBlocks, BlockMode mode);
void Decrypt(const uint8_t* datain, uint8_t* dataout, int32_t numBlocks, BlockMode mode);
} // namespace AES
