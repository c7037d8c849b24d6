// The filter wheel from a host: the firmware process on a provisioned root,
// the wheel's truth read through the simulated board's control socket.
#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "support/Wheel.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
// Boots the firmware on a provisioned root and compares what it answers with where the simulated
// wheel really stands. SetUp only writes the root; each case calls Boot itself, so that it can
// place a simulator configuration first or boot a second time on the same root.
class MotorBlackBoxTest : public ::testing::Test
{
protected:
    void SetUp() override { ProvisionedRoot::Write(TempRoot::Path()); }

    // A failed ASSERT only leaves this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the case as well.
    void Boot()
    {
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString();
        // A firmware that does not bring up the simulated board fails the case.
        ASSERT_TRUE(QFile::exists(SocketPath()))
            << "no control socket: the firmware did not bring up the simulated board\n"
            << m_Fw.LogText().toStdString();
        m_Host = std::make_unique<CommandClient>();
        ASSERT_TRUE(m_Host->Connect("127.0.0.1", m_Fw.TcpPort())) << m_Host->ErrorString().toStdString();
        // The wheel's commands need the factory level, and the password comes from the secrets in
        // the root the firmware runs on.
        QSettings secrets(TempRoot::Path() + QStringLiteral("/secrets.ini"), QSettings::IniFormat);
        const QString password = secrets.value(QStringLiteral("FACTORY_PASSWORD")).toString();
        ASSERT_EQ(AskPacket(*m_Host, QStringLiteral("ACCESS SET level factory ") + password).GetStatus(),
                  STATUS_OK);
        // The boot's factory learn, queued after its last line, holds the
        // wheel: every case's first command moves it.
        ASSERT_TRUE(WaitForBootLearn(*m_Host)) << "the boot's factory learn did not end";
    }

    static QString SocketPath() { return ControlClient::SocketPath(TempRoot::Path()); }
    // Asks the simulated board, not the firmware, so a wrong step count in the firmware cannot
    // hide behind its own answer.
    static QJsonObject Wheel(const QByteArray& request = R"({"op": "wheel.get"})")
    {
        return ControlClient::AskOnce(SocketPath(), request);
    }

    // Starts a wheel operation and polls MOTOR DONE? to its end.
    STATUS_T RunToEnd(const QString& command)
    {
        const SCP started = AskPacket(*m_Host, command);
        EXPECT_EQ(started.GetStatus(), STATUS_OP_PENDING) << command.toStdString();
        // Still pending on return if the 30 seconds run out. The poll that sees the end also takes
        // the result: a further DONE? answers that there is none.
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
    std::unique_ptr<CommandClient> m_Host;
};
} // namespace

TEST_F(MotorBlackBoxTest, HomeThenEveryPositionAndTheTableSurvivesARestart)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_EQ(RunToEnd("MOTOR HOME"), STATUS_OK);
    EXPECT_EQ(Wheel().value("angle").toInt(), 0);

    // Name and step position of each row, in id order.
    const QStringList list = Ask(*m_Host, "MOTOR LIST").split(' ', Qt::SkipEmptyParts).mid(2);
    // 36 rows of two words each, after the noun and the status have been dropped.
    ASSERT_EQ(list.size(), 72);
    for (int i = 0; i < list.size(); i += 2)
    {
        const QString& name = list[i];
        ASSERT_EQ(RunToEnd("MOTOR SEEK " + name), STATUS_OK) << name.toStdString();
        // First the firmware's count, then the board's angle: lost steps would show only in the
        // second.
        EXPECT_EQ(Ask(*m_Host, "MOTOR GET POSITION"), "MOTOR 0x00 " + list[i + 1]) << name.toStdString();
        EXPECT_EQ(Wheel().value("angle").toInt(), list[i + 1].toInt()) << name.toStdString();
    }
    // RunToEnd's last poll has already taken the final seek's result.
    EXPECT_EQ(AskPacket(*m_Host, "MOTOR DONE?").GetStatus(), STATUS_OP_NONE_YET);

    // Changes one row, so that the list after the restart can only show it if it was stored.
    EXPECT_EQ(AskPacket(*m_Host, "MOTOR SET POSITION 400 205").GetStatus(), STATUS_OK);
    m_Host.reset();
    ASSERT_EQ(m_Fw.Terminate(), 0);
    ASSERT_NO_FATAL_FAILURE(Boot());
    EXPECT_TRUE(Ask(*m_Host, "MOTOR LIST").contains("400 205"));
    EXPECT_EQ(Ask(*m_Host, "MOTOR GET HOMEOFFSET"), "MOTOR 0x00 65");

    // Below the factory level the noun is unknown.
    CommandClient user;
    // The level belongs to the connection: this one has sent no password, while m_Host is still at
    // the factory level.
    ASSERT_TRUE(user.Connect("127.0.0.1", m_Fw.TcpPort()));
    EXPECT_EQ(AskPacket(user, "MOTOR GET POSITION").GetStatus(), STATUS_BAD_CMD);
}

