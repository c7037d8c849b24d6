// The host's command client and the zelclient tool against a command source over a
// real loopback socket, with an echoing stand-in for the dispatcher.

#include "host/client/CommandClient.h"
#include "protocol/BCP.h"
#include "protocol/CommInterface.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

namespace
{
// Answers each command with its noun, status OK, its verb and arguments as
// results and its binary part; and "OP RUN OK|FAIL|REFUSE" as an operation
// would: started (two DONE? answers pending, then its end once) or refused.
class EchoDispatcher : public QObject
{
    Q_OBJECT

public slots:
    // Verb, arguments and binary part are read out before Respond turns the same SCP into the
    // answer, and are then appended behind the status as results. "PARAM GET X" so comes back as
    // "PARAM 0x00 GET X". Only the noun OP takes the other path, through Operation.
    void OnCommand(CommandData data)
    {
        SCP response = data.m_SCP;
        if (response.Noun() == QLatin1String("OP"))
        {
            Operation(response);
            emit Response(ResponseData{data.m_EntityID, response});
            return;
        }
        const QString verb = response.Verb();
        const QStringList args = response.GetArgsStringList();
        const QByteArray binary = response.GetBinary();
        response.Respond(STATUS_OK, false);
        response.AppendArgString(verb);
        for (const QString& a : args)
            response.AppendArgString(a);
        response.SetBinary(binary);
        emit Response(ResponseData{data.m_EntityID, response});
    }

signals:
    void Response(ResponseData response);

private:
    // A small state machine for one operation. RUN REFUSE answers without touching the state, so
    // nothing is running afterwards. Any other RUN arms the operation, and an outcome other than
    // OK ends it with STATUS_CAL_FAILED. Every verb but RUN counts as a poll.
    void Operation(SCP& response)
    {
        const QString verb = response.Verb();
        const QString outcome = response.GetArgsStringList().value(0);
        if (verb == QLatin1String("RUN") && outcome == QLatin1String("REFUSE"))
            return response.Respond(STATUS_CAL_NEEDS_WHITE, false);
        if (verb == QLatin1String("RUN"))
        {
            // Counted down by the polls: the first sees 2 and the second sees 1, both pending; the
            // third sees 0 and delivers m_Final.
            m_Polls = 2;
            m_Final = outcome == QLatin1String("OK") ? STATUS_OK : STATUS_CAL_FAILED;
            m_bRunning = true;
            response.Respond(STATUS_OP_PENDING, false);
            response.AppendArgInt(20);
            response.AppendArgInt(2000);
            return;
        }
        // Reached before any RUN and again once the end was delivered, so a second reader of the
        // end gets STATUS_OP_NONE_YET and not the result again.
        if (!m_bRunning)
            return response.Respond(STATUS_OP_NONE_YET, false);
        if (m_Polls-- > 0)
            return response.Respond(STATUS_OP_PENDING, false);
        m_bRunning = false;
        response.Respond(m_Final, false);
    }

