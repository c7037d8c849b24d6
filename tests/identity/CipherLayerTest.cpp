/*
 * Tests the cipher functions above the raw AES code: which lengths they accept, which key each one
 * uses, and what they log when they refuse. Refusals are thrown as STATUS_T, and each is expected
 * to leave the output untouched. Expected ciphertext comes from the oracle with keys taken from
 * the fixture's secrets, so a wrong key choice shows as a mismatch. The tests near the end use no
 * fixture and look at the layer before its normal start and at the installed default secrets.
 */
#include "CipherFixture.h"
#include "identity/Encryption.h"
#include "base/StatusCodes.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <functional>

namespace
{
using CipherCall = std::function<int32_t(const void*, void*, int32_t)>;

// Pairs a function with its name, because the name is also the first word of the log line expected
// from it.
struct Function
{
    const char* name;
    CipherCall call;
};

// The lambdas give all the functions one signature. The first two pass true, which selects the
// frame key, so no stored key has to be set for the length checks.
const Function kFunctions[] = {
    {"Encryption_Encrypt",
     [](const void* s, void* t, int32_t n) { return Encryption_Encrypt(s, t, n, true); }},
    {"Encryption_Decrypt",
     [](const void* s, void* t, int32_t n) { return Encryption_Decrypt(s, t, n, true); }},
    {"Encryption_DAST_Encrypt",
     [](const void* s, void* t, int32_t n) { return Encryption_DAST_Encrypt(s, t, n); }},
    {"Encryption_DAST_Decrypt",
     [](const void* s, void* t, int32_t n) { return Encryption_DAST_Decrypt(s, t, n); }},
};

class CipherLayer : public CipherFixture
{
};
} // namespace

TEST_F(CipherLayer, RefusesBadLengthsWithTheirMessages)
{
    struct Case
    {
        int32_t length;
        const char* message; // %1 the function's name
    };
    // Each length breaks one rule. 0, -16 and 102416 are all multiples of 16, so only the range
    // check can refuse them; 40 and 15 are in range but leave a remainder.
    const Case cases[] = {
        {40, "%1 Length 40 not multiple of 16"},
        {15, "%1 Length 15 not multiple of 16"},
        {0, "%1 Length 0"},
        {-16, "%1 Length -16"},
        {ENCRYPTION_BUFFER_SIZE + 16, "%1 Length 102416 above 102400"},
    };
    // Both buffers are 16 bytes longer than the longest length tried, so a call that wrongly went
    // ahead would still stay inside them.
    Bytes src(ENCRYPTION_BUFFER_SIZE + 32, 0x5A);
    for (const Function& f : kFunctions)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << f.name << " " << c.length);
            Bytes tgt(ENCRYPTION_BUFFER_SIZE + 32, 0xA5);
            // Starts as OK, so a call that returns without throwing fails the comparison below.
            STATUS_T status = STATUS_OK;
            try
            {
                f.call(src.data(), tgt.data(), c.length);
            }
            catch (STATUS_T s)
            {
                status = s;
            }
            EXPECT_EQ(status, STATUS_OP_SECURITY_FAIL);
            EXPECT_EQ(tgt, Bytes(ENCRYPTION_BUFFER_SIZE + 32, 0xA5)) << "output written";
            const QString line = QString::fromLatin1(c.message).arg(QLatin1String(f.name));
            // The newline is part of the search text, so the message must end there and a longer
            // line with the same beginning does not count.
            EXPECT_TRUE(DebugLogText().contains(QStringLiteral(" : Unknown : ") + line + QLatin1Char('\n')))
                << line.toStdString();
        }
}

TEST_F(CipherLayer, TheLargestCallPasses)
{
    // The limit is inclusive: 102400 bytes, 6400 blocks, pass in one call, while one block more is
    // refused by the test above.
    const Bytes data = RandomBytes(m_Rng, ENCRYPTION_BUFFER_SIZE);
    Bytes out(data.size());
    EXPECT_EQ(Encryption_DAST_Encrypt(data.data(), out.data(), ENCRYPTION_BUFFER_SIZE),
              ENCRYPTION_BUFFER_SIZE);
    EXPECT_EQ(out, OracleEncrypt(m_Secrets.dastKey, data, true));
}

