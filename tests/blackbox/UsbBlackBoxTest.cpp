// The firmware process over the simulated USB host socket: the same answers
// as over TCP, the pad byte, plugging in and out while TCP keeps answering,
// and a prompt shutdown.

#include "blackbox/FirmwareProcess.h"
#include "host/client/ZelTestClient.h"
#include "protocol/BCP.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSettings>
#include <QThread>
#include <gtest/gtest.h>

namespace
{
class UsbBlackBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString();
        ASSERT_TRUE(m_Fw.LogText().contains(QLatin1String("Connecting USB"))) << m_Fw.LogText().toStdString();
    }

    static QString HostSocket() { return TempRoot::Path() + QStringLiteral("/sim/usb-host.sock"); }

    static QJsonObject Control(const QByteArray& line)
    {
        return ControlClient::AskOnce(ControlClient::SocketPath(TempRoot::Path()), line);
    }

    static bool WaitForUsb(const char* key, const QJsonValue& value)
    {
        return WaitFor([&] { return Control(R"({"op":"usb.state"})").value(QLatin1String(key)) == value; },
                       10000, 5);
    }

    static SCP Ask(ZelTestClient& client, const QString& text, const QByteArray& binary = QByteArray())
    {
        return AskPacket(client, text, binary);
    }

    FirmwareProcess m_Fw{TempRoot::Path()};
};
} // namespace

TEST_F(UsbBlackBoxTest, AnswersMatchTcpAndTheLinkComesAndGoes)
{
    ZelTestClient tcp;
    ASSERT_TRUE(tcp.Connect("127.0.0.1", m_Fw.TcpPort())) << tcp.ErrorString().toStdString();
    ZelTestClient usb;
    ASSERT_TRUE(usb.ConnectLocal(HostSocket())) << usb.ErrorString().toStdString();
    ASSERT_TRUE(m_Fw.WaitForLog(QStringLiteral("ENABLE - Device connected to host")));

    QSettings secrets(TempRoot::Path() + QStringLiteral("/secrets.ini"), QSettings::IniFormat);
    const QString factory = QStringLiteral("ACCESS SET level factory ") +
                            secrets.value(QStringLiteral("FACTORY_PASSWORD")).toString();
    const QString commands[] = {
        "PARAM GET CALWHITETIMEOUT",
        "ACCESS GET level",
        "MOTOR FOO",
        "ERROR GET",
        "TCP GET MASK",
        factory,
        "EEPROM READ 0 64",
        "EEPROM READ 0 256",
        "ACCESS GET level",
    };
    for (const QString& command : commands)
    {
        const SCP overTcp = Ask(tcp, command);
        const SCP overUsb = Ask(usb, command);
        EXPECT_EQ(ZelTestClient::AnswerText(overUsb), ZelTestClient::AnswerText(overTcp))
            << command.toStdString();
        EXPECT_EQ(overUsb.GetBinary(), overTcp.GetBinary()) << command.toStdString();
    }
    EXPECT_EQ(Ask(usb, "EEPROM READ 0 256").GetBinary().size(), 256);
    usb.Disconnect();

    // A frame of 64 bytes, then one pad byte: "<53 letters> 0x01" is 58 bytes of payload.
    QLocalSocket raw;
    raw.connectToServer(HostSocket());
    ASSERT_TRUE(raw.waitForConnected(5000));
    const QByteArray noun(53, 'Q');
    raw.write(WrapBCP(noun + " FOO"));
    raw.write(WrapBCP("MOTOR FOO"));
    raw.flush();
    const QByteArray expected = WrapBCP(noun + " 0x01") + QByteArray(1, '\0') + WrapBCP("MOTOR 0x01");
    ASSERT_EQ(WrapBCP(noun + " 0x01").size(), 64);
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < expected.size() && timer.elapsed() < 10000)
    {
        if (raw.bytesAvailable() == 0)
            raw.waitForReadyRead(100);
        got += raw.readAll();
    }
    EXPECT_EQ(got.toHex().toStdString(), expected.toHex().toStdString());
    raw.disconnectFromServer();

    // Plugging in and out while commands flow on both transports.
    for (int i = 0; i < 25; ++i)
    {
        ZelTestClient host;
        ASSERT_TRUE(host.ConnectLocal(HostSocket())) << i;
        EXPECT_EQ(ZelTestClient::AnswerText(Ask(host, "MOTOR FOO")), QString("MOTOR 0x01")) << i;
        if (i % 4 == 0)
        {
            EXPECT_TRUE(host.SendRaw(WrapBCP("EEPROM READ 0 256"))); // left before its answer
        }
        EXPECT_EQ(ZelTestClient::AnswerText(Ask(tcp, "ERROR GET")).left(9), QString("ERROR 0x0")) << i;
        host.Disconnect();
        EXPECT_TRUE(WaitForUsb("host", false)) << i;
    }
    EXPECT_TRUE(WaitForUsb("enabled", false));
    const QJsonObject state = Control(R"({"op":"usb.state"})");
    EXPECT_EQ(state.value("ep0_open").toInt(), 1);
    EXPECT_EQ(state.value("ep1_open").toInt(), 1);
    EXPECT_EQ(state.value("ep2_open").toInt(), 1);

    ZelTestClient last;
    ASSERT_TRUE(last.ConnectLocal(HostSocket()));
    EXPECT_EQ(ZelTestClient::AnswerText(Ask(last, "ACCESS GET level")), QString("ACCESS 0x00 user"));
    // A host still plugged in does not hold the shutdown up.
    EXPECT_EQ(m_Fw.Terminate(), 0);
}