    // The state belongs to the dispatcher and not to a connection: an operation started by the
    // tool's process can be asked about through the fixture's own client.
    int m_Polls = 0;
    bool m_bRunning = false;
    STATUS_T m_Final = STATUS_OK;
};

class SocketSource : public CommInterface
{
    Q_OBJECT

public:
    // The descriptor is only stored here; the socket adopts it in Init, after the dispatcher has
    // been connected.
    SocketSource(qintptr descriptor, QObject* parent) : CommInterface(parent), m_Descriptor(descriptor) {}
    void Init() override
    {
        m_Socket.setSocketDescriptor(m_Descriptor);
        connect(&m_Socket, &QTcpSocket::readyRead, this, &CommInterface::ReadyRead);
        // When the client hangs up the source deletes itself through its event loop, not inside
        // the socket's own signal. Sources still connected at the end go with the server, their
        // parent.
        connect(&m_Socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }
    int64_t BytesAvailable() override { return m_Socket.bytesAvailable(); }
    QByteArray Read(int64_t n) override { return m_Socket.read(n); }
    int64_t Write(const QByteArray& bytes) override { return m_Socket.write(bytes); }
    STATUS_T GetInterfaceError() override { return STATUS_TCP_WRITE_ERROR; }
    int32_t GetMaxTransferSize() override { return 2147483647; }
    eCommConnection GetConnectionType() override { return eCommConnectionTCP; }

private:
    QTcpSocket m_Socket;
    qintptr m_Descriptor;
};

class EchoServer : public QTcpServer
{
    Q_OBJECT

public:
    EchoDispatcher dispatcher;

protected:
    // Replaces Qt's queue of pending connections: each accepted descriptor gets its own
    // SocketSource at once. The call comes on the server's thread, so the source and its socket
    // are created there and belong to it.
    void incomingConnection(qintptr descriptor) override
    {
        auto* source = new SocketSource(descriptor, this);
        // Connected before Init hooks up the socket, so no bytes can be announced while the source
        // still has no dispatcher.
        source->ConnectDispatcher(&dispatcher);
        source->Init();
    }
};

class CommandClientTest : public ::testing::Test
{
protected:
    // The server lives on a thread of its own because the tests block theirs in Send, ReadAnswer
    // or waitForFinished; on one shared thread nobody would be left to answer.
    void SetUp() override
    {
        RegisterCommunicationMetaTypes();
        m_Server = new EchoServer();
        // The dispatcher is a plain member and not a QObject child, so moving the server would
        // leave it behind on the test's thread; it has to be moved by itself.
        m_Server->dispatcher.moveToThread(&m_Thread);
        m_Server->moveToThread(&m_Thread);
        m_Thread.start();
        // Listening must happen on the thread that owns the server. The blocking call returns only
        // when it is done, so the port can be read right after it; port 0 lets the system pick a
        // free one.
        QMetaObject::invokeMethod(
            m_Server, [this] { m_Server->listen(QHostAddress::LocalHost, 0); }, Qt::BlockingQueuedConnection);
        m_Port = m_Server->serverPort();
        ASSERT_NE(m_Port, 0);
        ASSERT_TRUE(m_Client.Connect("127.0.0.1", m_Port));
    }
    void TearDown() override
    {
        m_Client.Disconnect();
        // The server is deleted on its own thread while that thread's event loop still runs.
        // Quitting first would leave the blocking call waiting for a loop that no longer takes it,
        // and a QThread must have finished before it is destroyed.
        QMetaObject::invokeMethod(
            m_Server, [this] { delete m_Server; }, Qt::BlockingQueuedConnection);
        m_Thread.quit();
        m_Thread.wait();
    }

