/*
 * Checks the AES code in three ways: against published vectors, against the oracle in the support
 * code, and by inverting its own output. The cipher is reached through static calls that share one
 * set of parameters and one key set-up, so the order matters: build the tables, set the key and
 * block sizes, start encryption or decryption with a key, then process whole blocks. Enc and Dec
 * wrap the last three steps for one-shot use. Tests that need a shared buffer or an invalid step
 * call the cipher directly.
 */
#include "identity/AES.h"
#include "support/CipherOracle.h"

#include <gtest/gtest.h>

namespace
{
class Aes : public ::testing::Test
{
protected:
    // The fatal assertion matters: when it fails in SetUp, GoogleTest skips the test body, so no
    // test runs on missing tables.
    void SetUp() override
    {
        AES::AES_Init();
        ASSERT_TRUE(AES::TablesInitialized());
    }

    // Key and block sizes are passed in bits, but the amount of data is a count of blocks: 72
    // bytes with 192-bit blocks give 72 * 8 / 192 = 3. The integer division drops a part block
    // without a word, so callers must pass a multiple of the block size.
    static Bytes Enc(const Bytes& key, const Bytes& data, AES::BlockMode mode, int32_t blockBits = 128)
    {
        AES::SetParameters(static_cast<int32_t>(key.size() * 8), blockBits);
        AES::StartEncryption(key.data());
        Bytes out(data.size());
        AES::Encrypt(data.data(), out.data(), static_cast<int32_t>(data.size() * 8 / blockBits), mode);
        return out;
    }

    // Decryption has its own key set-up, so this repeats the whole sequence and relies on nothing
    // an earlier Enc left in the shared state.
    static Bytes Dec(const Bytes& key, const Bytes& data, AES::BlockMode mode, int32_t blockBits = 128)
    {
        AES::SetParameters(static_cast<int32_t>(key.size() * 8), blockBits);
        AES::StartDecryption(key.data());
        Bytes out(data.size());
        AES::Decrypt(data.data(), out.data(), static_cast<int32_t>(data.size() * 8 / blockBits), mode);
        return out;
    }
};
} // namespace

// FIPS-197 Appendix B and C.1 to C.3.
TEST_F(Aes, PublishedBlockVectors)
{
    struct Case
    {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        // Both directions are compared with the published text, not with each other; two errors
        // that cancel out in a round trip would still show here.
        EXPECT_EQ(Enc(FromHex(c.key), FromHex(c.plain), AES::ECB), FromHex(c.cipher));
        EXPECT_EQ(Dec(FromHex(c.key), FromHex(c.cipher), AES::ECB), FromHex(c.plain));
    }
}

// SP 800-38A F.2.1/F.2.2 (CBC-AES128). The published vectors use a non-zero
// initialisation vector; folding it into the first plaintext block gives the
// same ciphertext from a zero-vector CBC.
TEST_F(Aes, PublishedCbcVectorsWithTheVectorFoldedIn)
{
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const Bytes cipher = FromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                                 "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    // CBC XORs the vector into block one before enciphering, so doing it here changes the second
    // byte from 0xc1 to 0xc1 ^ 0x01 = 0xc0. Later blocks chain from ciphertext and stay as
    // published.
    for (size_t i = 0; i < 16; ++i)
        plain[i] ^= iv[i];
    EXPECT_EQ(Enc(key, plain, AES::CBC), cipher);
    // The loop above changed plain in place, so the expected result is the folded text, not the
    // published one.
    EXPECT_EQ(Dec(key, cipher, AES::CBC), plain);
}

TEST_F(Aes, MatchesOpenSslOnRandomData)
{
    // A fixed seed repeats the same generator sequence on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(20261218);
    for (size_t keyBytes : {16u, 24u, 32u})
        for (bool cbc : {false, true})
            for (int round = 0; round < 20; ++round)
            {
                const Bytes key = RandomBytes(rng, keyBytes);
                // Gives 1 to 40 whole blocks, 16 to 640 bytes, so the data is neither empty nor a
                // part block.
                const Bytes data = RandomBytes(rng, 16 * (1 + rng() % 40));
                const AES::BlockMode mode = cbc ? AES::CBC : AES::ECB;
                SCOPED_TRACE(testing::Message() << keyBytes << (cbc ? " CBC " : " ECB ") << data.size());
                EXPECT_EQ(Enc(key, data, mode), OracleEncrypt(key, data, cbc));
                // The random data itself is deciphered, not the output of Enc, which keeps this
                // check independent of the encryption path.
                EXPECT_EQ(Dec(key, data, mode), OracleDecrypt(key, data, cbc));
            }
}

