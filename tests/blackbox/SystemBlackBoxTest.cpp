// SYSTEM, VERSION, HELP, LINUX and DEBUG from a host over TCP, against the
// firmware process on the simulated board: the host's own kernel, disk and
// memory, the board's pins and traces, the tools log and the process's exit
// are the truth the answers are held to.
#include "blackbox/InstrumentHost.h"
#include "protocol/BCP.h"
#include "identity/Encryption.h"
#include "support/WaitFor.h"
#include "support/Wheel.h"

#include <QJsonArray>
#include <QLocale>
#include <QProcess>
#include <QSettings>
#include <QtEndian>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

namespace
{
// Fixture that leaves Boot() to the tests, because some must first write files into the root that
// the firmware finds at start. Raw compares payloads byte for byte, and Connect opens further
// clients at other access levels beside m_Host.
class SystemBlackBox : public InstrumentHost
{
protected:
    void SetUp() override
    {
        InstrumentHost::SetUp();
        // Set before a test boots the firmware, so that the process can inherit it. The fixed
        // dates expected below are UTC dates.
        qputenv("TZ", "UTC");
        // The date tokens' key, shared by this process (which issues them) and the firmware.
        QFile secrets(TempRoot::Path() + "/secrets.ini");
        // The file is flushed and closed when `secrets` goes out of scope, which is before the
        // test body can call Boot().
        ASSERT_TRUE(secrets.open(QIODevice::Append));
        secrets.write("LAME_KEY=test-lame-key-0123\n");
    }

    // The answer's payload as the firmware framed it: the layout of its arguments shows.
    QByteArray Raw(CommandClient& client, const QString& text, const QByteArray& binary = QByteArray())
    {
        // Keeps spaces and line feeds that splitting into words would lose: "SYSTEM 0x00" has no
        // argument, while "SYSTEM 0x00 " has one empty argument. A failed read returns an empty
        // payload.
        QByteArray payload;
        EXPECT_TRUE(client.SendRaw(WrapBCP(CommandClient::ComposeCommand(text, binary))));
        EXPECT_TRUE(client.ReadAnswerPayload(&payload)) << text.toStdString();
        return payload;
    }
    QByteArray Raw(const QString& text) { return Raw(*m_Host, text); }

    // A new connection starts at user level unless a level command is given. The caller owns the
    // client, so several levels can be connected at once.
    std::unique_ptr<CommandClient> Connect(const QString& levelCommand = QString())
    {
        auto client = std::make_unique<CommandClient>();
        EXPECT_TRUE(client->Connect("127.0.0.1", m_Fw.TcpPort()));
        if (!levelCommand.isEmpty())
        {
            EXPECT_EQ(Ask(*client, levelCommand), "ACCESS 0x00");
        }
        return client;
    }

    static QString Token(uint32_t seconds)
    {
        uchar bytes[4];
        // Fixes the byte order of the four bytes, so the token does not depend on the machine the
        // test runs on.
        qToLittleEndian(seconds, bytes);
        char text[16] = {};
        const int32_t n = Encryption_LameEncrypt(bytes, text, 4, sizeof(text));
        return QString::fromLatin1(text, n);
    }

    // Ends on its own within the time, with that exit code; -1 otherwise.
    int ExitCode()
    {
        // Drops the connection before waiting. m_Host stays null until the next Boot(), so a test
        // must not send anything in between.
        m_Host.reset();
        return m_Fw.WaitForExit(15000);
    }

