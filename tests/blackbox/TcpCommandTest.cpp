/*
 * Starts a firmware process, talks to it over real TCP connections and compares the text of its
 * answers. The fixture boots one process for each test, and a test opens as many clients to it as
 * it needs. Ask sends one command and takes its answer, while SendRaw and ReadAnswer are used
 * apart when broken or pipelined frames matter. Answers come back in sending order on a
 * connection, so each read must match the command it belongs to.
 */
#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"

#include <QDateTime>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
class TcpCommandTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no test talks to a process that did
    // not boot.
    void SetUp() override { ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString(); }

    // ASSERT_TRUE needs a function returning void, so a failed connection is only recorded here
    // and the test goes on with an unconnected client.
    std::unique_ptr<CommandClient> Connect()
    {
        auto client = std::make_unique<CommandClient>();
        EXPECT_TRUE(client->Connect("127.0.0.1", m_Fw.TcpPort())) << client->ErrorString().toStdString();
        return client;
    }

    FirmwareProcess m_Fw{TempRoot::Path()};
};
} // namespace

TEST_F(TcpCommandTest, ParametersAnswerAndPersistAcrossARestart)
{
    auto c = Connect();
    EXPECT_EQ(Ask(*c, "PARAM GET CALWHITETIMEOUT"), QString("PARAM 0x00 24"));
    // The value is read as hexadecimal: 0x10 is the 16 seen after the restart. The refused 49 that
    // follows must not replace it.
    EXPECT_EQ(Ask(*c, "PARAM SET CALWHITETIMEOUT 0x10"), QString("PARAM 0x00"));
    EXPECT_EQ(Ask(*c, "PARAM SET CALWHITETIMEOUT 49"), QString("PARAM 0x1A"));
    EXPECT_EQ(Ask(*c, "PARAM GET NOSUCHPARAM"), QString("PARAM 0x18"));
    EXPECT_EQ(Ask(*c, "PARAM GET DEBUGLOGLEVEL"), QString("PARAM 0x18")); // above the user level
    c.reset();
    ASSERT_EQ(m_Fw.Terminate(), 0);
    ASSERT_TRUE(m_Fw.StartAndWaitForBoot());
    auto again = Connect();
    EXPECT_EQ(Ask(*again, "PARAM GET CALWHITETIMEOUT"), QString("PARAM 0x00 16"));
}

TEST_F(TcpCommandTest, AccessLevelsAreKeptPerConnection)
{
    auto a = Connect();
    auto b = Connect();
    EXPECT_EQ(Ask(*a, "ACCESS GET LEVEL"), QString("ACCESS 0x00 user"));
    EXPECT_EQ(Ask(*a, "ACCESS SET level factory not-the-password"), QString("ACCESS 0x02"));
    EXPECT_EQ(Ask(*a, "ACCESS SET level oem"), QString("ACCESS 0x00"));
    EXPECT_EQ(Ask(*a, "ACCESS GET level"), QString("ACCESS 0x00 oem"));
    EXPECT_EQ(Ask(*b, "ACCESS GET level"), QString("ACCESS 0x00 user"));
    // The level belongs to the connection: a new one starts at user, although the old one had
    // reached oem.
    a->Disconnect();
    a = Connect();
    EXPECT_EQ(Ask(*a, "ACCESS GET level"), QString("ACCESS 0x00 user"));
}

TEST_F(TcpCommandTest, UnknownCommandsAndTheErrorLog)
{
    auto c = Connect();
    EXPECT_EQ(Ask(*c, "MOTOR FOO"), QString("MOTOR 0x01"));
    EXPECT_EQ(Ask(*c, "TCP GET MASK"), QString("TCP 0x02"));
    EXPECT_EQ(Ask(*c, "TCP GET"), QString("TCP 0x03"));
    EXPECT_EQ(Ask(*c, "ERROR CLEAR"), QString("ERROR 0x00"));
    EXPECT_EQ(Ask(*c, "ERROR GET"), QString("ERROR 0x00"));
}

