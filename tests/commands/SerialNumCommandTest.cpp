/*
 * Sends SERIALNUM and SYSTEM UNLOCK commands through the dispatcher and compares answer text,
 * status codes and EEPROM bytes with the expected ones. Ask builds a payload from text and
 * optional raw bytes and hands it to Dispatch; AskEnciphered wraps the same path in the host's
 * cipher. The access level belongs to the source id, so Factory or an unlock token must raise an
 * id before it can write. ServiceToken extends the first fixture: its SetUp stores a serial number
 * and a key, from which the tokens of its tests are then made.
 */
#include "base/StartUp.h"
#include "base/SystemClock.h"
#include "commands/CommandTable.h"
#include "identity/IdentityFixture.h"
#include "support/Commands.h"
#include "support/ServiceToken.h"

#include <QUuid>

namespace
{
// EEPROM offsets. The tests read 20 bytes from each, the 16-byte value and four more that
// SlotImage supplies. 156 + 20 = 176, so the AES image ends where the PCB one begins.
constexpr int SLOT_AES = 156;
constexpr int SLOT_PCB = 176;

class SerialNumCommand : public IdentityFixture
{
protected:
    void SetUp() override
    {
        IdentityFixture::SetUp();
        StartUp::RegisterMetaTypes();
        RegisterCommunicationMetaTypes();
    }

    static SCP Dispatch(const QByteArray& payload, const QUuid& source)
    {
        // The :: is needed: inside the class, plain Dispatch finds this member, which hides the
        // free function with its source-first argument order.
        return ::Dispatch(source, payload).m_SCP;
    }
    QString Ask(const QString& text, const QByteArray& binary = QByteArray())
    {
        return Ask(m_Source, text, binary);
    }
    static QString Ask(const QUuid& source, const QString& text, const QByteArray& binary = QByteArray())
    {
        QByteArray payload = text.toUtf8();
        // The bar separates the text from raw bytes, which may hold zeros because QByteArray
        // carries its length. An empty binary adds no bar, so it looks the same as none given.
        if (!binary.isEmpty())
            payload += " |" + binary;
        return QString::fromUtf8(Dispatch(payload, source).GetFullSCP());
    }
    // The host's side of an enciphered exchange: its answer deciphered, zero fill included.
    QByteArray AskEnciphered(const QUuid& source, const QByteArray& payload, uint32_t serial)
    {
        return HostDecipher(Dispatch(HostEncipher(payload, serial), source).GetFullSCP(), serial);
    }
    // An ASSERT that fails here leaves just this helper; the calling test goes on, and its later
    // SETs would answer 0x01.
    void Factory(const QUuid& source)
    {
        ASSERT_EQ(Ask(source, "ACCESS SET level factory " + QString::fromLatin1(m_FactoryPassword)),
                  QString("ACCESS 0x00"));
    }
    static QByteArray Filled(const QByteArray& text)
    {
        // The outer % 16 keeps a text that already fills its blocks from gaining 16 more zeros.
        // "SERIALNUM 0x02" has 14 bytes and gets 2; a 16-byte text gets (16 - 0) % 16 = 0.
        return text + QByteArray((16 - text.size() % 16) % 16, '\0');
    }

    QUuid m_Source = QUuid::createUuid();
};
} // namespace

TEST_F(SerialNumCommand, RowsAsTheTableLists)
{
    // Asked without a Factory call: GET works at the user level, and an entry not yet written
    // answers ZELxUNKNOWN.
    ASSERT_EQ(Ask("SERIALNUM GET INST"), QString("SERIALNUM 0x00 ZELxUNKNOWN"));
    const struct
    {
        int id;
        const char* noun;
        const char* verb;
        eAccessLevel level;
    } rows[] = {{106, "SYSTEM", "UNLOCK", eAccessUser},
                {147, "SERIALNUM", "GET", eAccessUser},
                {148, "SERIALNUM", "SET", eAccessFactory}};
    for (const auto& r : rows)
    {
        const HandlerDef row = CommandTable::Row(r.id);
        EXPECT_STREQ(row.noun, r.noun);
        EXPECT_STREQ(row.verb, r.verb);
        EXPECT_EQ(row.access, r.level);
        EXPECT_FALSE(row.lowPowerEnabled);
    }
}

