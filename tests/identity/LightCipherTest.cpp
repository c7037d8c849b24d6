/*
 * Tests the light cipher, which turns a few bytes into a short token of letters, digits and dashes
 * and back again. Encode and Decode size the buffers and trim them to the returned length, so most
 * tests can compare whole values. The tests fix known tokens, the keystream without a usable key,
 * the layout of the token, how tolerant the decoder is, and how both directions treat a target
 * that is too small.
 */
#include "CipherFixture.h"
#include "identity/ARACrypt.h"
#include "identity/Encryption.h"
#include "base/StatusCodes.h"

#include <string>

namespace
{
class LightCipher : public CipherFixture
{
protected:
    // Only the file changes; the layer is not started again. Tests that switch keys in a loop
    // therefore depend on the key being read afresh for each call.
    void UseKey(const QByteArray& key)
    {
        m_Secrets.lameKey = key;
        WriteSecrets();
    }

    static std::string Encode(const Bytes& bytes)
    {
        // A token needs 2 characters per byte and a dash after every second byte, 2n + (n - 1) / 2
        // in all, so 3n + 1 leaves room: 4 bytes need 9 of 13. For empty input one character
        // remains, and &out[0] stays valid.
        std::string out(3 * bytes.size() + 1, '\0');
        const int32_t n = Encryption_LameEncrypt(bytes.data(), &out[0], static_cast<int32_t>(bytes.size()),
                                                 static_cast<int32_t>(out.size()));
        out.resize(static_cast<size_t>(n));
        return out;
    }

    static Bytes Decode(const std::string& text)
    {
        // The extra byte keeps the buffer non-empty for an empty token; two characters make one
        // byte, so it is otherwise ample.
        Bytes out(text.size() + 1);
        const int32_t n = Encryption_LameDecrypt(text.data(), out.data(), static_cast<int32_t>(text.size()),
                                                 static_cast<int32_t>(out.size()));
        out.resize(static_cast<size_t>(n));
        return out;
    }
};
} // namespace