TEST_F(TcpCommandTest, BrokenFramesDoNotStopTheInstrument)
{
    auto c = Connect();
    const QByteArray good = WrapBCP(QByteArray("ERROR GET"));
    QByteArray badStop = good;
    badStop[badStop.size() - 1] = 'x';
    // Only these five bytes are sent, with nothing of the announced length behind them. A reader
    // that waited for the rest would swallow the good frames and never answer them.
    QByteArray absurd("\x7E\x7F\xFF\xFF\xF0", 5);
    // Garbage, a bad stop byte, an absurd length, then two good frames in one chunk.
    ASSERT_TRUE(c->SendRaw(QByteArray("garbage") + badStop + absurd + good + good));
    SCP answer;
    // The absurd length is answered once, then scanning goes on.
    ASSERT_TRUE(c->ReadAnswer(&answer));
    EXPECT_EQ(QString(answer.GetFullSCP()), QString("UNKNOWN 0x0B"));
    ASSERT_TRUE(c->ReadAnswer(&answer));
    EXPECT_EQ(QString(answer.GetFullSCP()), QString("ERROR 0x00"));
    ASSERT_TRUE(c->ReadAnswer(&answer));
    EXPECT_EQ(QString(answer.GetFullSCP()), QString("ERROR 0x00"));
    // A frame in pieces.
    for (int i = 0; i < good.size(); ++i)
    {
        // One byte per send, with a pause, makes it likely that the firmware reads the frame in
        // many pieces.
        ASSERT_TRUE(c->SendRaw(good.mid(i, 1)));
        QThread::msleep(1);
    }
    ASSERT_TRUE(c->ReadAnswer(&answer));
    EXPECT_EQ(QString(answer.GetFullSCP()), QString("ERROR 0x00"));
    EXPECT_EQ(Ask(*c, "ACCESS GET level"), QString("ACCESS 0x00 user"));
}

TEST_F(TcpCommandTest, ManyClientsEachGetTheirOwnAnswersInOrder)
{
    // All 50 x 200 = 10000 commands are sent before the first answer is read, so answers pile up
    // on every connection.
    const int clients = 50;
    const int commands = 200;
    std::vector<std::unique_ptr<CommandClient>> conns;
    for (int i = 0; i < clients; ++i)
        conns.push_back(Connect());
    // Every client pipelines its commands; the noun names client and sequence,
    // and an unknown command answers with its noun.
    for (int n = 0; n < commands; ++n)
        for (int i = 0; i < clients; ++i)
            ASSERT_TRUE(conns[i]->SendRaw(WrapBCP(QStringLiteral("C%1N%2 GET").arg(i).arg(n).toUtf8())));
    for (int i = 0; i < clients; ++i)
        for (int n = 0; n < commands; ++n)
        {
            SCP answer;
            ASSERT_TRUE(conns[i]->ReadAnswer(&answer, 20000)) << i << " " << n;
            // Client 3's command 7 goes out as "C3N7 GET" and must come back as "C3N7 0x01"; a
            // swapped or lost answer shows in the noun.
            ASSERT_EQ(QString(answer.GetFullSCP()), QStringLiteral("C%1N%2 0x01").arg(i).arg(n));
        }
}

TEST_F(TcpCommandTest, ClockSetMovesTheInstrumentClockOnly)
{
    auto c = Connect();
    // The fields are month, day, two-digit year, hour, minute and second. Year 0 and month 13 give
    // 0x02, five fields instead of six give 0x03.
    EXPECT_EQ(Ask(*c, "CLOCK SET 2 29 0 12 0 0"), QString("CLOCK 0x02"));
    EXPECT_EQ(Ask(*c, "CLOCK SET 13 1 18 0 0 0"), QString("CLOCK 0x02"));
    EXPECT_EQ(Ask(*c, "CLOCK SET 2 29 4 12 0"), QString("CLOCK 0x03"));
    const QDateTime hostBefore = QDateTime::currentDateTime();
    EXPECT_EQ(Ask(*c, "CLOCK SET 2 29 4 12 0 0"), QString("CLOCK 0x00"));
    const QString now = Ask(*c, "CLOCK GET");
    // The last digit of the seconds is left open, so the clock may run on up to 12:00:09 between
    // the two commands.
    EXPECT_TRUE(now.startsWith("CLOCK 0x00 Sun Feb 29 12:00:0")) << now.toStdString();
    EXPECT_TRUE(now.endsWith(" 2004")) << now.toStdString();
    EXPECT_LT(qAbs(QDateTime::currentDateTime().secsTo(hostBefore)), 60);
}
