#pragma once

// A temporary root with the simulated board (its EEPROM erased), a secrets
// file of random keys, the real serial-number store behind the cipher layer
// and the frame cipher installed: the instrument's identity as it runs.

#include "support/CipherOracle.h"
#include "support/Printers.h"
#include "support/StatusOf.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>

class IdentityFixture : public ::testing::Test
{
protected:
    void SetUp() override;

    // The EEPROM's bytes [first, first + count).
    static QByteArray EepromBytes(int first, int count);
    static void SetEepromBytes(int first, const QByteArray& bytes);
    // CRC-16/X-25 bit by bit, independent of the firmware's.
    static uint16_t Crc16X25(const QByteArray& data);
    // 16 data bytes and their checksum word, as a slot holds them.
    static QByteArray SlotImage(const QByteArray& data16);

    QByteArray FrameKey(uint32_t serial) const;
    QByteArray HostEncipher(const QByteArray& text, uint32_t serial) const;
    QByteArray HostDecipher(const QByteArray& payload, uint32_t serial) const;

    static QByteArray ToArray(const Bytes& b)
    {
        return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
    }
    static Bytes ToBytes(const QByteArray& a) { return Bytes(a.begin(), a.end()); }

    std::mt19937 m_Rng{std::random_device{}()};
    QByteArray m_UniversalKey;
    uint8_t m_HappyFlag = 0;
    QByteArray m_FactoryPassword;
};
