// The commander tool on its own, spoken to through its standard input.
#include <QProcess>
#include <gtest/gtest.h>

namespace
{
// A reply is a header line of id, ok or fail, and a byte count, followed by exactly that many
// payload bytes.
struct Reply
{
    QByteArray header;
    QByteArray payload;
};

// Each object owns one tool process, started in the constructor and killed in the destructor, so a
// test that stops at a failed assertion leaves none running.
class Commander
{
public:
    Commander()
    {
        m_Process.start(QStringLiteral(ZEL_COMMANDER_PATH), QStringList());
        m_Ok = m_Process.waitForStarted(5000);
    }
    ~Commander()
    {
        m_Process.kill();
        m_Process.waitForFinished(2000);
    }
    bool Started() const { return m_Ok; }
    // Write only queues the line. No event loop runs here, so the bytes go out during the wait
    // calls of Read or waitForFinished.
    void Send(const QByteArray& line) { m_Process.write(line + '\n'); }
    Reply Read()
    {
        Reply r;
        // A line may already be buffered, so that is checked before waiting. The loop gives up
        // after 15 seconds without new data or when the tool ends, which leaves the header empty.
        while (!m_Process.canReadLine() && m_Process.waitForReadyRead(15000))
        {
        }
        r.header = m_Process.readLine().trimmed();
        const QList<QByteArray> parts = r.header.split(' ');
        // A header without three parts counts as size 0, so a malformed reply fails the comparison
        // instead of waiting for a payload.
        const int size = parts.size() == 3 ? parts[2].toInt() : 0;
        while (m_Process.bytesAvailable() < size && m_Process.waitForReadyRead(15000))
        {
        }
        // The payload can contain newlines, so it is taken by count, and later bytes stay buffered
        // for the next Read.
        r.payload = m_Process.read(size);
        return r;
    }
    QProcess& Process() { return m_Process; }

private:
    QProcess m_Process;
    bool m_Ok = false;
};
} // namespace

TEST(Commander, RunsProgramsWithoutAShellAndFramesEachReply)
{
    Commander tool;
    ASSERT_TRUE(tool.Started());
    struct Case
    {
        QByteArray request;
        QByteArray header;
        QByteArray payload;
    };
    // The tool adds one newline to the program's output: echo hi prints 3 bytes and the header
    // says 4. Output ends at a zero byte, so a\0b leaves "a" plus that newline. A request without
    // an id is answered with id 0.
    const Case cases[] = {
        {"7 echo hi", "7 ok 4", "hi\n\n"},
        {"8 true", "8 ok 1", "\n"},
        {"9 echo $HOME | cat > x", "9 ok 17", "$HOME | cat > x\n\n"},
        {"10 printf \"a b\"", "10 ok 4", "a b\n"},
        {"11 printf \"say \"\"\"hi\"\"\"\"", "11 ok 9", "say \"hi\"\n"},
        {"12 printf a\\0b", "12 ok 2", "a\n"},
        {"echo no id", "0 ok 7", "no id\n\n"},
    };
    for (const Case& c : cases)
    {
        tool.Send(c.request);
        const Reply r = tool.Read();
        EXPECT_EQ(r.header, c.header) << c.request.constData();
        EXPECT_EQ(r.payload, c.payload) << c.request.constData();
    }
}

TEST(Commander, ReportsFailuresAsFailures)
{
    Commander tool;
    ASSERT_TRUE(tool.Started());
    tool.Send("1 no-such-program-zel");
    Reply r = tool.Read();
    EXPECT_TRUE(r.header.startsWith("1 fail ")) << r.header.constData();
    // Value 0 marks a program that could not be run, value 1 below one that ran and returned a
    // nonzero exit code.
    EXPECT_TRUE(r.payload.startsWith("no-such-program-zel completed with value 0, exit code "))
        << r.payload.constData();
    EXPECT_FALSE(r.payload.contains("empty command line")) << r.payload.constData();

    tool.Send("2 sh -c \"echo out; exit 3\"");
    r = tool.Read();
    EXPECT_TRUE(r.header.startsWith("2 fail ")) << r.header.constData();
    EXPECT_TRUE(r.payload.contains("completed with value 1, exit code 3")) << r.payload.constData();

    tool.Send("3 ");
    r = tool.Read();
    EXPECT_TRUE(r.header.startsWith("3 fail ")) << r.header.constData();
    EXPECT_TRUE(r.payload.contains("empty command line")) << r.payload.constData();

    // The wait gives QProcess time to collect the log text from standard error. Its result is
    // ignored because it reports on standard output, where nothing more is due.
    tool.Process().waitForReadyRead(100);
    EXPECT_TRUE(tool.Process().readAllStandardError().contains("no-such-program-zel completed with value 0"));
}

TEST(Commander, QuitExitAndEndOfInputEndTheTool)
{
    // The empty entry stands for closing the tool's input rather than for sending a blank line.
    const QByteArray enders[] = {"quit", "exit", "5 exit ", ""};
    for (const QByteArray& line : enders)
    {
        Commander tool;
        ASSERT_TRUE(tool.Started());
        if (line.isEmpty())
            tool.Process().closeWriteChannel();
        else
            tool.Send(line);
        EXPECT_TRUE(tool.Process().waitForFinished(5000)) << line.constData();
        EXPECT_EQ(tool.Process().exitCode(), 0);
        // Ending is silent: not even "5 exit ", which carries an id, gets a reply frame.
        EXPECT_TRUE(tool.Process().readAllStandardOutput().isEmpty());
    }
}