TEST_F(SerialNumCommand, SetAndGetFollowTheWriteOnceRules)
{
    EXPECT_EQ(Ask("SERIALNUM SET INST SN1"), QString("SERIALNUM 0x01")); // below factory
    Factory(m_Source);
    // The steps run in order on one EEPROM, so an answer can depend on the writes before it.
    // Repeating the stored value gives 0x00, a different one 0xE3. The noun may be in lower case,
    // but the model value may not: inst is accepted, zel520 gives 0xE2. Seventeen characters give
    // 0x02 while sixteen are stored, and a missing or surplus word gives 0x03.
    const struct
    {
        const char* command;
        const char* answer;
    } steps[] = {
        {"SERIALNUM GET OEM", "SERIALNUM 0x00 ZELxUNKNOWN"},
        {"SERIALNUM SET INST SN12345", "SERIALNUM 0x00"},
        {"SERIALNUM GET inst", "SERIALNUM 0x00 SN12345"},
        {"SERIALNUM SET inst SN12345", "SERIALNUM 0x00"},
        {"SERIALNUM SET INST SN99", "SERIALNUM 0xE3"},
        {"SERIALNUM GET INST", "SERIALNUM 0x00 SN12345"},
        {"SERIALNUM SET MODEL zel520", "SERIALNUM 0xE2"},
        {"SERIALNUM SET MODEL ZEL520", "SERIALNUM 0x00"},
        {"SERIALNUM SET MODEL ZEL520", "SERIALNUM 0x00"},
        {"SERIALNUM SET MODEL BASE", "SERIALNUM 0xE3"},
        {"SERIALNUM SET AES 0123456789", "SERIALNUM 0xE2"},
        {"SERIALNUM SET OEM 12345678901234567", "SERIALNUM 0x02"},
        {"SERIALNUM SET BOGUS 12345678901234567", "SERIALNUM 0x02"},
        {"SERIALNUM SET BOGUS x", "SERIALNUM 0x02"},
        {"SERIALNUM GET BOGUS", "SERIALNUM 0x02"},
        {"SERIALNUM GET", "SERIALNUM 0x03"},
        {"SERIALNUM SET OEM", "SERIALNUM 0x03"},
        // Refused before the write-once entry is written.
        {"SERIALNUM SET WHITE w1 extra", "SERIALNUM 0x03"},
        {"SERIALNUM GET WHITE", "SERIALNUM 0x00 ZELxUNKNOWN"},
        {"SERIALNUM SET WHITE w1", "SERIALNUM 0x00"},
        {"SERIALNUM GET WHITE", "SERIALNUM 0x00 w1"},
        {"SERIALNUM GET WHITE extra", "SERIALNUM 0x03"},
        {"SERIALNUM SET PCB AB12", "SERIALNUM 0x00"},
        {"SERIALNUM SET PCB AB12", "SERIALNUM 0x00"},
        {"SERIALNUM GET PCB", "SERIALNUM 0x00 AB12"},
        {"SERIALNUM SET GREEN 0123456789abcdef", "SERIALNUM 0x00"},
        {"SERIALNUM GET GREEN", "SERIALNUM 0x00 0123456789abcdef"},
    };
    for (const auto& s : steps)
        EXPECT_EQ(Ask(s.command), QString::fromLatin1(s.answer)) << s.command;
    EXPECT_EQ(EepromBytes(SLOT_PCB, 20), SlotImage(QByteArray("AB12") + QByteArray(12, '\0')));
}