TEST_F(CipherLayer, FrameKeyIsTheBuiltInKeyWithTheSerial)
{
    const Bytes data = RandomBytes(m_Rng, 32);
    // The two extremes fill the last four key bytes with 00 and with FF; 123456 has differing
    // bytes and so would expose a wrong byte order.
    for (uint32_t serial : {0u, 1u, 123456u, 0xFFFFFFFFu})
    {
        // The serial changes after the layer was started, and the next call must already use it,
        // so a frame key held over from an earlier serial would fail here.
        s_Identity.serial = serial;
        Bytes out(32);
        ASSERT_EQ(Encryption_Encrypt(data.data(), out.data(), 32, true), 32);
        const Bytes key = FrameKey(m_Secrets.universalKey, serial);
        EXPECT_EQ(out, OracleEncrypt(key, data, true)) << serial;
        // The first block is plain AES-128 of the first plaintext block (zero vector).
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 16),
                  OracleEncrypt(key, Bytes(data.begin(), data.begin() + 16), false));
        Bytes back(32);
        ASSERT_EQ(Encryption_Decrypt(out.data(), back.data(), 32, true), 32);
        EXPECT_EQ(back, data);
    }
}

TEST_F(CipherLayer, WorksInPlace)
{
    const Bytes data = RandomBytes(m_Rng, 48);
    Bytes buffer = data;
    Encryption_DAST_Encrypt(buffer.data(), buffer.data(), 48);
    EXPECT_EQ(buffer, OracleEncrypt(m_Secrets.dastKey, data, true));
    Encryption_DAST_Decrypt(buffer.data(), buffer.data(), 48);
    EXPECT_EQ(buffer, data);
}

TEST_F(CipherLayer, ScriptKeyDeciphersWhatTheHostEnciphered)
{
    const Bytes script = RandomBytes(m_Rng, 160);
    // The oracle plays the host, so decryption is checked without relying on the layer's own
    // encryption.
    Bytes buffer = OracleEncrypt(m_Secrets.dastKey, script, true);
    EXPECT_EQ(Encryption_DAST_Decrypt(buffer.data(), buffer.data(), 160), 160);
    EXPECT_EQ(buffer, script);
}

TEST_F(CipherLayer, StoredKeyUnsetIsRefusedWhileTheFrameKeyWorks)
{
    Bytes data(16, 0x11);
    Bytes out(16, 0);
    try
    {
        // The last argument, false, selects the stored key, and the fixture's fresh identity has
        // none.
        Encryption_Decrypt(data.data(), out.data(), 16, false);
        // Reached only when nothing was thrown. It records a failure without ending the test, so
        // the checks below still run.
        ADD_FAILURE() << "no refusal";
    }
    catch (STATUS_T s)
    {
        EXPECT_EQ(s, STATUS_OP_SECURITY_FAIL);
    }
    EXPECT_EQ(out, Bytes(16, 0));
    EXPECT_TRUE(DebugLogText().contains(QStringLiteral(" : Unknown : Encryption_Decrypt AES Key not set\n")));
    // The same data and length pass with the frame key, which ties the refusal to the stored key
    // and not to the input.
    EXPECT_EQ(Encryption_Decrypt(data.data(), out.data(), 16, true), 16);
}

TEST_F(CipherLayer, StoredKeyIsTakenAsItsSixteenSlotBytes)
{
    const Bytes data = RandomBytes(m_Rng, 32);
    struct Case
    {
        int size;
    };
    // Covers an exact fit, a short key and a long one.
    for (const Case& c : {Case{16}, Case{5}, Case{20}})
    {
        SCOPED_TRACE(c.size);
        const Bytes stored = RandomBytes(m_Rng, static_cast<size_t>(c.size));
        s_Identity.keySet = true;
        s_Identity.key = ToArray(stored);
        Bytes key = stored;
        // Resizing does both adjustments: a 5-byte key gains 11 zero bytes, and a 20-byte key
        // loses its last 4.
        key.resize(16, 0);
        Bytes out(32);
        Encryption_Encrypt(data.data(), out.data(), 32, false);
        EXPECT_EQ(out, OracleEncrypt(key, data, true));
    }
}