TEST_F(MotorBlackBoxTest, OriginStuckActiveIsAFatalHomingFailure)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    // Set after the boot's learn has ended, so the homing below is the one that meets the fault.
    EXPECT_TRUE(Wheel(R"({"op": "wheel.set", "origin": "stuck_active"})").value("ok").toBool());
    EXPECT_EQ(RunToEnd("MOTOR HOME"), STATUS_MOTOR_RETURN_HOME_ERROR);
    EXPECT_TRUE(m_Fw.WaitForLog("Motor failed to home after multiple attempts"));
    EXPECT_TRUE(Ask(*m_Host, "ERROR GET").contains("Motor home sensor failed to go inactive"));
}

TEST_F(MotorBlackBoxTest, WithoutTheControllerStartUpCompletesAndHomingFails)
{
    // The configuration has to be in place before Boot, as the simulated board comes up with the
    // firmware.
    QDir().mkpath(TempRoot::Path() + QStringLiteral("/sim"));
    QFile config(TempRoot::Path() + QStringLiteral("/sim/config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // A start away from 0 tells a wheel that never moved from one that was homed.
    config.write(R"({"faults": {"spidev0.1": {"absent": true}}, "wheel": {"angle": 1200}})");
    config.close();
    ASSERT_NO_FATAL_FAILURE(Boot());
    EXPECT_TRUE(m_Fw.LogText().contains("Couldn't initialize Motor"));
    EXPECT_EQ(RunToEnd("MOTOR HOME"), STATUS_MOTOR_CONTROLLER_ERROR);
    EXPECT_EQ(Wheel().value("angle").toInt(), 1200);
}

TEST_F(MotorBlackBoxTest, AfterTheControllersHomingTheCountIsTheHomingPointsAndNoSeekPassesATurn)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    // The controller's homing stops the learned offset and 1400 steps before the open slot.
    ASSERT_EQ(AskPacket(*m_Host, "MOTOR HOME SENSOR").GetStatus(), STATUS_OK);
    // A turn is 3200 steps: an offset of 65, for example, gives 3200 - 1465 = 1735.
    const int homingPoint = 3200 - (ProvisionedRoot::HOME_OFFSET + 1400);
    EXPECT_EQ(Wheel().value("angle").toInt(), homingPoint);
    EXPECT_EQ(Ask(*m_Host, "MOTOR GET POSITION"), QStringLiteral("MOTOR 0x00 %1").arg(homingPoint));
    // A seek from this count reaches the right filter only if the count matches the wheel's true
    // place.
    ASSERT_EQ(RunToEnd("MOTOR SEEK 560"), STATUS_OK);
    EXPECT_EQ(Wheel().value("wavelength").toInt(), 560);

    // More than one turn either way is refused and moves nothing; a whole turn is a move.
    const int before = Wheel().value("angle").toInt();
    // The 32-bit limits are here because their arithmetic can overflow: -2147483648 has no
    // positive counterpart in an int. 3201 and -3201 are the first values past a whole turn.
    for (const char* steps : {"-2147483648", "2147483647", "3201", "-3201"})
    {
        EXPECT_EQ(AskPacket(*m_Host, QStringLiteral("MOTOR SEEK RELATIVE ") + steps).GetStatus(),
                  STATUS_BAD_CMD_ARG)
            << steps;
        // No result to collect shows that the refused command did not start an operation.
        EXPECT_EQ(AskPacket(*m_Host, "MOTOR DONE?").GetStatus(), STATUS_OP_NONE_YET) << steps;
        EXPECT_FALSE(Wheel().value("moving").toBool()) << steps;
    }
    EXPECT_EQ(Wheel().value("angle").toInt(), before);
    // Exactly one turn is accepted and ends at the angle it began from.
    ASSERT_EQ(RunToEnd("MOTOR SEEK RELATIVE -3200"), STATUS_OK);
    EXPECT_EQ(Wheel().value("angle").toInt(), before);
    EXPECT_EQ(Wheel().value("wavelength").toInt(), 560);
}

TEST_F(MotorBlackBoxTest, LampAndFrameCommandsWaitWhileTheLearningRunsAndItsOffsetIsTheWorlds)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    // A wheel whose true offset is not the one the unit learned.
    const int truth = ProvisionedRoot::HOME_OFFSET + 12;
    // Twelve steps off is well beyond the tolerance of one below, so keeping the old offset would
    // fail the case.
    ASSERT_TRUE(Wheel(QStringLiteral(R"({"op": "wheel.set", "home_offset": %1})").arg(truth).toUtf8())
                    .value("ok")
                    .toBool());
    ASSERT_EQ(AskPacket(*m_Host, "MOTOR LEARNWHEEL").GetStatus(), STATUS_OP_PENDING);
    int refused = 0;
    STATUS_T done = STATUS_OP_PENDING;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            for (const char* command : {"MOTOR GET IMAGEINTENSITY", "ILLUMINATOR ENABLE", "MOTOR HOME CHECK"})
            {
                const STATUS_T status = AskPacket(*m_Host, command).GetStatus();
                // Asked after each command, because the learning may end between the two. Only if
                // it is still running now must the command before have been refused; otherwise
                // that answer proves nothing and is dropped. The final status is kept in `done`,
                // as it can be collected only once.
                done = AskPacket(*m_Host, "MOTOR DONE?").GetStatus();
                if (done != STATUS_OP_PENDING)
                    return true;
                EXPECT_EQ(status, STATUS_OP_IN_PROGRESS) << command;
                refused += status == STATUS_OP_IN_PROGRESS ? 1 : 0;
            }
            return false;
        },
        60000));
    EXPECT_EQ(done, STATUS_OK);
    // Without this the case would pass even if the learning ended before a single command had been
    // tried against it.
    EXPECT_GT(refused, 0);
    const int learned = Ask(*m_Host, "MOTOR GET HOMEOFFSET").split(' ').last().toInt();
    EXPECT_LE(std::abs(learned - truth), 1) << learned;
    // The learned offset must be in the file as well as in the running firmware's answer.
    QSettings file(TempRoot::Path() + QStringLiteral("/factory/motorpositions.ini"), QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("HOME_OFFSET")).toInt(), learned);
    // Homed with the learned offset: within its step of the open slot.
    const int angle = Wheel().value("angle").toInt();
    // The angle wraps at 3200, so one step short of the slot reads 3199 and one step past it reads
    // 1.
    EXPECT_TRUE(angle <= 1 || angle >= 3199) << angle;
    // With the learning over, the brightness is read again.
    EXPECT_EQ(AskPacket(*m_Host, "MOTOR GET IMAGEINTENSITY").GetStatus(), STATUS_OK);
}