// Worked from the register rules by hand and by a separate model: with a key
// too short to key anything the stream comes from the seeds alone.
TEST_F(LightCipher, KnownTokens)
{
    struct Case
    {
        const char* key;
        Bytes value;
        const char* token;
    };
    const Case cases[] = {
        {"short-11chr", {0x01, 0x02, 0x03, 0x04}, "G8L8-G8C6"},
        {"short-11chr", {0x10, 0x20, 0x30}, "H9J6-F7"},
        {"ABCDEFGHIJKL", {0x01, 0x02, 0x03, 0x04}, "QTNY-HUJ5"},
        {"ABCDEFGHIJKLmore", {0x01, 0x02, 0x03, 0x04}, "QTNY-HUJ5"}, // only 12 characters count
        {"ABCDEFGHIJKL", {0x10, 0x20, 0x30}, "RSQW-ET"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        UseKey(c.key);
        EXPECT_EQ(Encode(c.value), c.token);
        EXPECT_EQ(Decode(c.token), c.value);
    }
}

TEST_F(LightCipher, SeedsAloneGiveTheKeystream)
{
    const uint8_t expected[8] = {0xe7, 0xe8, 0xe5, 0xc6, 0xe6, 0xe7, 0xd8, 0x11};
    for (const char* key : {static_cast<const char*>(nullptr), "", "short-11chr"})
    {
        // Declared inside the loop because the transform overwrites its input, and each key has to
        // start from zeros again.
        uint8_t zeros[8] = {0};
        ARACrypt_TransformString(key, zeros, 8);
        EXPECT_TRUE(std::equal(zeros, zeros + 8, expected)) << (key ? key : "null");
    }
}

TEST_F(LightCipher, TokenLayout)
{
    for (size_t n = 1; n <= 9; ++n)
    {
        const std::string token = Encode(Bytes(n, 0x41));
        // The integer division counts the dashes: 2 bytes give none, 3 give one, and 9 give 18 + 4
        // = 22 characters.
        EXPECT_EQ(token.size(), 2 * n + (n - 1) / 2) << n;
        for (size_t i = 0; i < token.size(); ++i)
            EXPECT_EQ(token[i] == '-', i % 5 == 4) << n << " at " << i;
    }
    // Empty input is valid in both directions and gives an empty result, not a refusal.
    EXPECT_EQ(Encode({}), "");
    EXPECT_EQ(Decode(""), Bytes{});
}

TEST_F(LightCipher, RoundTripOfNonZeroBytes)
{
    for (int round = 0; round < 50; ++round)
    {
        Bytes value = RandomBytes(m_Rng, 1 + m_Rng() % 40);
        // A zero byte does not survive the round trip, as the next test shows, so zeros are
        // replaced by 1.
        for (uint8_t& b : value)
            b = b ? b : 1;
        EXPECT_EQ(Decode(Encode(value)), value);
    }
}

TEST_F(LightCipher, ZeroByteComesBackAsItsKeystreamByte)
{
    UseKey("short-11chr");
    // 0xe7 is the first keystream byte for a key this short, as listed in
    // SeedsAloneGiveTheKeystream. The zero is not restored, so values that may hold zero bytes
    // cannot rely on this cipher.
    EXPECT_EQ(Decode(Encode({0x00})), Bytes{0xe7});
}

TEST_F(LightCipher, DecoderReadingRules)
{
    UseKey("short-11chr");
    const Bytes value = {0x01, 0x02, 0x03, 0x04};
    struct Case
    {
        const char* text;
        Bytes expected;
    };
    const Case cases[] = {
        {"G8L8G8C6", value},             // dashes are optional
        {"-G8--L8-G8C6-", value},        // and skipped wherever a pair would begin
        {"G8L8-G8C6X", value},           // an incomplete pair at the end is ignored
        {"G8L8-G8", {0x01, 0x02, 0x03}}, // a shorter token gives fewer bytes
        {"??", Decode("AS")},            // a character outside the alphabets reads as nibble 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.text), c.expected) << c.text;
}

TEST_F(LightCipher, TargetBoundsAreKept)
{
    UseKey("short-11chr");
    uint8_t small[3] = {0xEE, 0xEE, 0xEE};
    // The token holds 4 bytes but the target takes 2. The return value is the full count, only the
    // first 2 bytes are written, and the third keeps its marker; a caller has to compare the
    // result with its buffer size.
    EXPECT_EQ(Encryption_LameDecrypt("G8L8-G8C6", small, 9, 2), 4);
    EXPECT_EQ(small[0], 0x01);
    EXPECT_EQ(small[1], 0x02);
    EXPECT_EQ(small[2], 0xEE);

    char text[8];
    std::fill(text, text + 8, 'x');
    const uint8_t value[4] = {1, 2, 3, 4};
    // Encoding is stricter than decoding: 4 bytes need 9 characters, so a target of 8 is refused
    // outright and nothing is written.
    EXPECT_THROW(Encryption_LameEncrypt(value, text, 4, 8), STATUS_T);
    EXPECT_EQ(std::string(text, 8), std::string(8, 'x'));
    // The claimed length is far beyond the short literal, so it has to be refused before the
    // source is read.
    EXPECT_THROW(Encryption_LameDecrypt("G8", small, ENCRYPTION_BUFFER_SIZE + 1, 3), STATUS_T);
}

TEST_F(LightCipher, MissingKeyIsRefused)
{
    WriteSecrets(QString::fromLatin1(LAME_KEY_NAME));
    uint8_t out[4];
    try
    {
        Encryption_LameDecrypt("G8L8-G8C6", out, 9, 4);
        ADD_FAILURE() << "no refusal";
    }
    catch (STATUS_T s)
    {
        EXPECT_EQ(s, STATUS_OP_SECURITY_FAIL);
    }
}