TEST_F(Aes, CbcChainsEqualBlocks)
{
    const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes block = FromHex("00112233445566778899aabbccddeeff");
    Bytes two = block;
    two.insert(two.end(), block.begin(), block.end());
    const Bytes cbc = Enc(key, two, AES::CBC);
    const Bytes ecb = Enc(key, block, AES::ECB);
    // With a zero vector the first CBC block equals the ECB block. The second is XORed with the
    // first ciphertext block before enciphering, so equal plaintext must not give equal output.
    EXPECT_TRUE(std::equal(ecb.begin(), ecb.end(), cbc.begin()));
    EXPECT_FALSE(std::equal(cbc.begin(), cbc.begin() + 16, cbc.begin() + 16));
}

TEST_F(Aes, WorksInPlace)
{
    std::mt19937 rng(7);
    const Bytes key = RandomBytes(rng, 16);
    const Bytes data = RandomBytes(rng, 64);
    for (AES::BlockMode mode : {AES::ECB, AES::CBC})
    {
        Bytes buffer = data;
        AES::SetParameters(128, 128);
        AES::StartEncryption(key.data());
        // Source and target are the same 64 bytes, which are 4 blocks. CBC decryption needs each
        // ciphertext block again for the block after it, so the cipher has to keep a copy before
        // it overwrites one.
        AES::Encrypt(buffer.data(), buffer.data(), 4, mode);
        EXPECT_EQ(buffer, OracleEncrypt(key, data, mode == AES::CBC));
        // The sizes set before encryption still hold; only the key set-up changes direction.
        AES::StartDecryption(key.data());
        AES::Decrypt(buffer.data(), buffer.data(), 4, mode);
        EXPECT_EQ(buffer, data);
    }
}

// Rijndael's larger blocks have no OpenSSL counterpart: they must invert and
// must not leave the data as it was.
TEST_F(Aes, LargerBlocksRoundTrip)
{
    std::mt19937 rng(11);
    for (int32_t blockBits : {192, 256})
        for (size_t keyBytes : {16u, 24u, 32u})
        {
            SCOPED_TRACE(testing::Message() << blockBits << " " << keyBytes);
            const Bytes key = RandomBytes(rng, keyBytes);
            // Three blocks, 72 or 96 bytes, so that CBC chains more than once.
            const Bytes data = RandomBytes(rng, static_cast<size_t>(blockBits / 8 * 3));
            for (AES::BlockMode mode : {AES::ECB, AES::CBC})
            {
                const Bytes c = Enc(key, data, mode, blockBits);
                EXPECT_NE(c, data);
                EXPECT_EQ(Dec(key, c, mode, blockBits), data);
            }
        }
}

TEST_F(Aes, ParametersSelectTheRoundCount)
{
    struct Case
    {
        int32_t key, block, nk, nb, nr;
    };
    // The round count is the larger of the two word counts plus 6: key 128 with block 256 gives
    // max(4, 8) + 6 = 14. The refused sizes come last, after valid ones, so their zeros also show
    // that old values do not linger.
    const Case cases[] = {
        {128, 128, 4, 4, 10}, {192, 128, 6, 4, 12}, {256, 128, 8, 4, 14}, {128, 256, 4, 8, 14},
        {128, 192, 4, 6, 12}, {100, 128, 0, 0, 0},  {128, 64, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        AES::SetParameters(c.key, c.block);
        EXPECT_EQ(AES::GetNk(), c.nk) << c.key << "/" << c.block;
        EXPECT_EQ(AES::GetNb(), c.nb) << c.key << "/" << c.block;
        EXPECT_EQ(AES::GetNr(), c.nr) << c.key << "/" << c.block;
    }
}

TEST_F(Aes, NothingIsWrittenWithoutAValidSetUp)
{
    const Bytes key(16, 1);
    const Bytes data(32, 2);
    // The fill of 9 acts as a marker: a block written by one of the calls below would disturb it.
    Bytes out(32, 9);
    AES::SetParameters(128, 128);
    AES::StartEncryption(key.data());
    AES::Encrypt(data.data(), out.data(), 0, AES::CBC);
    AES::Encrypt(data.data(), out.data(), 2, static_cast<AES::BlockMode>(2));
    EXPECT_EQ(out, Bytes(32, 9));
    // The key set up above was valid; after the refused size of 100 bits it must no longer be
    // usable.
    AES::SetParameters(100, 128);
    AES::Encrypt(data.data(), out.data(), 2, AES::ECB);
    EXPECT_EQ(out, Bytes(32, 9));
}

TEST_F(Aes, CompareModeConfirmsTheTables)
{
    EXPECT_TRUE(AES::CreateAESTables(false, false));
}