    QThread m_Thread;
    EchoServer* m_Server = nullptr;
    quint16 m_Port = 0;
    CommandClient m_Client;
};

// Noun and verb are sent in small letters and come back in capitals, while the argument keeps its
// case. The echo changes no letters itself.
TEST_F(CommandClientTest, TextCommandRoundTrip)
{
    SCP answer;
    ASSERT_TRUE(m_Client.Send("param get calwhitetimeout", &answer)) << qPrintable(m_Client.ErrorString());
    EXPECT_TRUE(answer.IsResponse());
    EXPECT_EQ(CommandClient::AnswerText(answer), "PARAM 0x00 GET calwhitetimeout");
}

TEST_F(CommandClientTest, BinaryPartRoundTrip)
{
    QByteArray binary;
    // The bytes step by 7 modulo 256 and so run through all 256 values, control bytes included. At
    // 70000 bytes the length also no longer fits into 16 bits.
    for (int i = 0; i < 70000; ++i)
        binary += char(i * 7);
    SCP answer;
    ASSERT_TRUE(m_Client.Send("FILE PUT user a.bin 0 !", binary, &answer))
        << qPrintable(m_Client.ErrorString());
    EXPECT_EQ(answer.GetArgsStringList(), (QStringList{"PUT", "user", "a.bin", "0", "!"}));
    EXPECT_EQ(answer.GetBinary(), binary);
    EXPECT_EQ(CommandClient::AnswerText(answer), "FILE 0x00 PUT user a.bin 0 ! |<70000 bytes>");
}

TEST_F(CommandClientTest, SkipsPadByteOfA64ByteAnswer)
{
    // "X 0x00 " and one argument of 51 bytes: a 64-byte answer frame, then its pad byte.
    const QString arg(51, 'a');
    SCP answer;
    ASSERT_TRUE(m_Client.Send("X " + arg, &answer));
    // "X 0x00 " is 7 bytes, with the argument 58, and the frame adds 6 to make 64. The check keeps
    // the case at exactly this size should the framing change.
    EXPECT_EQ(WrapBCPSCP(answer).size(), 64);
    // The pad byte of the first answer still lies ahead of this one in the stream; the client has
    // to step over it to find the next frame.
    ASSERT_TRUE(m_Client.Send("Y Z", &answer));
    EXPECT_EQ(CommandClient::AnswerText(answer), "Y 0x00 Z");
}

// The source has to skip the leading garbage and cut three frames out of one block. The garbage
// earns no answer, as the first one read is already A's, and the answers keep the order of the
// commands.
TEST_F(CommandClientTest, SeveralFramesAndGarbageInOneWrite)
{
    const QByteArray bytes =
        QByteArray("\x01\x02garbage") + WrapBCP("A ONE") + WrapBCP("B TWO") + WrapBCP("C THREE");
    ASSERT_TRUE(m_Client.SendRaw(bytes));
    SCP answer;
    for (const char* expected : {"A 0x00 ONE", "B 0x00 TWO", "C 0x00 THREE"})
    {
        ASSERT_TRUE(m_Client.ReadAnswer(&answer)) << qPrintable(m_Client.ErrorString());
        EXPECT_EQ(CommandClient::AnswerText(answer), expected);
    }
}

TEST_F(CommandClientTest, BadStopByteIsDroppedAndNextAnswered)
{
    QByteArray bad = WrapBCP("BAD FRAME");
    // Only the last byte is changed, so the frame's start and length still hold and the fault
    // shows at its very end. Were the bad frame answered, Send below would read that answer first
    // and the comparison would fail.
    bad[bad.size() - 1] = 0x05;
    ASSERT_TRUE(m_Client.SendRaw(bad));
    SCP answer;
    ASSERT_TRUE(m_Client.Send("GOOD FRAME", &answer));
    EXPECT_EQ(CommandClient::AnswerText(answer), "GOOD 0x00 FRAME");
}

TEST_F(CommandClientTest, ToolSendsOneCommandOrLinesFromStdin)
{
    QProcess one;
    one.start(ZELCLIENT_PATH, {"--host", "127.0.0.1", "--port", QString::number(m_Port), "PARAM GET X"});
    ASSERT_TRUE(one.waitForFinished(20000));
    EXPECT_EQ(one.exitCode(), 0) << one.readAllStandardError().constData();
    // The tool prints the status name behind its code, which CommandClient::AnswerText does not.
    EXPECT_EQ(one.readAllStandardOutput(), "PARAM 0x00 STATUS_OK GET X\n");

    QProcess lines;
    lines.start(ZELCLIENT_PATH, {"--port", QString::number(m_Port)});
    ASSERT_TRUE(lines.waitForStarted(20000));
    // The empty line in the middle yields no output line and no error. Closing the channel
    // afterwards gives the tool its end of input, without which it would keep waiting for lines.
    lines.write("ACCESS GET LEVEL\n\nERROR GET\n");
    lines.closeWriteChannel();
    ASSERT_TRUE(lines.waitForFinished(20000));
    EXPECT_EQ(lines.exitCode(), 0) << lines.readAllStandardError().constData();
    EXPECT_EQ(lines.readAllStandardOutput(), "ACCESS 0x00 STATUS_OK GET LEVEL\nERROR 0x00 STATUS_OK GET\n");
}

TEST_F(CommandClientTest, ToolWaitsForTheOperationsEnd)
{
    // With --wait the tool prints the start and the end but none of the pending polls between
    // them. A failed end and a refused start both exit with 1, and a refusal prints its one line
    // without any polling.
    const struct
    {
        const char* command;
        int exitCode;
        const char* output;
    } cases[] = {
        {"OP RUN OK", 0, "OP 0x05 STATUS_OP_PENDING 20 2000\nOP 0x00 STATUS_OK\n"},
        {"OP RUN FAIL", 1, "OP 0x05 STATUS_OP_PENDING 20 2000\nOP 0x82 STATUS_CAL_FAILED\n"},
        {"OP RUN REFUSE", 1, "OP 0x85 STATUS_CAL_NEEDS_WHITE\n"},
    };
    for (const auto& c : cases)
    {
        QProcess tool;
        tool.start(ZELCLIENT_PATH, {"--port", QString::number(m_Port), "--wait", c.command});
        ASSERT_TRUE(tool.waitForFinished(20000));
        EXPECT_EQ(tool.exitCode(), c.exitCode) << c.command;
        EXPECT_EQ(tool.readAllStandardOutput(), c.output) << c.command;
    }
    // The end was taken once: the next DONE? has nothing to tell, and the next command is answered.
    SCP answer;
    ASSERT_TRUE(m_Client.Send("OP DONE?", &answer));
    EXPECT_EQ(answer.GetStatus(), STATUS_OP_NONE_YET);
}

TEST_F(CommandClientTest, ToolPrintsJsonAndCurves)
{
    QStringList curve;
    // 31 values from 10 to 10 + 30 * 0.5 = 25, one for each CSV row from 400 to 700, so the first
    // and last rows show that none is shifted or lost.
    for (int i = 0; i < 31; ++i)
        curve << QString::number(10 + i * 0.5);
    QProcess json;
    json.start(ZELCLIENT_PATH, {"--port", QString::number(m_Port), "--json"});
    ASSERT_TRUE(json.waitForStarted(20000));
    json.write("MEAS GET REFLS\nFILE PUT x\nOP RUN REFUSE\n");
    json.closeWriteChannel();
    ASSERT_TRUE(json.waitForFinished(20000));
    const QList<QByteArray> lines = json.readAllStandardOutput().split('\n');
    // Each command gives one line, in order. Splitting at the newlines can leave an empty last
    // element, hence at least 3 and not exactly 3.
    ASSERT_GE(lines.size(), 3);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    // Compared as parsed objects, so neither the order of the keys nor the spacing of the tool's
    // output matters.
    EXPECT_EQ(first, QJsonDocument::fromJson(R"({"noun": "MEAS", "status": "0x00", "name": "STATUS_OK",
                                                  "words": ["GET", "REFLS"], "binary": 0})")
                         .object());
    EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object().value("name").toString(), "STATUS_CAL_NEEDS_WHITE");

