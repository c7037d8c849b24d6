/*
 * Checks the serial numbers and the stored key of a firmware process from a host: how they
 * persist, when they can be set, and how they open enciphered commands and a service token. The
 * fixture writes random secrets before the boot and keeps copies, so the tests can compute frames,
 * tokens and EEPROM bytes themselves and compare them with the firmware's. A test picks the stored
 * key and sends it at factory level before it relies on it; tokens are made from that same member.
 */
#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "protocol/BCP.h"
#include "support/HostAsk.h"
#include "support/ServiceToken.h"
#include "support/TempRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <memory>

namespace
{
class IdentityBlackbox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Secrets are drawn anew for each test, and those needed later are kept in members. The
        // file must be complete before the process starts.
        m_UniversalKey = Array(RandomBytes(m_Rng, 16));
        m_HappyFlag = static_cast<uint8_t>(m_Rng());
        m_FactoryPassword = Array(RandomBytes(m_Rng, 8)).toHex();
        QByteArray text = "[General]\n";
        text += "UNIVERSAL_KEY=" + m_UniversalKey.toHex() + "\n";
        text += "UNIVERSAL_DAST_KEY=" + Array(RandomBytes(m_Rng, 16)).toHex() + "\n";
        text += "LAME_KEY=" + Array(RandomBytes(m_Rng, 8)).toHex() + "\n";
        // Padded to two hex digits: a flag of 5 is written as 05.
        text += "HAPPY_FLAG=" + QByteArray::number(m_HappyFlag, 16).rightJustified(2, '0') + "\n";
        text += "FACTORY_PASSWORD=" + m_FactoryPassword + "\n";
        text += "DEVELOPER_PASSWORD=" + Array(RandomBytes(m_Rng, 8)).toHex() + "\n";
        QFile file(TempRoot::Path() + QStringLiteral("/secrets.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString();
    }

    static QByteArray Array(const Bytes& b)
    {
        return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
    }
    static Bytes ToBytes(const QByteArray& a) { return Bytes(a.begin(), a.end()); }
    static QByteArray Filled(const QByteArray& text)
    {
        // Zero fill up to the 16-byte cipher block. "SERIALNUM GET INST" has 18 bytes, so 14 zeros
        // bring it to 32; the outer remainder keeps a text of exactly 16 bytes from gaining a
        // whole extra block.
        return text + QByteArray((16 - text.size() % 16) % 16, '\0');
    }

    std::unique_ptr<CommandClient> Connect()
    {
        auto client = std::make_unique<CommandClient>();
        EXPECT_TRUE(client->Connect("127.0.0.1", m_Fw.TcpPort())) << client->ErrorString().toStdString();
        return client;
    }
    void Factory(CommandClient& client)
    {
        ASSERT_EQ(Ask(client, "ACCESS SET level factory " + QString::fromLatin1(m_FactoryPassword)),
                  "ACCESS 0x00");
    }

    // The key is the first 12 bytes of the universal key followed by the serial number, low byte
    // first. Serial 4242 is 0x1092, so the last four bytes are 92 10 00 00.
    Bytes FrameKey(uint32_t serial) const
    {
        Bytes key = ToBytes(m_UniversalKey.left(12));
        for (int i = 0; i < 4; ++i)
            key.push_back(static_cast<uint8_t>(serial >> (8 * i)));
        return key;
    }
    // Sends the text enciphered with the frame key of `serial`; the answer deciphered.
    QByteArray AskEnciphered(CommandClient& client, const QByteArray& text, uint32_t serial)
    {
        // The leading '|' stays in clear and marks the payload as enciphered; only what follows it
        // goes through the cipher.
        const QByteArray payload = "|" + Array(OracleEncrypt(FrameKey(serial), ToBytes(Filled(text)), true));
        QByteArray answer;
        if (!client.SendRaw(WrapBCP(payload)) || !client.ReadAnswerPayload(&answer))
            return "<no answer>";
        // An enciphered answer is '|' plus whole 16-byte blocks. Anything else is returned in a
        // marked form, so the failed comparison shows what the firmware really sent.
        if (answer.isEmpty() || answer.at(0) != '|' || (answer.size() - 1) % 16 != 0)
            return "<in clear: " + answer + ">";
        return Array(OracleDecrypt(FrameKey(serial), ToBytes(answer.mid(1)), true));
    }

    // Reads the two 20-byte slots that start at byte 156 straight from the simulated chip's image.
    // The result is empty if the image cannot be opened.
    QByteArray EepromSlots() const
    {
        QFile image(TempRoot::Path() + QStringLiteral("/sim/eeprom.bin"));
        return image.open(QIODevice::ReadOnly) ? image.readAll().mid(156, 40) : QByteArray();
    }
    // Builds the 20 bytes expected in a slot: 16 of data, the CRC in two bytes and two zeros. The
    // caller must pass exactly 16 bytes for the length to come out right.
    static QByteArray SlotImage(const QByteArray& data16)
    {
        uint16_t crc = 0xFFFF;
        for (char c : data16)
        {
            crc ^= static_cast<uint8_t>(c);
            // Bitwise CRC-16 taken low bit first, which is why the polynomial appears in its
            // reflected form, 0x8408.
            for (int bit = 0; bit < 8; ++bit)
                crc =
                    (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
        }
        // The checksum is inverted at the end and then stored low byte first.
        crc = static_cast<uint16_t>(~crc);
        return data16 + QByteArray(1, static_cast<char>(crc & 0xFF)) +
               QByteArray(1, static_cast<char>(crc >> 8)) + QByteArray(2, '\0');
    }

    // Signs with m_StoredKey, so a test must have filled that member and sent the same key to the
    // firmware first.
    QByteArray Token(uint32_t serial, int64_t start, int64_t end)
    {
        return Array(OracleServiceToken(m_Rng, ToBytes(m_StoredKey), serial, m_HappyFlag, start, end));
    }

    std::mt19937 m_Rng{std::random_device{}()};
    QByteArray m_UniversalKey;
    QByteArray m_StoredKey;
    uint8_t m_HappyFlag = 0;
    QByteArray m_FactoryPassword;
    FirmwareProcess m_Fw{TempRoot::Path()};
};
} // namespace

TEST_F(IdentityBlackbox, EntriesPersistAcrossARestartWithTheirSlots)
{
    m_StoredKey = Array(RandomBytes(m_Rng, 16));
    {
        auto c = Connect();
        EXPECT_EQ(Ask(*c, "SERIALNUM GET INST"), "SERIALNUM 0x00 ZELxUNKNOWN");
        Factory(*c);
        EXPECT_EQ(Ask(*c, "SERIALNUM SET INST SN777"), "SERIALNUM 0x00");
        EXPECT_EQ(Ask(*c, "SERIALNUM SET PCB AB12"), "SERIALNUM 0x00");
        EXPECT_EQ(Ask(*c, "SERIALNUM SET AES", m_StoredKey), "SERIALNUM 0x00");
        // Within the same run, setting the board serial to the value it already has is accepted;
        // the last check shows the answer after a restart.
        EXPECT_EQ(Ask(*c, "SERIALNUM SET PCB AB12"), "SERIALNUM 0x00");
    }
    ASSERT_EQ(m_Fw.Terminate(), 0);
    // The key's slot comes first, then the board serial's. "AB12" is filled with 12 zeros to the
    // 16 bytes the checksum covers.
    EXPECT_EQ(EepromSlots(), SlotImage(m_StoredKey) + SlotImage(QByteArray("AB12") + QByteArray(12, '\0')));
    ASSERT_TRUE(m_Fw.StartAndWaitForBoot());
    auto c = Connect();
    // This connection has not asked for factory level yet: both serials can be read, but reading
    // the key is refused.
    EXPECT_EQ(Ask(*c, "SERIALNUM GET INST"), "SERIALNUM 0x00 SN777");
    EXPECT_EQ(Ask(*c, "SERIALNUM GET PCB"), "SERIALNUM 0x00 AB12");
    EXPECT_EQ(Ask(*c, "SERIALNUM GET AES"), "SERIALNUM 0x02");
    Factory(*c);
    // Once set, the instrument serial cannot be replaced by another, even at factory level.
    EXPECT_EQ(Ask(*c, "SERIALNUM SET INST SN778"), "SERIALNUM 0xE3");
    // After a restart the board serial holds its slot's zero fill.
    EXPECT_EQ(Ask(*c, "SERIALNUM SET PCB AB12"), "SERIALNUM 0xE3");
}

TEST_F(IdentityBlackbox, EncipheredCommandsAndTheServiceToken)
{
    m_StoredKey = Array(RandomBytes(m_Rng, 16));
    auto c = Connect();
    Factory(*c);
    ASSERT_EQ(Ask(*c, "SERIALNUM SET INST SN4242"), "SERIALNUM 0x00");
    ASSERT_EQ(Ask(*c, "SERIALNUM SET AES", m_StoredKey), "SERIALNUM 0x00");
    // The digits of SN4242 are the number that goes into the frame key. The answer comes back
    // enciphered too, with its zero fill.
    EXPECT_EQ(AskEnciphered(*c, "SERIALNUM GET INST", 4242), Filled("SERIALNUM 0x00 SN4242"));

    const int64_t now = QDateTime::currentSecsSinceEpoch();
    auto host = Connect();
    // The first token ended 50 seconds ago, the second is in date but made for serial 4243. Both
    // are refused, and the level must still be user.
    EXPECT_EQ(Ask(*host, "SYSTEM UNLOCK", Token(4242, now - 100, now - 50)), "SYSTEM 0x0A");
    EXPECT_EQ(Ask(*host, "SYSTEM UNLOCK", Token(4243, now - 100, now + 100)), "SYSTEM 0x0A");
    EXPECT_EQ(Ask(*host, "ACCESS GET level"), "ACCESS 0x00 user");
    // A valid token is sent inside an enciphered command, its bytes following the inner '|'. The
    // next question goes in clear on the same connection and finds it at factory level.
    EXPECT_EQ(AskEnciphered(*host, "SYSTEM UNLOCK |" + Token(4242, now - 100, now + 100), 4242),
              Filled("SYSTEM 0x00"));
    EXPECT_EQ(Ask(*host, "ACCESS GET level"), "ACCESS 0x00 factory");
}
