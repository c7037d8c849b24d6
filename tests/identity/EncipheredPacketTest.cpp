/*
 * Runs whole command packets through the SCP class the way a host sends them: enciphered text
 * behind a pipe character. The fixture plays the host with the oracle and its own frame key, so
 * both the parsing of a command and the enciphering of the answer are checked from outside. The
 * tests also cover a handler that asks for a clear answer, payloads that must be refused, and the
 * zero fill that ends up in binary data.
 */
#include "CipherFixture.h"
#include "base/StatusCodes.h"
#include "firmware/StartUpSteps.h"
#include "identity/Security.h"
#include "protocol/SCP.h"

namespace
{
class EncipheredPacket : public CipherFixture
{
protected:
    void SetUp() override
    {
        CipherFixture::SetUp();
        StartUp::WireLayers();
    }

    QByteArray HostEncipher(const QByteArray& text) const
    {
        // The outer modulo keeps a full block from growing: 15 characters get 1 zero byte, 16 get
        // none.
        QByteArray padded = text + QByteArray((16 - text.size() % 16) % 16, '\0');
        return "|" + ToArray(OracleEncrypt(Key(), ToBytes(padded), true));
    }

    QByteArray HostDecipher(const QByteArray& payload) const
    {
        EXPECT_EQ(payload.at(0), '|');
        return ToArray(OracleDecrypt(Key(), ToBytes(payload.mid(1)), true));
    }

    // Built anew on each call, so it follows a serial that a test changes.
    Bytes Key() const { return FrameKey(m_Secrets.universalKey, s_Identity.serial); }
};
} // namespace

TEST_F(EncipheredPacket, CommandAndAnswerTravelEnciphered)
{
    SCP packet(HostEncipher("VERSION GET SCP"));
    EXPECT_TRUE(packet.ShouldEncrypt());
    EXPECT_EQ(packet.Noun(), QStringLiteral("VERSION"));
    EXPECT_EQ(packet.Verb(), QStringLiteral("GET"));
    EXPECT_EQ(packet.GetArgsStringList(), QStringList{QStringLiteral("SCP")});

    packet.Respond(STATUS_OK, false);
    packet.AppendArgString(QStringLiteral("1_0"));
    const QByteArray answer = packet.GetFullSCP();
    // One pipe character plus whole blocks leaves a remainder of 1.
    EXPECT_EQ(answer.size() % 16, 1);
    const QByteArray plain = HostDecipher(answer);
    EXPECT_EQ(plain, QByteArray("VERSION 0x00 1_0")); // 16 bytes: no fill needed
}

TEST_F(EncipheredPacket, AnswerInClearWhenTheHandlerSaysSo)
{
    SCP packet(HostEncipher("ACCESS GET"));
    packet.Respond(STATUS_OK, true);
    packet.DoNotEncrypt();
    // Clear text carries neither the pipe nor any zero fill.
    EXPECT_EQ(packet.GetFullSCP(), QByteArray("ACCESS 0x00"));
}

TEST_F(EncipheredPacket, MalformedPayloadsAreRefused)
{
    // The payloads fail for different reasons: nothing after the pipe, 17 bytes that are no whole
    // number of blocks, and 20496 bytes, which do divide by 16 but are too many.
    for (const QByteArray& payload :
         {QByteArray("|"), "|" + QByteArray(17, 'x'), "|" + QByteArray(20496, 'x')})
    {
        STATUS_T status = STATUS_OK;
        try
        {
            SCP packet(payload);
        }
        catch (STATUS_T s)
        {
            status = s;
        }
        EXPECT_EQ(status, STATUS_OP_SECURITY_FAIL) << payload.size();
    }
}

TEST_F(EncipheredPacket, BinaryPartKeepsTheFill)
{
    const QByteArray token(64, 'T');
    SCP packet(HostEncipher("SYSTEM UNLOCK |" + token));
    // The command text with its pipe is 15 characters, so with the token it makes 79 bytes and
    // needs 1 zero to reach 80. The packet cannot tell that zero from data and hands it out; the
    // call below removes it.
    EXPECT_EQ(packet.GetBinary(), token + QByteArray(1, '\0'));
    EXPECT_EQ(Security::WithoutZeroFill(packet.GetBinary(), 64, packet.ShouldEncrypt()), token);
}