    QProcess csv;
    csv.start(ZELCLIENT_PATH, {"--port", QString::number(m_Port), "--csv", "X SIMPLE " + curve.join(' ')});
    ASSERT_TRUE(csv.waitForFinished(20000));
    EXPECT_EQ(csv.exitCode(), 0);
    const QStringList rows = QString::fromUtf8(csv.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 31);
    EXPECT_EQ(rows.first(), "400,10");
    EXPECT_EQ(rows.last(), "700,25");
    // An answer without a curve goes to standard error as its plain line.
    QProcess none;
    none.start(ZELCLIENT_PATH, {"--port", QString::number(m_Port), "--csv", "X GET"});
    ASSERT_TRUE(none.waitForFinished(20000));
    EXPECT_TRUE(none.readAllStandardOutput().isEmpty());
    EXPECT_EQ(none.readAllStandardError(), "X 0x00 STATUS_OK GET\n");
}

TEST(CommandClientTool, FailsWithoutInstrument)
{
    // Listening and closing again yields a port number on which nobody listens any more, so the
    // tool's connection is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess tool;
    tool.start(ZELCLIENT_PATH, {"--port", QString::number(port), "VERSION GET"});
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.exitCode(), 1);
}
TEST(CommandClientTool, RefusesBadOptionsWithTheirName)
{
    // The values sit at the edges: 65536 is one past the largest TCP port, and 99999999999 does
    // not fit into 32 bits. Exit code 2 tells a bad option from the 1 of a missing instrument, so
    // these cases need no server.
    const struct
    {
        QStringList options;
        const char* message;
    } cases[] = {
        {{"--port", "abc"}, "zelclient: bad port abc"},
        {{"--port", "0"}, "zelclient: bad port 0"},
        {{"--port", "65536"}, "zelclient: bad port 65536"},
        {{"--timeout", "abc"}, "zelclient: bad timeout abc"},
        {{"--timeout", "0"}, "zelclient: bad timeout 0"},
        {{"--timeout", "-5"}, "zelclient: bad timeout -5"},
        {{"--timeout", "1.5"}, "zelclient: bad timeout 1.5"},
        {{"--timeout", "99999999999"}, "zelclient: bad timeout 99999999999"},
        {{"--json", "--csv"}, "zelclient: --json and --csv exclude each other"},
    };
    for (const auto& c : cases)
    {
        QProcess tool;
        tool.start(ZELCLIENT_PATH, c.options + QStringList{"VERSION GET"});
        ASSERT_TRUE(tool.waitForFinished(20000));
        EXPECT_EQ(tool.exitCode(), 2) << c.options.join(' ').toStdString();
        EXPECT_TRUE(tool.readAllStandardError().startsWith(c.message)) << c.options.join(' ').toStdString();
        EXPECT_TRUE(tool.readAllStandardOutput().isEmpty()) << c.options.join(' ').toStdString();
    }
}
} // namespace

#include "CommandClientTest.moc"
