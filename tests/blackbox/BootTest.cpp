#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/ProvisionedFactory.h"
#include "support/TempRoot.h"
#include "support/Wheel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

TEST(FirmwareBoot, BootsLogsAndStopsOnSigterm)
{
    FirmwareProcess fw(TempRoot::Path());
    fw.Start({"-version", "-VERSION"});
    ASSERT_TRUE(fw.WaitForLog("=======================ZEL FW Bootup Complete========================="))
        << fw.LogText().toStdString();

    const QStringList lines = fw.LogText().split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    const QString stamp =
        R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d-\d{4} \d\d:\d\d:\d\d\.\d{3})";
    EXPECT_TRUE(QRegularExpression(
                    "^INFO - " + stamp +
                    " : Unknown : =======================ZEL FW Bootup Started=========================$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(
        QRegularExpression("^INFO - " + stamp + " : Unknown : version: 1_0$").match(lines[1]).hasMatch())
        << lines[1].toStdString();
    EXPECT_FALSE(fw.LogText().contains("failed to start"));

    // The quit path ends the process cleanly, well within its time-out.
    EXPECT_EQ(fw.Terminate(5000), 0);
    // "-version" in any case prints once per occurrence, before the log lines.
    EXPECT_TRUE(fw.StandardOutput().startsWith("\nversion: 1_0\nversion: 1_0"))
        << fw.StandardOutput().toStdString();
}

namespace
{
// The first answer over TCP, asked as soon as the port takes a connection:
// the boot's last steps may still be running. The client stays connected.
bool FirstAnswer(FirmwareProcess& fw, CommandClient& client, const QString& command, SCP* answer)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 30000)
    {
        if (client.Connect("127.0.0.1", fw.TcpPort(), 200) && client.Send(command, answer, 5000))
            return true;
        QThread::msleep(2);
    }
    return false;
}
} // namespace

// A quit asked at any moment once the signal handlers and TCP exist goes
// through the orderly shutdown, whose end is the exit code 0.
TEST(FirmwareBoot, AQuitAskedAsSoonAsTcpAnswersEndsTheProcessInOrder)
{
    const struct
    {
        const char* command; // sent as the first command, or a SIGTERM after the answer
        int delayMs;         // from the first answer to the SIGTERM
    } cases[] = {
        {"SYSTEM RESET", -1},
        {"SYSTEM RESETDEVOVERRIDES", -1},
        {"SYSTEM RESETTOFACTORY", -1},
        {"POWER GET", 0},
        {"POWER GET", 30},
        {"POWER GET", 100},
        {"POWER GET", 400},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(QStringLiteral("%1, SIGTERM after %2 ms").arg(c.command).arg(c.delayMs).toStdString());
        QTemporaryDir root(TempRoot::Path() + QStringLiteral("/quit-XXXXXX"));
        ASSERT_TRUE(root.isValid());
        FirmwareProcess fw(root.path());
        fw.Start();
        CommandClient client;
        SCP answer;
        ASSERT_TRUE(FirstAnswer(fw, client, QString::fromLatin1(c.command), &answer))
            << fw.LogText().toStdString();
        EXPECT_EQ(answer.GetStatus(), STATUS_OK);
        int code = -2;
        if (c.delayMs < 0)
            code = fw.WaitForExit(20000);
        else
        {
            QThread::msleep(static_cast<unsigned long>(c.delayMs));
            code = fw.Terminate(20000);
        }
        // A quit that was lost leaves the process running (-1 after the
        // wait); one that the signal itself carried out is no normal exit (-1).
        EXPECT_EQ(code, 0);
    }
}

// The boot waited for the heaters, so the first calibration that a host asks
// for, as soon as TCP answers, finds them in tolerance; it reads the plaque
// lit as one asked later does, and the measurement after it reads the truth.
TEST(FirmwareBoot, TheFirstCalibrationAskedAsSoonAsTcpAnswersFindsTheHeatersInTolerance)
{
    QTemporaryDir root(TempRoot::Path() + QStringLiteral("/cal-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    ProvisionedRoot::WriteFactoryCubes(root.path());
    ProvisionedRoot::Write(root.path());
    // The plaque under the measuring port from the first frame on.
    ASSERT_TRUE(QDir().mkpath(root.path() + "/sim"));
    QFile config(root.path() + "/sim/config.json");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"scene": {"type": "head", "slider": "CAL"}})");
    config.close();
    FirmwareProcess fw(root.path());
    fw.Start();
    CommandClient client;
    SCP answer;
    ASSERT_TRUE(FirstAnswer(fw, client, QStringLiteral("CALWHITE RUN FORCE"), &answer))
        << fw.LogText().toStdString();
    // The boot's own factory learn, queued after its last line, may run when
    // TCP already answers: refused meanwhile (nothing started), asked again.
    for (int i = 0; i < 1000 && answer.GetStatus() == STATUS_OP_IN_PROGRESS; ++i)
    {
        QThread::msleep(10);
        ASSERT_TRUE(client.Send(QStringLiteral("CALWHITE RUN FORCE"), &answer, 5000));
    }
    EXPECT_EQ(answer.GetStatus(), STATUS_OP_PENDING);
    EXPECT_EQ(FinishOperation(client, QStringLiteral("CALWHITE")), QString("CALWHITE 0x00"))
        << fw.LogText().toStdString();

    const auto control = [&](const QByteArray& line)
    { return ControlClient::AskOnce(ControlClient::SocketPath(root.path()), line); };
    ASSERT_TRUE(
        control(R"({"op": "scene.set", "scene": {"type": "head", "slider": "MEAS", "sample": "TCS09"}})")
            .value("ok")
            .toBool());
    ASSERT_EQ(StartWhenWarm(client, QStringLiteral("CALSIDESENSOR RUN FORCE")),
              QString("CALSIDESENSOR 0x05 1000 45000"));
    ASSERT_EQ(FinishOperation(client, QStringLiteral("CALSIDESENSOR")), QString("CALSIDESENSOR 0x00"));
    ASSERT_EQ(StartWhenWarm(client, QStringLiteral("MEAS RUN FORCE SIMPLE")).section(' ', 1, 1),
              QString("0x05"));
    ASSERT_EQ(FinishOperation(client, QStringLiteral("MEAS")), QString("MEAS 0x00"));

    const QStringList words = Ask(client, QStringLiteral("MEAS GET REFLS")).split(' ', Qt::SkipEmptyParts);
    ASSERT_GE(words.size(), 33) << words.join(' ').toStdString();
    const QJsonArray truth = control(R"({"op": "truth.get"})").value("curve").toArray();
    ASSERT_EQ(truth.size(), 31);
    for (int i = 0; i < 31; ++i)
        EXPECT_NEAR(words[words.size() - 31 + i].toDouble(), truth[i].toDouble(), 0.5)
            << "at " << 400 + 10 * i << " nm";
    EXPECT_EQ(fw.Terminate(20000), 0);
}
