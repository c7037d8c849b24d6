#pragma once

// A temporary root with a secrets file of random keys, a stand-in for the
// serial-number store, and the cipher layer started.

#include "identity/InstrumentIdentity.h"
#include "support/CipherOracle.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

class FakeIdentity : public InstrumentIdentity
{
public:
    uint32_t serial = 0;
    bool keySet = false;
    QByteArray key;

    uint32_t GetInstrumentSerialNum() override { return serial; }
    bool GetStoredKey(QByteArray* out) override
    {
        if (keySet)
            *out = key;
        return keySet;
    }
};

struct TestSecrets
{
    Bytes universalKey;
    Bytes dastKey;
    uint8_t happyFlag = 0;
    QByteArray lameKey;
    QByteArray factoryPassword;
};

class CipherFixture : public ::testing::Test
{
protected:
    void SetUp() override;

    // Rewrites the secrets file; `omit` leaves one key out.
    void WriteSecrets(const QString& omit = QString());
    static Bytes FrameKey(const Bytes& universal, uint32_t serial);
    // Everything logged so far (a synced line flushes the logger first).
    static QString DebugLogText();
    static Bytes ToBytes(const QByteArray& a) { return Bytes(a.begin(), a.end()); }
    static QByteArray ToArray(const Bytes& b)
    {
        return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
    }

    static FakeIdentity s_Identity;
    std::mt19937 m_Rng{std::random_device{}()};
    TestSecrets m_Secrets;
};