TEST_F(SerialNumCommand, TheFrameKeyIsWrittenOnceAndNeverAnswered)
{
    Factory(m_Source);
    QByteArray key = ToArray(RandomBytes(m_Rng, 16));
    key[7] = '\0'; // binary, not text
    // Fifteen bytes are refused for their length and must leave the slot unwritten, or the full
    // key on the next line would meet 0xE3.
    EXPECT_EQ(Ask("SERIALNUM SET AES", key.left(15)), QString("SERIALNUM 0xE2"));
    EXPECT_EQ(Ask("SERIALNUM SET AES", key), QString("SERIALNUM 0x00"));
    EXPECT_EQ(Ask("SERIALNUM SET aes", key), QString("SERIALNUM 0x00"));
    QByteArray other = key;
    other[0] = static_cast<char>(other.at(0) ^ 1);
    EXPECT_EQ(Ask("SERIALNUM SET AES", other), QString("SERIALNUM 0xE3"));
    EXPECT_EQ(EepromBytes(SLOT_AES, 20), SlotImage(key));
    for (const char* get : {"SERIALNUM GET AES", "SERIALNUM GET aes", "SERIALNUM GET Aes"})
    {
        const SCP answer = Dispatch(get, m_Source);
        EXPECT_EQ(QString::fromUtf8(answer.GetFullSCP()), QString("SERIALNUM 0x02")) << get;
        // The seven bytes ahead of the planted zero are searched for, so an answer that carried
        // the key but broke off at that zero would be caught too.
        EXPECT_FALSE(answer.GetFullSCP().contains(key.left(7))) << get;
    }
}

TEST_F(SerialNumCommand, EncipheredCommandsGetEncipheredAnswers)
{
    Factory(m_Source);
    ASSERT_EQ(Ask("SERIALNUM SET INST SN4242"), QString("SERIALNUM 0x00"));
    const uint32_t serial = 4242;
    // The answer deciphers with the key built from the instrument's serial to the plain answer.
    EXPECT_EQ(AskEnciphered(m_Source, "SERIALNUM GET INST", serial), Filled("SERIALNUM 0x00 SN4242"));
    EXPECT_EQ(AskEnciphered(m_Source, "SERIALNUM GET MODEL", serial), Filled("SERIALNUM 0x00 ZELxUNKNOWN"));
    EXPECT_EQ(AskEnciphered(m_Source, "SERIALNUM GET AES", serial), Filled("SERIALNUM 0x02"));
    // Binary values lose the cipher's fill: the clear repeat of the same value is no change.
    EXPECT_EQ(AskEnciphered(m_Source, "SERIALNUM SET PCB |XY", serial), Filled("SERIALNUM 0x00"));
    // Had the fill been stored along with XY, this repeat would count as a different value and
    // answer 0xE3.
    EXPECT_EQ(Ask("SERIALNUM SET PCB", QByteArray("XY")), QString("SERIALNUM 0x00"));
    QByteArray key = ToArray(RandomBytes(m_Rng, 16));
    key[15] = '\0'; // a key may end in zero bytes; its exact length keeps them
    // 19 bytes of command and 16 of key make 35, so 13 zeros fill the last block up to 48.
    // Stripping every trailing zero would take the key's own last byte too and leave at most 15
    // bytes, which are refused with 0xE2.
    EXPECT_EQ(AskEnciphered(m_Source, "SERIALNUM SET AES |" + key, serial), Filled("SERIALNUM 0x00"));
    EXPECT_EQ(EepromBytes(SLOT_AES, 20), SlotImage(key));
    // A 16-byte value is not refused as too long because of the fill.
    EXPECT_EQ(AskEnciphered(m_Source, "SERIALNUM SET OEM |0123456789abcdef", serial),
              Filled("SERIALNUM 0x00"));
    EXPECT_EQ(Ask("SERIALNUM GET OEM"), QString("SERIALNUM 0x00 0123456789abcdef"));
    // Enciphered with another instrument's key, the command reaches no handler.
    const SCP wrong = Dispatch(HostEncipher("SERIALNUM GET INST", serial + 1), m_Source);
    EXPECT_NE(HostDecipher(wrong.GetFullSCP(), serial + 1), Filled("SERIALNUM 0x00 SN4242"));
}

