/*
 * Builds an instrument identity on the simulated board: random secrets on disk, the board started,
 * then the layers wired and the cipher layer started with its regular serial-number store. Tests
 * reach the EEPROM directly through the byte helpers and can build a valid slot with an
 * independently computed checksum. The host side of the frame cipher is rebuilt here from the same
 * random key, with the serial passed in by the test.
 */
#include "IdentityFixture.h"

#include "base/Access.h"
#include "base/StatusCodes.h"
#include "firmware/StartUpSteps.h"
#include "identity/Encryption.h"
#include "identity/Security.h"
#include "sim/board/SimBoard.h"
#include "sim/board/chips/SimEeprom.h"
#include "support/TempRoot.h"

#include <QFile>

void IdentityFixture::SetUp()
{
    m_UniversalKey = ToArray(RandomBytes(m_Rng, 16));
    m_HappyFlag = static_cast<uint8_t>(m_Rng());
    m_FactoryPassword = ToArray(RandomBytes(m_Rng, 8)).toHex();
    QByteArray text = "[General]\n";
    text += QByteArray(UNIVERSAL_KEY_NAME) + "=" + m_UniversalKey.toHex() + "\n";
    text += QByteArray(UNIVERSAL_DAST_KEY_NAME) + "=" + ToArray(RandomBytes(m_Rng, 16)).toHex() + "\n";
    text += QByteArray(Security::HAPPY_FLAG_NAME) + "=" +
            QByteArray::number(m_HappyFlag, 16).rightJustified(2, '0') + "\n";
    text += QByteArray(Access::FACTORY_PASSWORD_KEY) + "=" + m_FactoryPassword + "\n";
    QFile file(TempRoot::Path() + QStringLiteral("/secrets.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    // Closed explicitly, so the secrets are on disk before the board and the cipher layer start.
    file.close();

    ASSERT_TRUE(SimBoard::Start());
    // The firmware's own wiring: the serial-number store behind the cipher layer, the frame cipher.
    StartUp::WireLayers();
    StartUp::StartCipherLayer();
    // Puts access back to user level, whatever an earlier test in the process left behind.
    Access::SetAccessIgnorePassword(eAccessUser);
}

QByteArray IdentityFixture::EepromBytes(int first, int count)
{
    // The QByteArray copies its bytes, so the result outlives the local image. The range is not
    // checked here; the caller keeps first + count within the image.
    const std::vector<uint8_t> image = SimBoard::Eeprom().Image();
    return QByteArray(reinterpret_cast<const char*>(image.data()) + first, count);
}

void IdentityFixture::SetEepromBytes(int first, const QByteArray& bytes)
{
    // The whole image is read, patched and put back, so bytes outside the given range keep their
    // values. As above, the range is the caller's duty.
    std::vector<uint8_t> image = SimBoard::Eeprom().Image();
    for (int i = 0; i < bytes.size(); ++i)
        image[static_cast<size_t>(first + i)] = static_cast<uint8_t>(bytes.at(i));
    SimBoard::Eeprom().SetImage(image);
}

uint16_t IdentityFixture::Crc16X25(const QByteArray& data)
{
    // Starts from all ones and works on the lowest bit first, hence the right shifts and the
    // reflected polynomial 0x8408. The text "123456789" gives 0x906E, and empty data gives 0.
    uint16_t crc = 0xFFFF;
    for (char c : data)
    {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    // The complement is computed as an int, so the cast is needed to cut it back to 16 bits.
    return static_cast<uint16_t>(~crc);
}

QByteArray IdentityFixture::SlotImage(const QByteArray& data16)
{
    const uint16_t crc = Crc16X25(data16);
    QByteArray slot = data16;
    // The checksum is stored low byte first, 0x906E as 6E 90, and two zero bytes complete the
    // 20-byte slot.
    slot.append(static_cast<char>(crc & 0xFF));
    slot.append(static_cast<char>(crc >> 8));
    slot.append(2, '\0');
    return slot;
}

QByteArray IdentityFixture::FrameKey(uint32_t serial) const
{
    // Twelve bytes of the universal key, then the serial from its lowest byte up: serial 1 adds 01
    // 00 00 00.
    QByteArray key = m_UniversalKey.left(12);
    for (int i = 0; i < 4; ++i)
        key.append(static_cast<char>(serial >> (8 * i)));
    return key;
}

QByteArray IdentityFixture::HostEncipher(const QByteArray& text, uint32_t serial) const
{
    const QByteArray padded = text + QByteArray((16 - text.size() % 16) % 16, '\0');
    return "|" + ToArray(OracleEncrypt(ToBytes(FrameKey(serial)), ToBytes(padded), true));
}

QByteArray IdentityFixture::HostDecipher(const QByteArray& payload, uint32_t serial) const
{
    // A payload in the wrong form comes back as marked text, so a failed comparison prints what
    // was really sent.
    if (payload.isEmpty() || payload.at(0) != '|' || (payload.size() - 1) % 16 != 0)
        return QByteArray("<not enciphered: ") + payload + ">";
    return ToArray(OracleDecrypt(ToBytes(FrameKey(serial)), ToBytes(payload.mid(1)), true));
}
