// The filter wheel from a host: the firmware process on a provisioned root,
// the wheel's truth read through the simulated board's control socket.
#include "blackbox/FirmwareProcess.h"
#include "client/ZelTestClient.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "support/Wheel.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <memory>

namespace
{
class MotorBlackBoxTest : public ::testing::Test
{
protected:
    void SetUp() override { ProvisionedRoot::Write(TempRoot::Path()); }

    void Boot()
    {
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString();
        if (!QFile::exists(SocketPath()))
            GTEST_SKIP() << "the firmware does not bring up the simulated board";
        m_Host = std::make_unique<ZelTestClient>();
        ASSERT_TRUE(m_Host->Connect("127.0.0.1", m_Fw.TcpPort())) << m_Host->ErrorString().toStdString();
        QSettings secrets(TempRoot::Path() + QStringLiteral("/secrets.ini"), QSettings::IniFormat);
        const QString password = secrets.value(QStringLiteral("FACTORY_PASSWORD")).toString();
        ASSERT_EQ(AskPacket(*m_Host, QStringLiteral("ACCESS SET level factory ") + password).GetStatus(),
                  STATUS_OK);
    }

    static QString SocketPath() { return ControlClient::SocketPath(TempRoot::Path()); }
    static QJsonObject Wheel(const QByteArray& request = R"({"op": "wheel.get"})")
    {
        return ControlClient::AskOnce(SocketPath(), request);
    }

    // Starts a wheel operation and polls MOTOR DONE? to its end.
    STATUS_T RunToEnd(const QString& command)
    {
        const SCP started = AskPacket(*m_Host, command);
        EXPECT_EQ(started.GetStatus(), STATUS_OP_PENDING) << command.toStdString();
        STATUS_T status = STATUS_OP_PENDING;
        EXPECT_TRUE(WaitFor(
            [&]
            {
                status = AskPacket(*m_Host, QStringLiteral("MOTOR DONE?")).GetStatus();
                return status != STATUS_OP_PENDING;
            },
            30000));
        return status;
    }

    FirmwareProcess m_Fw{TempRoot::Path()};
    std::unique_ptr<ZelTestClient> m_Host;
};
} // namespace

TEST_F(MotorBlackBoxTest, HomeThenEveryPositionAndTheTableSurvivesARestart)
{
    Boot();
    ASSERT_EQ(RunToEnd("MOTOR HOME"), STATUS_OK);
    EXPECT_EQ(Wheel().value("angle").toInt(), 0);

    // Name and step position of each row, in id order.
    const QStringList list = Ask(*m_Host, "MOTOR LIST").split(' ', Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(list.size(), 72);
    for (int i = 0; i < list.size(); i += 2)
    {
        const QString& name = list[i];
        ASSERT_EQ(RunToEnd("MOTOR SEEK " + name), STATUS_OK) << name.toStdString();
        EXPECT_EQ(Ask(*m_Host, "MOTOR GET POSITION"), "MOTOR 0x00 " + list[i + 1]) << name.toStdString();
        EXPECT_EQ(Wheel().value("angle").toInt(), list[i + 1].toInt()) << name.toStdString();
    }
    EXPECT_EQ(AskPacket(*m_Host, "MOTOR DONE?").GetStatus(), STATUS_OP_NONE_YET);

    EXPECT_EQ(AskPacket(*m_Host, "MOTOR SET POSITION 400 205").GetStatus(), STATUS_OK);
    m_Host.reset();
    ASSERT_EQ(m_Fw.Terminate(), 0);
    Boot();
    EXPECT_TRUE(Ask(*m_Host, "MOTOR LIST").contains("400 205"));
    EXPECT_EQ(Ask(*m_Host, "MOTOR GET HOMEOFFSET"), "MOTOR 0x00 65");

    // Below the factory level the noun is unknown.
    ZelTestClient user;
    ASSERT_TRUE(user.Connect("127.0.0.1", m_Fw.TcpPort()));
    EXPECT_EQ(AskPacket(user, "MOTOR GET POSITION").GetStatus(), STATUS_BAD_CMD);
}

TEST_F(MotorBlackBoxTest, OriginStuckActiveIsAFatalHomingFailure)
{
    Boot();
    EXPECT_TRUE(Wheel(R"({"op": "wheel.set", "origin": "stuck_active"})").value("ok").toBool());
    EXPECT_EQ(RunToEnd("MOTOR HOME"), STATUS_MOTOR_RETURN_HOME_ERROR);
    EXPECT_TRUE(m_Fw.WaitForLog("Motor failed to home after multiple attempts"));
    EXPECT_TRUE(Ask(*m_Host, "ERROR GET").contains("Motor home sensor failed to go inactive"));
}

TEST_F(MotorBlackBoxTest, WithoutTheControllerStartUpCompletesAndHomingFails)
{
    QDir().mkpath(TempRoot::Path() + QStringLiteral("/sim"));
    QFile config(TempRoot::Path() + QStringLiteral("/sim/config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"faults": {"spidev0.1": {"absent": true}}, "wheel": {"angle": 1200}})");
    config.close();
    Boot();
    EXPECT_TRUE(m_Fw.LogText().contains("Couldn't initialize Motor"));
    EXPECT_EQ(RunToEnd("MOTOR HOME"), STATUS_MOTOR_CONTROLLER_ERROR);
    EXPECT_EQ(Wheel().value("angle").toInt(), 1200);
}