namespace
{
class ServiceToken : public SerialNumCommand
{
protected:
    void SetUp() override
    {
        SerialNumCommand::SetUp();
        // The setup writes under an id of its own, so the ids that the tests create later still
        // stand at the user level.
        const QUuid factory = QUuid::createUuid();
        Factory(factory);
        m_Key = ToArray(RandomBytes(m_Rng, 16));
        ASSERT_EQ(Ask(factory, "SERIALNUM SET INST SN31337"), QString("SERIALNUM 0x00"));
        ASSERT_EQ(Ask(factory, "SERIALNUM SET AES", m_Key), QString("SERIALNUM 0x00"));
    }

    static int64_t Now() { return SystemClock::NowMSecsSinceEpoch() / 1000; }

    // Uses m_Key, so SetUp must have run. A token has 64 bytes; flag and window are passed on as
    // given, which lets the tests build tokens that must be refused.
    QByteArray Token(uint32_t serial, uint8_t flag, int64_t start, int64_t end)
    {
        return ToArray(OracleServiceToken(m_Rng, ToBytes(m_Key), serial, flag, start, end));
    }

    QByteArray m_Key;
};
} // namespace

TEST_F(ServiceToken, UnlocksFactoryAccessOnlyInsideItsWindowForThisInstrument)
{
    // Read once, so the cases share one reference time. The token that starts at now + 50 is still
    // early when its turn comes, provided the loop gets there within 50 seconds.
    const int64_t now = Now();
    const struct
    {
        const char* what;
        QByteArray token;
        const char* answer;
    } cases[] = {
        {"valid", Token(31337, m_HappyFlag, now - 100, now + 100), "SYSTEM 0x00"},
        {"expired", Token(31337, m_HappyFlag, now - 100, now - 50), "SYSTEM 0x0A"},
        {"not yet valid", Token(31337, m_HappyFlag, now + 50, now + 100), "SYSTEM 0x0A"},
        {"other serial", Token(31338, m_HappyFlag, now - 100, now + 100), "SYSTEM 0x0A"},
        {"wrong marker", Token(31337, static_cast<uint8_t>(m_HappyFlag ^ 0x80), now - 100, now + 100),
         "SYSTEM 0x0A"},
        {"63 bytes", Token(31337, m_HappyFlag, now - 100, now + 100).left(63), "SYSTEM 0x0A"},
        {"80 bytes", Token(31337, m_HappyFlag, now - 100, now + 100) + QByteArray(16, 'x'), "SYSTEM 0x0A"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new host for each case: the level gained by the valid token would otherwise carry over
        // to the refused ones.
        const QUuid host = QUuid::createUuid();
        EXPECT_EQ(Ask(host, "SYSTEM UNLOCK", c.token), QString::fromLatin1(c.answer));
        const bool unlocked = QByteArray(c.answer) == "SYSTEM 0x00";
        EXPECT_EQ(Ask(host, "ACCESS GET level"),
                  unlocked ? QString("ACCESS 0x00 factory") : QString("ACCESS 0x00 user"));
        // Factory commands follow the level.
        EXPECT_EQ(Ask(host, "SERIALNUM SET GREEN g1"),
                  unlocked ? QString("SERIALNUM 0x00") : QString("SERIALNUM 0x01"));
    }
}

TEST_F(ServiceToken, UnlocksOverAnEncipheredLinkDespiteTheFill)
{
    const QUuid host = QUuid::createUuid();
    const QByteArray token = Token(31337, m_HappyFlag, Now() - 100, Now() + 100);
    // "SYSTEM UNLOCK |" and 64 bytes: one fill byte follows the token.
    EXPECT_EQ(AskEnciphered(host, "SYSTEM UNLOCK |" + token, 31337), Filled("SYSTEM 0x00"));
    EXPECT_EQ(Ask(host, "ACCESS GET level"), QString("ACCESS 0x00 factory"));
}
