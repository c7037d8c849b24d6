/*
 * Gives each cipher test a known world: random secrets written to the secrets file, a fake
 * identity with a random serial, and the cipher layer started on top of both. The other helpers
 * rebuild the frame key from the same values and read back the log, so tests can work out the
 * expected results without asking the code under test.
 */
#include "CipherFixture.h"

#include "base/Access.h"
#include "base/Debug.h"
#include "firmware/StartUpSteps.h"
#include "identity/Encryption.h"
#include "identity/Security.h"
#include "support/TempRoot.h"

#include <QFile>

// Static, because the lambda in SetUp captures nothing and still has to hand out its address. It
// outlives a single test, which is why SetUp resets it.
FakeIdentity CipherFixture::s_Identity;

namespace
{
QByteArray Hex(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size())).toHex();
}
} // namespace

void CipherFixture::SetUp()
{
    m_Secrets.universalKey = RandomBytes(m_Rng, 16);
    m_Secrets.dastKey = RandomBytes(m_Rng, 16);
    m_Secrets.happyFlag = static_cast<uint8_t>(m_Rng());
    m_Secrets.lameKey = Hex(RandomBytes(m_Rng, 10));
    m_Secrets.factoryPassword = Hex(RandomBytes(m_Rng, 8));
    WriteSecrets();
    s_Identity = FakeIdentity();
    s_Identity.serial = 1000 + m_Rng() % 100000;
    StartUp::StartCipherLayer([]() -> InstrumentIdentity* { return &s_Identity; });
}

void CipherFixture::WriteSecrets(const QString& omit)
{
    QByteArray text = "[General]\n";
    auto add = [&](const char* key, const QByteArray& value)
    {
        if (omit != QLatin1String(key))
            text += QByteArray(key) + "=" + value + "\n";
    };
    add(UNIVERSAL_KEY_NAME, Hex(m_Secrets.universalKey));
    add(UNIVERSAL_DAST_KEY_NAME, Hex(m_Secrets.dastKey));
    add(LAME_KEY_NAME, m_Secrets.lameKey);
    // Padded to two hex digits, so that 5 is written as 05.
    add(Security::HAPPY_FLAG_NAME, QByteArray::number(m_Secrets.happyFlag, 16).rightJustified(2, '0'));
    add(Access::FACTORY_PASSWORD_KEY, m_Secrets.factoryPassword);
    QFile file(TempRoot::Path() + QStringLiteral("/secrets.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The QFile destructor flushes and closes on return, so callers find the full text on disk.
    file.write(text);
}

Bytes CipherFixture::FrameKey(const Bytes& universal, uint32_t serial)
{
    // The first 12 key bytes are kept and the serial replaces the last 4, lowest byte first:
    // 123456 is 0x0001E240 and is appended as 40 E2 01 00.
    Bytes key(universal.begin(), universal.begin() + 12);
    for (int i = 0; i < 4; ++i)
        key.push_back(static_cast<uint8_t>(serial >> (8 * i)));
    return key;
}

QString CipherFixture::DebugLogText()
{
    DebugLog("-- flush --", nullptr, true, ERROR_INT);
    QFile f(TempRoot::Path() + QStringLiteral("/user/debuglog"));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}