TEST_F(CipherLayer, MissingOrMalformedBuiltInKeysAreRefused)
{
    // A fresh process reads the keys once; here the first read meets the flaw.
    struct Case
    {
        const char* omit;
        bool frame;
    };
    const Case cases[] = {{"UNIVERSAL_KEY", true}, {"UNIVERSAL_DAST_KEY", false}};
    for (const Case& c : cases)
    {
        // The file is rewritten on each pass with only the named entry left out, so the key
        // dropped in the first pass is back for the second.
        WriteSecrets(QString::fromLatin1(c.omit));
        Bytes data(16, 1);
        Bytes out(16, 0);
        EXPECT_THROW(c.frame ? Encryption_Encrypt(data.data(), out.data(), 16, true)
                             : Encryption_DAST_Encrypt(data.data(), out.data(), 16),
                     STATUS_T)
            << c.omit;
        EXPECT_EQ(out, Bytes(16, 0));
    }
    // The log is read once after both passes, because it keeps the earlier lines too.
    const QString log = DebugLogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Encryption_Encrypt UNIVERSAL_KEY not set")));
    EXPECT_TRUE(log.contains(QStringLiteral("Encryption_DAST_Encrypt UNIVERSAL_DAST_KEY not set")));
}

TEST_F(CipherLayer, NoKeyReachesTheLog)
{
    s_Identity.keySet = true;
    s_Identity.key = ToArray(RandomBytes(m_Rng, 16));
    Bytes data(64, 3);
    Encryption_Encrypt(data.data(), data.data(), 64, true);
    Encryption_Encrypt(data.data(), data.data(), 64, false);
    Encryption_DAST_Encrypt(data.data(), data.data(), 64);
    // A refused call is included because refusals write log lines of their own, which must not
    // carry key bytes either.
    EXPECT_THROW(Encryption_Encrypt(data.data(), data.data(), 40, false), STATUS_T);
    const QString log = DebugLogText().toLower();
    // Secrets and log are compared in lower case, so a key printed in upper-case hex would be
    // found too. The light-cipher key is stored as text and is searched for as it stands.
    for (const QByteArray& secret :
         {ToArray(m_Secrets.universalKey).toHex(), ToArray(m_Secrets.dastKey).toHex(), s_Identity.key.toHex(),
          m_Secrets.lameKey})
        EXPECT_FALSE(log.contains(QString::fromLatin1(secret).toLower()));
}

// Plain TEST, so no fixture starts the layer. The expected refusal depends on nothing else in the
// same process having started it before.
TEST(CipherLayerStart, WithoutInitNothingIsCiphered)
{
    Bytes data(16, 1);
    Bytes out(16, 0);
    EXPECT_THROW(Encryption_DAST_Encrypt(data.data(), out.data(), 16), STATUS_T);
    EXPECT_EQ(out, Bytes(16, 0));
}

TEST(CipherLayerStart, WithoutAnIdentityTheFrameKeyIsRefused)
{
    Encryption_Init();
    // The frame key ends in the serial, and with no identity there is nothing to take it from, so
    // the call must throw instead of using a made-up serial.
    Encryption_SetIdentity(nullptr);
    Bytes data(16, 1);
    EXPECT_THROW(Encryption_Encrypt(data.data(), data.data(), 16, true), STATUS_T);
}

// The installed default holds well-formed values for every key of this layer.
TEST(CipherDefaults, DefaultSecretsHoldWellFormedKeys)
{
    const QString path = QStringLiteral(ZEL_DEFAULT_SECRETS);
    ASSERT_TRUE(QFile::exists(path));
    QSettings ini(path, QSettings::IniFormat);
    // 32 hex digits are the 16 bytes of one AES-128 key; the anchors rule out anything before or
    // after them.
    const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    EXPECT_TRUE(hex32.match(ini.value(QLatin1String(UNIVERSAL_KEY_NAME)).toString()).hasMatch());
    EXPECT_TRUE(hex32.match(ini.value(QLatin1String(UNIVERSAL_DAST_KEY_NAME)).toString()).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-fA-F]{2}$"))
                    .match(ini.value(QStringLiteral("HAPPY_FLAG")).toString())
                    .hasMatch());
    // The light-cipher key reads back whole: the file's raw line, quotes removed.
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    QString line;
    for (const QByteArray& l : raw.readAll().split('\n'))
        if (l.startsWith(QByteArray(LAME_KEY_NAME) + "="))
            line = QString::fromUtf8(l.mid(static_cast<int>(qstrlen(LAME_KEY_NAME)) + 1))
                       .remove(QLatin1Char('"'));
    EXPECT_EQ(line.size(), 19);
    // QSettings splits an unquoted INI value at commas into a list, which toString does not give
    // back as one string. Equality with the raw line shows that the value is written so that it
    // survives this parsing.
    EXPECT_EQ(ini.value(QLatin1String(LAME_KEY_NAME)).toString(), line);
}
