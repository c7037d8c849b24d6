/*
 * Tests the frame cipher and the unlocking of factory commands. Frames are whole AES blocks behind
 * a pipe character, filled up with zeros, and their key depends on the serial. Unlock tokens are
 * made with the stored key and carry a marker byte, a serial and a time window; a good one raises
 * the access level and a bad one must leave it alone. The last test joins both parts, sending a
 * token inside an enciphered frame and removing the fill before it is used.
 */
#include "identity/Security.h"
#include "CipherFixture.h"
#include "base/Access.h"
#include "identity/Encryption.h"
#include "base/StatusCodes.h"
#include "base/SystemClock.h"
#include "support/ServiceToken.h"
#include "support/StatusOf.h"

#include <cstring>

namespace
{
class FrameCipher : public CipherFixture
{
protected:
    QByteArray HostEncipher(const QByteArray& text) const
    {
        QByteArray padded = text;
        padded.append(QByteArray((16 - text.size() % 16) % 16, '\0'));
        return "|" + ToArray(OracleEncrypt(FrameKey(m_Secrets.universalKey, s_Identity.serial),
                                           ToBytes(padded), true));
    }
};

// Adds a stored key to the frame fixture. The tests keep their own copy in m_StoredKey, so they
// can change the key the instrument sees and still make tokens with the first one.
class Unlock : public FrameCipher
{
protected:
    void SetUp() override
    {
        FrameCipher::SetUp();
        m_StoredKey = RandomBytes(m_Rng, 16);
        s_Identity.keySet = true;
        s_Identity.key = ToArray(m_StoredKey);
        Access::SetAccessIgnorePassword(eAccessUser);
    }

    // Taken from the same clock that the tests shift with SetOffsetMs, in whole seconds, so a
    // token made before a shift can be carried past its window.
    static int64_t Now() { return SystemClock::NowMSecsSinceEpoch() / 1000; }

    QByteArray Token(uint32_t serial, uint8_t flag, int64_t start, int64_t end)
    {
        return ToArray(OracleServiceToken(m_Rng, m_StoredKey, serial, flag, start, end));
    }

    QByteArray ValidToken()
    {
        // A window of 100 seconds to each side keeps a slow test run from ending up outside it.
        return Token(s_Identity.serial, m_Secrets.happyFlag, Now() - 100, Now() + 100);
    }

    STATUS_T TryUnlock(const QByteArray& token)
    {
        // The size is passed along because a token is binary and may hold zero bytes. StatusOf
        // turns a thrown status into a value that can be compared.
        return StatusOf([&]
                        { Security::Instance()->UnlockFactoryCommands(token.constData(), token.size()); });
    }

    Bytes m_StoredKey;
};
} // namespace

TEST_F(FrameCipher, EncipheredLengthFollowsTheZeroFill)
{
    struct Case
    {
        int text;
        int payload;
    };
    // The payload is the text rounded up to whole blocks plus the pipe: 16 gives 17, while 17
    // gives 32 + 1 = 33. The last row is the longest text accepted.
    for (const Case& c : {Case{1, 17}, Case{15, 17}, Case{16, 17}, Case{17, 33}, Case{20480, 20481}})
    {
        const QByteArray text(c.text, 'A');
        const QByteArray payload = Security::Instance()->EncryptBlock(text);
        ASSERT_EQ(payload.size(), c.payload) << c.text;
        EXPECT_EQ(payload.at(0), '|');
        // The host deciphers it with the frame key built from the serial.
        const Bytes plain =
            OracleDecrypt(FrameKey(m_Secrets.universalKey, s_Identity.serial), ToBytes(payload.mid(1)), true);
        // The fill is what remains after the pipe and the text: for 17 characters, 33 - 1 - 17 =
        // 15 zero bytes.
        EXPECT_EQ(ToArray(plain), text + QByteArray(c.payload - 1 - c.text, '\0')) << c.text;
    }
}

TEST_F(FrameCipher, HostFrameDeciphersToItsText)
{
    const QByteArray text = "VERSION GET SCP";
    const QByteArray plain = Security::Instance()->DecryptBlock(HostEncipher(text));
    // The text has 15 characters, so one zero fills the block, and decryption does not remove it.
    EXPECT_EQ(plain, text + QByteArray(1, '\0'));
    EXPECT_EQ(Security::FrameDecrypt(Security::FrameEncrypt(text)), plain);
}

