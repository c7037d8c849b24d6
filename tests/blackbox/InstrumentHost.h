#pragma once

// A firmware process on the simulated board with one host at factory level,
// for the suites that drive the instrument's hardware: test-only passwords, a
// start-up file of the board's, its control socket and its pins.

#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>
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
        // Made first: a case whose boot failed goes on to fail on the host's
        // missing answers, not to crash on a host it lacks.
        m_Host = std::make_unique<CommandClient>();
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.BootFailure().toStdString();
        ASSERT_TRUE(m_Host->Connect("127.0.0.1", m_Fw.TcpPort())) << m_Host->ErrorString().toStdString();
        ASSERT_EQ(Ask(*m_Host, "ACCESS SET level factory test-fac-pw"), QString("ACCESS 0x00"));
    }
    // The boot queues its own operation, the factory learn, after its last
    // line: a case whose first command starts an operation, moves the wheel
    // or takes a frame waits for its end. Uses up SYSTEM STATUS?'s list of
    // completions, as that command always does.
    void WaitForBootOperations()
    {
        ASSERT_TRUE(WaitForBootLearn(*m_Host)) << "the boot's factory learn did not end";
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
    // The world's own clock, in simulated milliseconds.
    static double WorldMs() { return Control(R"({"op": "time.get"})").value("sim_us").toDouble() / 1000.0; }
    // Polls `done` until it holds; false once `worldMs` of the world's time
    // have passed without it. The world's clock waits for the firmware's due
    // ticks, so the bound is what the firmware could do meanwhile whatever
    // the host's load; the host's limit only ends a world that stands.
    static bool WaitForInWorldTime(const std::function<bool()>& done, double worldMs)
    {
        const double until = WorldMs() + worldMs;
        bool held = false;
        WaitFor([&] { return (held = done()) || WorldMs() > until; }, 600000, 2);
        return held || done();
    }
    // Until the firmware has read every record the keypad queued (its tick
    // comes every quarter second of the world's).
    static bool WaitForKeypadRead(double worldMs = 2000)
    {
        return WaitForInWorldTime(
            [] { return Control(R"({"op": "key.get"})").value("queued").toInt(-1) == 0; }, worldMs);
    }
    // Once a key the firmware ignores is read, the tick that read the
    // records before it has done all it does with them.
    static bool WaitForKeypadTicksDone()
    {
        return WaitForKeypadRead() && Control(R"({"op": "key.press", "code": 30})").value("ok").toBool() &&
               WaitForKeypadRead();
    }
    // `worldMs` of the world's time, whatever the host's.
    static void SleepInWorldTime(double worldMs)
    {
        WaitForInWorldTime([] { return false; }, worldMs);
    }
    // Lays the instrument in `pose` and waits until the firmware, which polls
    // the accelerometer, reports it.
    void Pose(const char* pose)
    {
        ASSERT_TRUE(Control(QStringLiteral(R"({"op": "accel.set", "pose": "%1"})").arg(pose).toUtf8())
                        .value("ok")
                        .toBool());
        const QString answer = QStringLiteral("POSITION 0x00 %1").arg(pose);
        ASSERT_TRUE(WaitFor([&] { return Command("POSITION GET") == answer; }, 3000)) << pose;
    }

    FirmwareProcess m_Fw{TempRoot::Path()};
    std::unique_ptr<CommandClient> m_Host;
};