    static QByteArray FactoryFile()
    {
        QFile file(TempRoot::Path() + "/factory/factorymanager.ini");
        // The marker keeps an absent file distinct from an empty one when two readings are
        // compared.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

QStringList Words(const QString& answer)
{
    // Runs of spaces and line feeds count as one separator and give no empty words. The noun is
    // word 0, the status word 1, and the arguments start at word 2.
    return answer.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
}
} // namespace

TEST_F(SystemBlackBox, VersionAndQueryAnswerWhatTheHostIs)
{
    Boot();
    // The expected text comes from the same machine's uname. Its line feed is kept, because the
    // firmware's answer must contain it too.
    QProcess uname;
    uname.start("uname", {"-mrsnv"});
    ASSERT_TRUE(uname.waitForFinished(5000));
    const QByteArray kernel = uname.readAllStandardOutput();
    ASSERT_TRUE(kernel.endsWith('\n'));

    struct Case
    {
        const char* command;
        QByteArray payload;
    };
    // The refusals differ by what is wrong: an unknown verb gets 0x01, an unknown word after a
    // known verb 0x02, and a surplus or missing word 0x03. Words are accepted in either case.
    const Case cases[] = {
        {"VERSION", "VERSION 0x00 Morva ZELxUNKNOWN 18125 1.2.1726"},
        {"VERSION GET", "VERSION 0x00 Morva ZELxUNKNOWN 18125 1.2.1726"},
        {"VERSION GET inst", "VERSION 0x00 Morva ZELxUNKNOWN 18125 1.2.1726"},
        {"VERSION GET scp", "VERSION 0x00 3"},
        {"VERSION GET ENDIANNESS", "VERSION 0x00 LITTLE"},
        // uname's own line feed, then the bridge's.
        {"VERSION GET SYSTEM", "VERSION 0x00 " + kernel + "\n"},
        {"VERSION GET FOO", "VERSION 0x02"},
        {"VERSION GET SCP extra", "VERSION 0x03"},
        {"VERSION FOO", "VERSION 0x01"},
        {"SYSTEM SUPPORTS? model", "SYSTEM 0x00 ZELxUNKNOWN"},
        {"SYSTEM SUPPORTS? FOO", "SYSTEM 0x02"},
        {"SYSTEM QUERY FOO", "SYSTEM 0x02"},
        {"SYSTEM QUERY", "SYSTEM 0x03"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Raw(c.command), c.payload) << c.command;
    // Anyone may ask who the instrument is, even locked out.
    auto user = Connect();
    EXPECT_EQ(Raw(*user, "VERSION GET SCP"), "VERSION 0x00 3");

    // 31 values from 400 to 700 in steps of 10. The size is asserted first because the loop
    // indexes the list.
    QStringList wavelengths = Words(Ask(*m_Host, "SYSTEM QUERY WAVELENGTHS")).mid(2);
    ASSERT_EQ(wavelengths.size(), 31);
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(wavelengths[i].toInt(), 400 + 10 * i);

    struct sysinfo info = {};
    ASSERT_EQ(::sysinfo(&info), 0);
    const QStringList uptime = Words(Ask(*m_Host, "SYSTEM QUERY UPTIME"));
    ASSERT_EQ(uptime.size(), 3);
    // The two uptimes are read at slightly different moments, hence the tolerance of 5 seconds.
    EXPECT_NEAR(uptime[2].toLongLong(), info.uptime, 5);
}

TEST_F(SystemBlackBox, MemoryMatchesTheHostsDiskAndRam)
{
    Boot();
    const QByteArray payload = Raw("SYSTEM QUERY MEMORY");
    struct statvfs fs = {};
    ASSERT_EQ(::statvfs("/", &fs), 0);
    struct sysinfo info = {};
    ASSERT_EQ(::sysinfo(&info), 0);
    const uint64_t mib = 1024 * 1024;
    const uint64_t unit = info.mem_unit;
    // Widening to 64 bits before multiplying avoids overflow. With 1000000 blocks of 4096 bytes
    // the result is 3906 MiB, rounded down. Free space is taken from f_bavail, which leaves out
    // blocks reserved for root.
    const uint64_t truth[] = {uint64_t(fs.f_blocks) * fs.f_bsize / mib,
                              uint64_t(fs.f_bavail) * fs.f_bsize / mib, uint64_t(info.totalram) * unit / mib,
                              uint64_t(info.freeram) * unit / mib};
    const char* const names[] = {"Total disk space", "Free disk space", "Total RAM", "Free RAM"};

    ASSERT_TRUE(payload.startsWith("SYSTEM 0x00 \n  ")) << payload.constData();
    // The fixed start is cut off first, because its line feed would otherwise yield an extra piece
    // and the count of four would be wrong.
    const QList<QByteArray> lines = payload.mid(QByteArray("SYSTEM 0x00 \n  ").size()).split('\n');
    ASSERT_EQ(lines.size(), 4) << payload.constData();
    for (int i = 0; i < 4; ++i)
    {
        const QByteArray line = lines[i].trimmed();
        const QByteArray prefix = QByteArray(names[i]) + ": ";
        ASSERT_TRUE(line.startsWith(prefix)) << line.constData();
        // toULongLong yields 0 unless the whole text is a number, so the figures must come without
        // a unit.
        const uint64_t value = line.mid(prefix.size()).toULongLong();
        // Totals hold still; free figures move while other tests run beside this one.
        const uint64_t slack = i % 2 == 0 ? 0 : 512;
        EXPECT_LE(value, truth[i] + slack) << names[i];
        EXPECT_GE(value + slack, truth[i]) << names[i];
    }
}

TEST_F(SystemBlackBox, HelpListsWhatTheCallersLevelMayUse)
{
    Boot();
    struct Case
    {
        const char* level; // the ACCESS SET command, empty for user
        QStringList present;
        QStringList absent;
    };
    const QStringList factoryNouns = {"ACCELEROMETER", "ADC",  "CAMERA", "EEPROM",      "GPIO",  "HEATER",
                                      "HOMESENSOR",    "ICCE", "ILLUMINATOR", "LINUX", "MOTOR"};
    // The rows climb through the levels: a user sees none of the factory nouns, factory sees them
    // without DEBUG, and a developer sees both.
    const Case cases[] = {
        {"", {"ACCESS", "HELP", "SYSTEM", "VERSION", "PARAM", "FILE"}, factoryNouns + QStringList{"DEBUG"}},
        {"ACCESS SET LEVEL FACTORY test-fac-pw", factoryNouns, {"DEBUG"}},
        {"ACCESS SET LEVEL DEVELOPER test-dev-pw", factoryNouns + QStringList{"DEBUG"}, {}},
    };
    for (const Case& c : cases)
    {
        // A fresh connection per row keeps one row's level from carrying over into the next.
        auto client = Connect(c.level);
        const QStringList nouns = Words(Ask(*client, "HELP")).mid(2);
        QStringList sorted = nouns;
        sorted.sort();
        EXPECT_EQ(nouns, sorted) << c.level;
        for (const QString& noun : c.present)
            EXPECT_TRUE(nouns.contains(noun)) << c.level << " " << noun.toStdString();
        for (const QString& noun : c.absent)
            EXPECT_FALSE(nouns.contains(noun)) << c.level << " " << noun.toStdString();
    }

    auto user = Connect();
    // Asking about a noun above the caller's level is no error; the list is simply empty. The same
    // question from m_Host, at factory level, lists the verbs.
    EXPECT_EQ(Ask(*user, "HELP MOTOR"), "HELP 0x00");
    EXPECT_EQ(Ask(*m_Host, "HELP MOTOR"), "HELP 0x00 DONE? GET HOME LEARNWHEEL LIST SEEK SET");
    EXPECT_EQ(Ask(*m_Host, "HELP motor"), "HELP 0x00 DONE? GET HOME LEARNWHEEL LIST SEEK SET");
    EXPECT_EQ(Ask(*user, "HELP VERSION"), "HELP 0x00 GET");
    // Verbs are filtered as well: SYSTEM is open to a user, but its developer verb ECHO is left
    // out.
    EXPECT_FALSE(Words(Ask(*user, "HELP SYSTEM")).contains("ECHO"));
    // A number instead of a noun asks for the name of that status, and both decimal and 0x
    // notation are understood.
    EXPECT_EQ(Raw(*user, "HELP 5"), "HELP 0x00 \n  STATUS_OP_PENDING");
    EXPECT_EQ(Raw(*user, "HELP 0"), "HELP 0x00 \n  STATUS_OK");
    EXPECT_EQ(Raw(*user, "HELP 0x1B"), "HELP 0x00 \n  STATUS_PARAM_BAD_KEY");
    EXPECT_EQ(Raw(*user, "HELP MOTOR GET"), "HELP 0x03");
}

TEST_F(SystemBlackBox, DatesTravelAsTokensAndAreAnsweredAsMonthDayYear)
{
    Boot();
    // A blank root's dates are those of its first boot.
    const QString clock = Ask(*m_Host, "CLOCK GET").section(' ', 2);
    const QDateTime now = QLocale::c().toDateTime(clock, "ddd MMM dd HH:mm:ss yyyy");
    ASSERT_TRUE(now.isValid()) << clock.toStdString();
    for (const char* word : {"FACTORYCERTDATE", "SERVICEDATE", "SERVICECERTDATE"})
        EXPECT_EQ(Ask(*m_Host, QString("SYSTEM QUERY ") + word), "SYSTEM 0x00 " + now.toString("MM/dd/yyyy"))
            << word;

    // 1700000001 is 14 November 2023, 22:13:21 UTC. A zone two hours further east would already
    // show the 15th.
    EXPECT_EQ(Ask(*m_Host, "SYSTEM CONFIG SERVICEDATE " + Token(1700000001)), "SYSTEM 0x00");
    EXPECT_EQ(Ask(*m_Host, "SYSTEM QUERY SERVICEDATE"), "SYSTEM 0x00 11/14/2023");
    // 946684800 is exactly midnight UTC on 1 January 2000, so any zone west of it would answer
    // 12/31/1999.
    EXPECT_EQ(Ask(*m_Host, "SYSTEM CONFIG factorycertdate " + Token(946684800)), "SYSTEM 0x00");
    EXPECT_EQ(Ask(*m_Host, "SYSTEM QUERY FACTORYCERTDATE"), "SYSTEM 0x00 01/01/2000");

    // Refused before anything is stored.
    const QByteArray stored = FactoryFile();
    uchar two[2] = {0x12, 0x34};
    char text[8] = {};
    // A well-formed token that holds two bytes instead of four, so it is its length that is
    // refused.
    const QString shortToken = QString::fromLatin1(text, Encryption_LameEncrypt(two, text, 2, sizeof(text)));
    EXPECT_EQ(Ask(*m_Host, "SYSTEM CONFIG SERVICEDATE " + shortToken), "SYSTEM 0x02");
    EXPECT_EQ(Ask(*m_Host, "SYSTEM CONFIG SERVICEDATE " + Token(1600000001) + " extra"), "SYSTEM 0x03");
    EXPECT_EQ(FactoryFile(), stored);
    EXPECT_EQ(Ask(*m_Host, "SYSTEM QUERY SERVICEDATE"), "SYSTEM 0x00 11/14/2023");

    // A date the file holds that is not one: one empty argument.
    m_Host.reset();
    ASSERT_EQ(m_Fw.Terminate(), 0);
    {
        // The firmware is stopped before its file is edited. The inner scope matters: QSettings
        // writes at the latest in its destructor, which here runs before Boot() reads the file.
        QSettings file(TempRoot::Path() + "/factory/factorymanager.ini", QSettings::IniFormat);
        file.setValue("SERVICE_DATE", "");
    }
    Boot();
    // The space at the end is the empty argument. The status stays 0x00, and the other date in the
    // file is unaffected.
    EXPECT_EQ(Raw("SYSTEM QUERY SERVICEDATE"), "SYSTEM 0x00 ");
    EXPECT_EQ(Ask(*m_Host, "SYSTEM QUERY FACTORYCERTDATE"), "SYSTEM 0x00 01/01/2000");
}

TEST_F(SystemBlackBox, EchoIsForDevelopersAndGivesThePayloadBack)
{
    Boot();
    // The length must be given, because the first byte is NUL and a plain C string would end
    // there.
    const QByteArray bytes("\x00\x01\xff", 3);
    auto user = Connect();
    EXPECT_EQ(Raw(*user, "SYSTEM ECHO", bytes), "SYSTEM 0x01");
    auto developer = Connect("ACCESS SET LEVEL DEVELOPER test-dev-pw");
    // The "|" sets off the binary part. Without a payload the answer has neither the mark nor a
    // space after the status.
    EXPECT_EQ(Raw(*developer, "SYSTEM ECHO", bytes), "SYSTEM 0x00 |" + bytes);
    EXPECT_EQ(Raw(*developer, "SYSTEM ECHO"), "SYSTEM 0x00");
}

TEST_F(SystemBlackBox, StatusListsCompletionsAndPressesOnceAndShowsLowPower)
{
    ProvisionedRoot::Write(TempRoot::Path());
    Boot();
    // The boot's own factory learn completes once; then two empty lists in full power.
    QByteArray boot;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            // STATUS? hands out a completion once, so the answers are joined up over the polls.
            // Keeping only the latest could lose an entry, and the count below needs them all to
            // show that it came exactly once.
            boot += Raw("SYSTEM STATUS?") + "\n";
            return boot.contains("FACTORY 0x00");
        },
        20000))
        << boot.constData();
    EXPECT_EQ(boot.count("FACTORY 0x00"), 1) << boot.constData();
    // The two spaces are two empty arguments, one for completions and one for button presses.
    EXPECT_EQ(Raw("SYSTEM STATUS?"), "SYSTEM 0x00  ");

