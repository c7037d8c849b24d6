/*
 * Wraps packets in the frame cipher and checks the tokens that open factory access. FrameEncrypt
 * and FrameDecrypt go through the shared instance to EncryptBlock and DecryptBlock, whose packets
 * are a '|' followed by whole cipher blocks. WithoutZeroFill can afterwards take off the fill,
 * given the true length. UnlockFactoryCommands deciphers its token with the stored key and raises
 * access only after flag, serial number and time window have passed in turn.
 */
#include "Security.h"

#include "Encryption.h"
#include "InstrumentIdentity.h"
#include "base/Access.h"
#include "base/Debug.h"
#include "base/Secrets.h"
#include "base/Singleton.h"
#include "base/StatusCodes.h"
#include "base/SystemClock.h"

#include <cstddef>
#include <cstring>

const char* const Security::HAPPY_FLAG_NAME = "HAPPY_FLAG";

namespace
{
LazySingleton<Security> s_Security;

uint32_t LittleEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool ParseFlag(const QByteArray& text, uint8_t* flag)
{
    bool ok = false;
    const uint32_t value = text.trimmed().toUInt(&ok, 16);
    // The size test also refuses numbers that parse well, such as "7" or "007".
    if (!ok || text.trimmed().size() != 2 || value > 0xFF)
        return false;
    *flag = static_cast<uint8_t>(value);
    return true;
}
} // namespace

Security* Security::Instance()
{
    return s_Security.Get([] { return new Security(); });
}

void Security::Refuse(const char* text)
{
    DebugLog(text, this, false, ERROR_INT);
    throw STATUS_OP_SECURITY_FAIL;
}

QByteArray Security::EncryptBlock(const QByteArray& bytes)
{
    const int32_t n = bytes.size();
    // Rounds up to whole blocks: 17 bytes become 32, while 16 stay 16. Empty input gives 0, which
    // Encryption_Encrypt refuses.
    const int32_t m = (n + ENCRYPTION_BLOCK_SIZE - 1) / ENCRYPTION_BLOCK_SIZE * ENCRYPTION_BLOCK_SIZE;
    if (m > MAX_ENCRYPTED_PACKET)
        Refuse("EncryptBlock Invalid Length");
    // The zeros set here become the fill after the data. The block part is then enciphered in
    // place, behind the '|'.
    QByteArray out(1 + m, '\0');
    out[0] = '|';
    std::memcpy(out.data() + 1, bytes.constData(), static_cast<size_t>(n));
    Encryption_Encrypt(out.constData() + 1, out.data() + 1, m, true);
    return out;
}

QByteArray Security::DecryptBlock(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.at(0) != '|')
        Refuse("DecryptBlock Invalid pipe character");
    // The '|' is not counted. A packet of nothing else gives n = 0, which passes the test below
    // and is refused by Encryption_Decrypt.
    const int32_t n = bytes.size() - 1;
    if (n % ENCRYPTION_BLOCK_SIZE != 0 || n > MAX_ENCRYPTED_PACKET)
        Refuse("DecryptBlock Invalid Length");
    QByteArray out(n, '\0');
    Encryption_Decrypt(bytes.constData() + 1, out.data(), n, true);
    return out;
}

void Security::UnlockFactoryCommands(const void* token, int32_t length)
{
    if (token == nullptr || length != UNLOCK_TOKEN_SIZE)
        Refuse("UnlockFactoryCommands Invalid Length");

    uint8_t plain[UNLOCK_TOKEN_SIZE];
    Encryption_Decrypt(token, plain, UNLOCK_TOKEN_SIZE, false);
    ENCRYPTION_UNLOCK_T unlock;
    std::memcpy(&unlock, plain, sizeof unlock);
    // The fields are little-endian whatever the host's byte order.
    unlock.SerialNumber = LittleEndian32(plain + offsetof(ENCRYPTION_UNLOCK_T, SerialNumber));
    unlock.StartTime = static_cast<int32_t>(LittleEndian32(plain + offsetof(ENCRYPTION_UNLOCK_T, StartTime)));
    unlock.EndTime = static_cast<int32_t>(LittleEndian32(plain + offsetof(ENCRYPTION_UNLOCK_T, EndTime)));
    std::memset(plain, 0, sizeof plain);

    uint8_t marker = 0;
    // A flag entry that is missing or malformed refuses the token just as a mismatch does.
    if (!ParseFlag(Secrets::Value(QString::fromLatin1(HAPPY_FLAG_NAME)), &marker) ||
        unlock.HappyFlag != marker)
        Refuse("UnlockFactoryCommands Invalid Happy Flag");

    InstrumentIdentity* identity = Encryption_GetIdentity();
    const int32_t serial = identity ? static_cast<int32_t>(identity->GetInstrumentSerialNum()) : 0;
    // Both sides are cast alike, so serial numbers above 0x7FFFFFFF still compare bit for bit.
    if (identity == nullptr || serial != static_cast<int32_t>(unlock.SerialNumber))
        Refuse("UnlockFactoryCommands Invalid serial number");

    // The clock counts milliseconds and the token seconds. Both ends of the window are included.
    const qint64 now = SystemClock::NowMSecsSinceEpoch() / 1000;
    if (now < unlock.StartTime || now > unlock.EndTime)
        Refuse("UnlockFactoryCommands Invalid Unlock timeout");

    try
    {
        Access::SetAccess(eAccessFactory, QString::fromUtf8(Secrets::Value(
                                              QString::fromLatin1(Access::FACTORY_PASSWORD_KEY))));
    }
    catch (STATUS_T)
    {
        // Replaces the status thrown by SetAccess, so the caller sees the same failure code as for
        // a bad token.
        Refuse("UnlockFactoryCommands factory access refused");
    }
}

QByteArray Security::FrameEncrypt(const QByteArray& bytes)
{
    return Instance()->EncryptBlock(bytes);
}

QByteArray Security::FrameDecrypt(const QByteArray& bytes)
{
    return Instance()->DecryptBlock(bytes);
}

QByteArray Security::WithoutZeroFill(const QByteArray& binary, int32_t length, bool enciphered)
{
    const int32_t surplus = binary.size() - length;
    // Fill is always shorter than one block. With length 20, a binary of 32 has a surplus of 12
    // and may be cut; with length 16 the surplus of 16 cannot be fill.
    if (!enciphered || length < 0 || surplus <= 0 || surplus >= ENCRYPTION_BLOCK_SIZE)
        return binary;
    // A non-zero byte in the surplus means that it is not fill, so the data is returned whole.
    for (int32_t i = length; i < binary.size(); ++i)
        if (binary.at(i) != '\0')
            return binary;
    return binary.left(length);
}
