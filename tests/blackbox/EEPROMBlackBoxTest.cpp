// The EEPROM commands from a host, against the firmware process on the
// simulated board, driven through the board's control socket.
#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <memory>

namespace
{
// One firmware process per case, started in SetUp and kept in m_Fw. The process object is built on
// the TempRoot path, so a case can end it and start it again on the same files.
class EEPROMBlackBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString();
        // A firmware that does not bring up the simulated board fails the case.
        ASSERT_TRUE(QFile::exists(SocketPath()))
            << "no control socket: the firmware did not bring up the simulated board\n"
            << m_Fw.LogText().toStdString();
    }

    static QString SocketPath() { return ControlClient::SocketPath(TempRoot::Path()); }

    // Logs on at factory level with the password read from secrets.ini under the test root. The
    // level belongs to the connection, so every new connection, also after a restart, has to come
    // through here again. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::unique_ptr<CommandClient> ConnectFactory()
    {
        auto client = std::make_unique<CommandClient>();
        EXPECT_TRUE(client->Connect("127.0.0.1", m_Fw.TcpPort())) << client->ErrorString().toStdString();
        QSettings secrets(TempRoot::Path() + QStringLiteral("/secrets.ini"), QSettings::IniFormat);
        const QString password = secrets.value(QStringLiteral("FACTORY_PASSWORD")).toString();
        SCP answer;
        EXPECT_TRUE(client->Send(QStringLiteral("ACCESS SET level factory ") + password, &answer));
        EXPECT_EQ(answer.GetStatus(), STATUS_OK);
        return client;
    }

    FirmwareProcess m_Fw{TempRoot::Path()};
};
} // namespace

TEST_F(EEPROMBlackBoxTest, BytesPersistAcrossARestartAndFaultsAnswerTheirStatus)
{
    const QByteArray bytes("\x10\x20\x30\x40", 4);
    auto host = ConnectFactory();
    EXPECT_EQ(AskPacket(*host, "EEPROM WRITE 16", bytes).GetStatus(), STATUS_OK);
    SCP answer = AskPacket(*host, "EEPROM READ 16 4");
    EXPECT_EQ(answer.GetStatus(), STATUS_OK);
    EXPECT_EQ(answer.GetBinary(), bytes);
    // Offsets 250 to 255 give six bytes of 0xFF; the four from 256 on come back as zeros. A read
    // across the end still answers the 10 bytes asked for.
    answer = AskPacket(*host, "EEPROM READ 250 10");
    EXPECT_EQ(answer.GetBinary(), QByteArray(6, '\xFF') + QByteArray(4, '\0'));

    // Set over the control socket and not the command link, and checked for "ok", so that the
    // failing read below can be put down to this fault.
    EXPECT_TRUE(ControlClient::AskOnce(
                    SocketPath(),
                    R"({"op": "fault.set", "device": "eeprom", "errno": "EIO", "after": 1, "count": 1})")
                    .value("ok")
                    .toBool());
    EXPECT_EQ(AskPacket(*host, "EEPROM READ 16 4").GetStatus(), STATUS_FILE_READ_FAIL);

    // This connection never sends ACCESS SET. The read that the factory connection may do is
    // refused here as a bad command, although the other connection is still logged on.
    auto user = std::make_unique<CommandClient>();
    ASSERT_TRUE(user->Connect("127.0.0.1", m_Fw.TcpPort()));
    EXPECT_EQ(AskPacket(*user, "EEPROM READ 16 4").GetStatus(), STATUS_BAD_CMD);

    host.reset();
    user.reset();
    ASSERT_EQ(m_Fw.Terminate(), 0);
    ASSERT_TRUE(m_Fw.StartAndWaitForBoot());
    host = ConnectFactory();
    answer = AskPacket(*host, "EEPROM READ 16 4");
    EXPECT_EQ(answer.GetStatus(), STATUS_OK);
    EXPECT_EQ(answer.GetBinary(), bytes);
}

// Does not use the fixture, whose SetUp boots the firmware: the configuration has to be on disk
// before the start.
TEST(EEPROMAbsentBlackBoxTest, StartUpGoesOnAndTheCommandAnswersEepromError)
{
    QDir().mkpath(TempRoot::Path() + QStringLiteral("/sim"));
    QFile config(TempRoot::Path() + QStringLiteral("/sim/config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"faults": {"i2c-1": {"absent": true}}})");
    // QFile buffers its writes. Closing puts the whole configuration on disk before the firmware
    // process reads it.
    config.close();

    FirmwareProcess fw(TempRoot::Path());
    ASSERT_TRUE(fw.StartAndWaitForBoot()) << fw.LogText().toStdString();
    ASSERT_TRUE(QFile::exists(ControlClient::SocketPath(TempRoot::Path())))
        << "no control socket: the firmware did not bring up the simulated board\n"
        << fw.LogText().toStdString();
    EXPECT_TRUE(fw.LogText().contains(QStringLiteral("Could not init EEPROM")));
    auto host = std::make_unique<CommandClient>();
    ASSERT_TRUE(host->Connect("127.0.0.1", fw.TcpPort()));
    QSettings secrets(TempRoot::Path() + QStringLiteral("/secrets.ini"), QSettings::IniFormat);
    SCP answer;
    ASSERT_TRUE(host->Send(QStringLiteral("ACCESS SET level factory ") +
                               secrets.value(QStringLiteral("FACTORY_PASSWORD")).toString(),
                           &answer));
    // Sent at factory level, since a plain connection would get STATUS_BAD_CMD and the answer
    // would say nothing about the device.
    ASSERT_TRUE(host->Send(QStringLiteral("EEPROM READ 0 4"), &answer));
    EXPECT_EQ(answer.GetStatus(), STATUS_EEPROM_ERROR);
}