    // The wheel is first turned away from its origin, so that angle 0 at the end proves the home
    // really moved it.
    ASSERT_TRUE(Control(R"({"op": "wheel.set", "angle": 900})").value("ok").toBool());
    ASSERT_TRUE(Command("MOTOR HOME").startsWith("MOTOR 0x05"));
    ASSERT_EQ(Command("BUTTON SET MEASURE message"), "BUTTON 0x00");
    ASSERT_TRUE(Control(R"({"op": "key.press", "code": 28})").value("ok").toBool());
    QByteArray status;
    // The home and the key press may be reported in different polls and in either order, so the
    // wait ends only when both have been seen.
    ASSERT_TRUE(WaitFor(
        [&]
        {
            status += Raw("SYSTEM STATUS?") + "\n";
            return status.contains("MOTOR 0x00") && status.contains("BUTTON 0x00 MEASURE");
        },
        20000))
        << status.constData();
    EXPECT_EQ(status.count("MOTOR 0x00"), 1) << status.constData();
    EXPECT_EQ(status.count("BUTTON 0x00 MEASURE"), 1) << status.constData();
    EXPECT_EQ(Raw("SYSTEM STATUS?"), "SYSTEM 0x00  ");
    EXPECT_EQ(Control(R"({"op": "wheel.get"})").value("angle").toInt(), 0);

