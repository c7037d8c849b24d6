#pragma once

// A firmware process on the simulated board with one host at factory level,
// for the suites that drive the instrument's hardware: test-only passwords, a
// start-up file of the board's, its control socket and its pins.

#include "blackbox/FirmwareProcess.h"
#include "client/ZelTestClient.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>

class InstrumentHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(TempRoot::Path() + "/sim");
        ASSERT_TRUE(FirmwareProcess::WriteTestSecrets(TempRoot::Path()));
    }

    void Boot()
    {
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString();
        m_Host = std::make_unique<ZelTestClient>();
        ASSERT_TRUE(m_Host->Connect("127.0.0.1", m_Fw.TcpPort())) << m_Host->ErrorString().toStdString();
        ASSERT_EQ(Ask(*m_Host, "ACCESS SET level factory test-fac-pw"), QString("ACCESS 0x00"));
    }
    void Restart()
    {
        m_Host.reset();
        ASSERT_EQ(m_Fw.Terminate(), 0);
        Boot();
    }

    static void WriteSimFile(const char* name, const QByteArray& bytes)
    {
        QFile file(TempRoot::Path() + "/sim/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QJsonObject Control(const QByteArray& line)
    {
        return ControlClient::AskOnce(ControlClient::SocketPath(TempRoot::Path()), line);
    }
    static int PinLevel(int pin)
    {
        return Control(QStringLiteral(R"({"op": "pin.get", "pin": %1})").arg(pin).toUtf8())
            .value("level")
            .toInt(-1);
    }
    QString Command(const QString& text) { return Ask(*m_Host, text); }

    FirmwareProcess m_Fw{TempRoot::Path()};
    std::unique_ptr<ZelTestClient> m_Host;
};