TEST_F(FrameCipher, EachSerialHasItsOwnFrameKey)
{
    const QByteArray text = "MEAS RUN";
    const QByteArray first = Security::Instance()->EncryptBlock(text);
    // The serial changes between two calls on the same instance, so the key must not be kept from
    // the first call.
    s_Identity.serial += 1;
    EXPECT_NE(Security::Instance()->EncryptBlock(text), first);
    // Deciphering with another serial's key raises no error; it just yields other bytes. Only the
    // first 8 are compared because the result includes the fill.
    EXPECT_NE(Security::Instance()->DecryptBlock(first).left(text.size()), text);
}

TEST_F(FrameCipher, RefusalsAndTheirMessages)
{
    struct Case
    {
        QByteArray payload;
        const char* message;
    };
    // A lone pipe has a body of 0 bytes, which divides by 16, so it passes the frame checks and is
    // refused one layer down with that layer's message. 20496 also divides by 16 but is one block
    // above the largest frame.
    const Case cases[] = {
        {QByteArray(), "Security : DecryptBlock Invalid pipe character"},
        {"X" + QByteArray(16, 'a'), "Security : DecryptBlock Invalid pipe character"},
        {"|" + QByteArray(17, 'a'), "Security : DecryptBlock Invalid Length"},
        {"|", "Unknown : Encryption_Decrypt Length 0"},
        {"|" + QByteArray(20496, 'a'), "Security : DecryptBlock Invalid Length"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(StatusOf([&] { Security::Instance()->DecryptBlock(c.payload); }), STATUS_OP_SECURITY_FAIL);
        EXPECT_TRUE(
            DebugLogText().contains(QStringLiteral(" : ") + QLatin1String(c.message) + QLatin1Char('\n')));
    }
    EXPECT_EQ(StatusOf([] { Security::Instance()->EncryptBlock(QByteArray()); }), STATUS_OP_SECURITY_FAIL);
    // One byte above the longest text accepted, 20480.
    EXPECT_EQ(StatusOf([] { Security::Instance()->EncryptBlock(QByteArray(20481, 'a')); }),
              STATUS_OP_SECURITY_FAIL);
}

TEST_F(FrameCipher, ExactBinaryLengthSurvivesTheZeroFill)
{
    struct Case
    {
        QByteArray binary;
        int length;
        bool enciphered;
        QByteArray expected;
    };
    const QByteArray token(64, 'T');
    // Filling up to a block adds at most 15 bytes, so a tail of 1 or 15 zeros after an enciphered
    // packet is cut, while 16 zeros can only be data and stay. A binary that is shorter than the
    // wanted length comes back unchanged.
    const Case cases[] = {
        {token + QByteArray(1, '\0'), 64, true, token},
        {token + QByteArray(15, '\0'), 64, true, token},
        {token + QByteArray(16, '\0'), 64, true, token + QByteArray(16, '\0')}, // more than any fill
        {token + "\0\0x", 64, true, token + "\0\0x"},                           // not all zero
        {token + QByteArray(1, '\0'), 64, false, token + QByteArray(1, '\0')},  // clear packets have no fill
        {token.left(63), 64, true, token.left(63)},
        {token, 64, true, token},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Security::WithoutZeroFill(c.binary, c.length, c.enciphered), c.expected)
            << c.binary.size() << " " << c.enciphered;
}

TEST_F(Unlock, ValidTokenGrantsFactoryAccess)
{
    EXPECT_EQ(TryUnlock(ValidToken()), STATUS_OK);
    // SetUp left access at user level, so this shows that the call itself raised it.
    EXPECT_EQ(Access::GetAccess(), eAccessFactory);
}

TEST_F(Unlock, BadTokensAreRefusedAndAccessStays)
{
    const int64_t now = Now();
    struct Case
    {
        const char* what;
        QByteArray token;
        const char* message;
    };
    // Each row spoils one property of a good token, so the expected message names the check that
    // must refuse it. XOR with 0x40 flips a single bit, which makes the marker differ whatever its
    // random value. The 80-byte row shows that trailing zeros are not forgiven.
    const Case cases[] = {
        {"63 bytes", ValidToken().left(63), "Security : UnlockFactoryCommands Invalid Length"},
        {"80 bytes", ValidToken() + QByteArray(16, '\0'), "Security : UnlockFactoryCommands Invalid Length"},
        {"marker",
         Token(s_Identity.serial, static_cast<uint8_t>(m_Secrets.happyFlag ^ 0x40), now - 10, now + 10),
         "Security : UnlockFactoryCommands Invalid Happy Flag"},
        {"other serial", Token(s_Identity.serial + 1, m_Secrets.happyFlag, now - 10, now + 10),
         "Security : UnlockFactoryCommands Invalid serial number"},
        {"expired", Token(s_Identity.serial, m_Secrets.happyFlag, now - 100, now - 1),
         "Security : UnlockFactoryCommands Invalid Unlock timeout"},
        {"not yet", Token(s_Identity.serial, m_Secrets.happyFlag, now + 100, now + 200),
         "Security : UnlockFactoryCommands Invalid Unlock timeout"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TryUnlock(c.token), STATUS_OP_SECURITY_FAIL);
        EXPECT_EQ(Access::GetAccess(), eAccessUser);
        EXPECT_TRUE(
            DebugLogText().contains(QStringLiteral(" : ") + QLatin1String(c.message) + QLatin1Char('\n')));
    }
}

TEST_F(Unlock, TokenOfAnotherKeyIsRefused)
{
    const QByteArray token = ValidToken();
    // The token was made with the earlier key, so it now deciphers to unrelated bytes. Which check
    // stops it depends on those bytes, and so no particular log line is expected.
    s_Identity.key = ToArray(RandomBytes(m_Rng, 16));
    EXPECT_EQ(TryUnlock(token), STATUS_OP_SECURITY_FAIL);
    EXPECT_EQ(Access::GetAccess(), eAccessUser);
}

TEST_F(Unlock, UnsetStoredKeyIsRefused)
{
    const QByteArray token = ValidToken();
    s_Identity.keySet = false;
    EXPECT_EQ(TryUnlock(token), STATUS_OP_SECURITY_FAIL);
    EXPECT_EQ(Access::GetAccess(), eAccessUser);
    // The message comes from the cipher layer, so the refusal there must pass through the unlock
    // call to its caller.
    EXPECT_TRUE(DebugLogText().contains(QStringLiteral(" : Unknown : Encryption_Decrypt AES Key not set\n")));
}

TEST_F(Unlock, WindowEndsAfterItsLastSecond)
{
    // Accepted when the call runs within the token's last second; retried
    // when the clock ticks over during the call.
    bool seen = false;
    for (int attempt = 0; attempt < 5 && !seen; ++attempt)
    {
        Access::SetAccessIgnorePassword(eAccessUser);
        const int64_t now = Now();
        // The window ends at the current second, so acceptance shows that the end is inclusive.
        const QByteArray token = Token(s_Identity.serial, m_Secrets.happyFlag, now - 5, now);
        const STATUS_T status = TryUnlock(token);
        // When the second changed during the call, either result would be right, so this attempt
        // is dropped.
        if (Now() != now)
            continue;
        EXPECT_EQ(status, STATUS_OK);
        seen = true;
    }
    EXPECT_TRUE(seen);
    // The instrument's clock moved past the window.
    Access::SetAccessIgnorePassword(eAccessUser);
    const int64_t now = Now();
    const QByteArray token = Token(s_Identity.serial, m_Secrets.happyFlag, now - 5, now + 5);
    // Ten seconds forward puts the clock 5 seconds past the end of the window.
    SystemClock::SetOffsetMs(10000);
    EXPECT_EQ(TryUnlock(token), STATUS_OP_SECURITY_FAIL);
    // The offset belongs to a shared clock and has to be taken back before other tests run; the
    // non-fatal check above makes sure that this line is reached.
    SystemClock::SetOffsetMs(0);
    // The same token passes once the clock is back, so the earlier refusal did not use it up.
    EXPECT_EQ(TryUnlock(token), STATUS_OK);
}

// SYSTEM UNLOCK sent enciphered: the token is the binary part, followed by
// the fill of the enciphered payload.
TEST_F(Unlock, EncipheredUnlockCommandKeepsItsToken)
{
    const QByteArray token = ValidToken();
    const QByteArray plain = Security::Instance()->DecryptBlock(HostEncipher("SYSTEM UNLOCK |" + token));
    // Takes the first pipe, not the last, because the random token may contain that byte as well.
    const QByteArray binary = plain.mid(plain.indexOf('|') + 1);
    // The 15 characters of command text and 64 of token need 1 zero to fill 80 bytes, so the
    // binary part is one byte too long.
    ASSERT_EQ(binary.size(), 65);
    // The unlock call demands the exact length and does not drop the fill itself; the caller has
    // to remove it first, as done next.
    EXPECT_EQ(TryUnlock(binary), STATUS_OP_SECURITY_FAIL);
    const QByteArray exact = Security::WithoutZeroFill(binary, Security::UNLOCK_TOKEN_SIZE, true);
    EXPECT_EQ(exact, token);
    EXPECT_EQ(TryUnlock(exact), STATUS_OK);
}