    ASSERT_EQ(Command("POWER SET LOWPOWER"), "POWER 0x00 100 60000");
    ASSERT_TRUE(WaitFor([&] { return Command("POWER GET") == "POWER 0x00 LOWPOWER"; }, 20000));
    // The power switch's own completion, if still listed, comes first; the
    // low-power entry is the third argument.
    EXPECT_TRUE(WaitFor([&] { return Raw("SYSTEM STATUS?") == "SYSTEM 0x00   \n  LOWPOWER 0x5f"; }, 5000))
        << Raw("SYSTEM STATUS?").constData();
}

TEST_F(SystemBlackBox, StatusAfterAFatalErrorIsThatError)
{
    ProvisionedRoot::Write(TempRoot::Path());
    Boot();
    // Its completion would be listed beside the home's.
    WaitForBootOperations();
    // With an origin that never becomes active, the home cannot find its end position and has to
    // fail.
    ASSERT_TRUE(Control(R"({"op": "wheel.set", "origin": "never_active"})").value("ok").toBool());
    ASSERT_TRUE(Command("MOTOR HOME").startsWith("MOTOR 0x05"));
    QByteArray status;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            // Replaced on each poll rather than joined up, because the exact payload of the answer
            // that lists the motor is compared below.
            status = Raw("SYSTEM STATUS?");
            return status.contains("MOTOR 0x");
        },
        30000))
        << status.constData();
    // The home's own failure is listed; the first fatal error is the system's status.
    EXPECT_EQ(status, "SYSTEM 0x47 \n  MOTOR 0x51 ") << status.constData();
}

TEST_F(SystemBlackBox, TheResetFamilyAnswersThenEndsTheProcess)
{
    struct Case
    {
        const char* command;
        bool devOverrides;
    };
    // The override reset runs both without and with an override file, since it must also succeed
    // when there is nothing to delete.
    const Case cases[] = {
        {"SYSTEM RESET", false},
        {"SYSTEM RESETDEVOVERRIDES", false},
        {"SYSTEM RESETDEVOVERRIDES", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        const QString dev = TempRoot::Path() + "/dev/params.ini";
        if (c.devOverrides)
        {
            QDir().mkpath(TempRoot::Path() + "/dev");
            // The file closes at the end of this block, so its contents are on disk before the
            // firmware starts.
            QFile file(dev);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[General]\n");
        }
        Boot();
        // The answer has to arrive in full before the process ends with code 0, which is why it is
        // read first and the exit awaited afterwards. Each round then needs its own Boot().
        EXPECT_EQ(Raw(c.command), "SYSTEM 0x00");
        EXPECT_EQ(ExitCode(), 0);
        EXPECT_FALSE(QFile::exists(dev));
    }
    EXPECT_TRUE(m_Fw.LogText().contains("Closing application from command"));

    // Surplus words are refused, and the process stays.
    Boot();
    EXPECT_EQ(Raw("SYSTEM RESET now"), "SYSTEM 0x03");
    EXPECT_EQ(Raw("SYSTEM RESETTOFACTORY now"), "SYSTEM 0x03");
    EXPECT_EQ(Raw("VERSION GET SCP"), "VERSION 0x00 3");

    ASSERT_EQ(Ask(*m_Host, "FILE PUT user keep.bin 0 !", "abc"), "FILE 0x00");
    // Confirms that the file was there, without which its absence after the reset would prove
    // nothing.
    ASSERT_TRUE(Ask(*m_Host, "FILE LIST user").contains("keep.bin"));
    EXPECT_EQ(Raw("SYSTEM RESETTOFACTORY"), "SYSTEM 0x00");
    EXPECT_EQ(ExitCode(), 0);
    Boot();
    const QString listed = Ask(*m_Host, "FILE LIST user");
    EXPECT_FALSE(listed.contains("keep.bin")) << listed.toStdString();
    // The list is not simply empty: the log is present again after the new boot, so the missing
    // keep.bin is down to the reset.
    EXPECT_TRUE(listed.contains("debuglog")) << listed.toStdString();
}

TEST_F(SystemBlackBox, RebootRunsTheToolAndAnswersItsFailure)
{
    Boot();
    auto user = Connect("ACCESS SET LEVEL USER");
    EXPECT_EQ(Raw(*user, "SYSTEM REBOOT"), "SYSTEM 0x00");
    QFile log(TempRoot::Path() + "/sim/tools.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Comparing the whole log shows that the tool ran once and without arguments.
    EXPECT_EQ(log.readAll(), "reboot\n");
    // The LED is checked on the board and through the firmware, so a command that changed only one
    // of them would be noticed.
    EXPECT_EQ(Control(R"({"op": "led.get"})").value("colour").toString(), "OFF");
    EXPECT_EQ(Command("LED GET MAIN"), "LED 0x00 OFF SOLID");

    // Makes the simulated tool fail, and its failure must then reach the host as 0xB8 instead of
    // 0x00.
    WriteSimFile("fail-tools", "reboot\n");
    EXPECT_EQ(Raw(*user, "SYSTEM REBOOT"), "SYSTEM 0xB8");
    // Not ended by the command.
    EXPECT_EQ(Raw(*user, "VERSION GET SCP"), "VERSION 0x00 3");
}

TEST_F(SystemBlackBox, LinuxCommandRunsWordsAtFactoryLevel)
{
    Boot();
    auto user = Connect();
    EXPECT_EQ(Raw(*user, "LINUX COMMAND echo hi"), "LINUX 0x01");
    // echo's line feed, then the bridge's.
    EXPECT_EQ(Raw("LINUX COMMAND echo hi"), "LINUX 0x00 hi\n\n");
    // The variable and the semicolon come back as typed, so the words reach echo without a shell
    // interpreting them.
    EXPECT_EQ(Raw("LINUX COMMAND echo $HOME;"), "LINUX 0x00 $HOME;\n\n");
    // No host line ends the bridge: "exit" is a program that cannot start.
    const QByteArray exitAnswer = Raw("LINUX COMMAND exit");
    EXPECT_TRUE(exitAnswer.startsWith("LINUX 0x00 ")) << exitAnswer.constData();
    EXPECT_TRUE(exitAnswer.contains("completed with value 0")) << exitAnswer.constData();
    // A further command shows that the bridge outlived "exit".
    EXPECT_EQ(Raw("LINUX COMMAND echo still"), "LINUX 0x00 still\n\n");
    EXPECT_TRUE(Raw("VERSION GET SYSTEM").startsWith("VERSION 0x00 Linux"));
}

TEST_F(SystemBlackBox, DebugRunWritesSpiWordsAndHomesTheWheel)
{
    ProvisionedRoot::Write(TempRoot::Path());
    Boot();
    // The homing below must not meet the boot's own operation.
    WaitForBootOperations();
    EXPECT_EQ(Raw("DEBUG RUN SPI 0 1 4660"), "DEBUG 0x01") << "factory is not enough";
    auto developer = Connect("ACCESS SET LEVEL DEVELOPER test-dev-pw");

    // Remembers the last trace entry, so that the query after the command returns newer events and
    // not the SPI traffic of the boot.
    const qint64 since =
        Control(R"({"op": "trace.get", "kind": "spi"})").value("last").toVariant().toLongLong();
    EXPECT_EQ(Raw(*developer, "DEBUG RUN SPI 0 1 4660"), "DEBUG 0x00");
    const QJsonArray events =
        Control(QStringLiteral(R"({"op": "trace.get", "kind": "spi", "since": %1})").arg(since).toUtf8())
            .value("events")
            .toArray();
    QStringList written;
    for (const QJsonValue& e : events)
    {
        const QJsonObject event = e.toObject();
        // Keeps the words sent on bus 0, chip select 1, the first two numbers of the command. The
        // third, 4660, is 0x1234, which the trace shows as "1234".
        if (event.value("bus").toInt() == 0 && event.value("cs").toInt() == 1)
            for (const QJsonValue& t : event.value("transfers").toArray())
                written.append(t.toObject().value("tx").toString());
    }
    EXPECT_TRUE(written.contains("1234")) << written.join(' ').toStdString();

    EXPECT_EQ(Raw(*developer, "DEBUG RUN CAM_TRIGGER 800"), "DEBUG 0x00");
    // An unknown routine, a missing one and a refused set of SPI numbers share the status 0x02.
    for (const char* unknown : {"DEBUG RUN FOO", "DEBUG RUN", "DEBUG RUN SPI 2 0 1"})
        EXPECT_EQ(Raw(*developer, unknown), "DEBUG 0x02") << unknown;

    ASSERT_TRUE(Control(R"({"op": "wheel.set", "angle": 1600})").value("ok").toBool());
    // The angle is read straight after the answer with no polling, so the homing has to be
    // finished before the command answers.
    EXPECT_EQ(Raw(*developer, "DEBUG RUN motor_home"), "DEBUG 0x00");
    EXPECT_EQ(Control(R"({"op": "wheel.get"})").value("angle").toInt(), 0);
}
