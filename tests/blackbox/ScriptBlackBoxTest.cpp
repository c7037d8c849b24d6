// The script commands from outside: the built-in scripts on a first boot,
// self-test and analytics runs, an enciphered diagnostics upload run step by
// step, and the refusals, over TCP against the firmware process.
#include "blackbox/InstrumentHost.h"
#include "support/CipherOracle.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace
{
// Both the firmware's secrets file and Encipher take the key from here. The two must agree, or the
// firmware could not decipher an upload. The 32 hex digits make 16 bytes.
const char* const SCRIPT_KEY_HEX = "3c5a0f7e91d24b6a88c1e05f7d2a9b34";

// Fixture that boots a firmware process knowing the script key, then talks to it through m_Host.
// Upload and Download carry scripts, pictures and reports in counted packets, Done waits for a run
// to finish, and the static helpers build scripts and take reports apart.
class ScriptBlackBoxTest : public InstrumentHost
{
protected:
    void SetUp() override
    {
        InstrumentHost::SetUp();
        // The key has to be on disk before Boot() starts the firmware. Append keeps whatever the
        // base SetUp wrote to the file, and close() flushes QFile's buffer.
        QFile secrets(TempRoot::Path() + "/secrets.ini");
        ASSERT_TRUE(secrets.open(QIODevice::Append));
        secrets.write(QByteArray("UNIVERSAL_DAST_KEY=") + SCRIPT_KEY_HEX + "\n");
        secrets.close();
        Boot();
    }

    // The answer without its binary part.
    QString Text(const QString& command, const QByteArray& binary = QByteArray())
    {
        // Without ClearBinary a packet's raw bytes would be part of the full text, and the exact
        // comparisons in the tests would fail.
        SCP answer = AskPacket(*m_Host, command, binary);
        answer.ClearBinary();
        return QString::fromUtf8(answer.GetFullSCP());
    }
    QString StatusOf(const QString& command, const QByteArray& binary = QByteArray())
    {
        return AskPacket(*m_Host, command, binary).GetStatusString();
    }

    // The script text enciphered with the script key, NUL-padded to whole blocks.
    static QByteArray Encipher(const QByteArray& text)
    {
        // Padding adds at least one NUL, even when the text already fills its blocks: 40 bytes
        // become 48, and 32 bytes also become 48.
        Bytes plain(text.begin(), text.end());
        plain.resize((plain.size() / 16 + 1) * 16, 0);
        const Bytes cipher = OracleEncrypt(FromHex(SCRIPT_KEY_HEX), plain, true);
        return QByteArray(reinterpret_cast<const char*>(cipher.data()), int(cipher.size()));
    }
    // Uploads in `packets` packets counting down to 0; the statuses answered.
    QStringList Upload(const QByteArray& bytes, int packets)
    {
        QStringList statuses;
        // Rounds up so that the last packet takes the remainder: 100 bytes in 3 packets give 34,
        // 34 and 32. `packets` must be at least 1, since it is the divisor.
        const int size = (bytes.size() + packets - 1) / packets;
        // The number sent is how many packets still follow, and "!" on the first one starts a new
        // upload. Three packets go out as "DAST PUT 2 !", "DAST PUT 1" and "DAST PUT 0".
        for (int k = 0; k < packets; ++k)
            statuses << StatusOf(QString("DAST PUT %1%2").arg(packets - 1 - k).arg(k == 0 ? " !" : ""),
                                 bytes.mid(k * size, size));
        return statuses;
    }
    // A failed ASSERT returns from this helper only, so the calling test records the failure and
    // carries on with its next line.
    void UploadScript(const QByteArray& text) { ASSERT_EQ(Upload(Encipher(text), 1), QStringList({"0x00"})); }

    // A diagnostics script whose steps each hold one program.
    static QByteArray Diagnostics(const QString& name, const QStringList& programs)
    {
        QJsonArray steps;
        // The two times are the same for each step because the tests expect them back in the
        // answer to RUN, "0x05 1000 30000". Descriptions count from 1, as the steps do.
        for (int i = 0; i < programs.size(); ++i)
            steps.append(QJsonObject{{"step-description", QString("Step %1").arg(i + 1)},
                                     {"step-time-min", 1000},
                                     {"step-time-max", 30000},
                                     {"step-execute", programs.at(i)}});
        // The name goes in with its case unchanged. The firmware lists it in lower case, so a test
        // that uploads "MyTest" must ask for "mytest".
        const QJsonObject script{
            {"script-formatversion", "1.0"},
            {"script-type", "diagnostics"},
            {"script-version", "1.0"},
            {"script-name", name},
            {"script-description", "A diagnostics test"},
            {"instrument-models", QJsonArray{QJsonObject{{"instrument-model", "ZEL510"}}}},
            {"data", steps}};
        return QJsonDocument(QJsonObject{{"script", script}}).toJson();
    }

    // Polls the noun's DONE? until it is final; the final answer.
    QString Done(const QString& noun)
    {
        // Status 0x05 means still running. Polling has to stop at the first other status, because
        // a finished self-test gives its final answer once and the next DONE? gets 0x07. On a
        // timeout the last pending answer is returned, so the caller's comparison fails as well.
        QString answer;
        EXPECT_TRUE(WaitFor(
            [&]
            {
                answer = Text(noun + " DONE?");
                return answer.section(' ', 1, 1) != "0x05";
            },
            30000, 20));
        return answer;
    }
    // A download through "!" and the packets after it: the bytes, and each count answered.
    QByteArray Download(const QString& command, QList<int>* counts = nullptr)
    {
        // The "!" request only opens the download. Its own answer is checked for status, and the
        // data comes with the plain requests below.
        EXPECT_EQ(StatusOf(command + " !"), QString("0x00"));
        QByteArray bytes;
        // The bound ends the loop if the count answered never reaches 0, so a faulty firmware
        // fails the test rather than hanging it.
        for (int guard = 0; guard < 100000; ++guard)
        {
            SCP answer = AskPacket(*m_Host, command);
            if (!answer.IsStatusOk())
            {
                ADD_FAILURE() << command.toStdString() << ": " << answer.GetStatusString().toStdString();
                break;
            }
            if (counts != nullptr)
                counts->append(answer.GetArgInt(0));
            // The bytes are taken before the count is tested, because the packet that answers 0
            // can still carry the tail of the data.
            bytes += answer.GetBinary();
            if (answer.GetArgInt(0) == 0)
                break;
        }
        return bytes;
    }
    QJsonObject Report(const QString& command)
    {
        // Text that is not JSON, or that has no "report", gives an empty object here, so the
        // failure shows up in the caller's checks on its values.
        const QByteArray text = Download(command);
        return QJsonDocument::fromJson(text).object().value("report").toObject();
    }
    // The command texts of a program: the quoted text of each SEND line.
    static QStringList Commands(const QString& program)
    {
        QStringList commands;
        // The pattern is anchored at the start of the line and stops at the closing quote. `SEND
        // "version get"` yields `version get`, while a line such as `DELAYMS 100` yields nothing.
        const QRegularExpression send("^SEND \"([^\"]*)\"");
        for (const QString& line : program.split('\n'))
        {
            const QRegularExpressionMatch match = send.match(line);
            if (match.hasMatch())
                commands << match.captured(1);
        }
        return commands;
    }
    // The recorded answers of a result, in order.
    static QStringList Answers(const QJsonObject& result)
    {
        QStringList answers;
        // Looks the answers up by number, because a QJsonObject keeps its keys sorted as text and
        // would put step-result-10 before step-result-2. The first missing number ends the list.
        for (int i = 1; result.contains(QString("step-result-%1").arg(i)); ++i)
            answers << result.value(QString("step-result-%1").arg(i)).toString();
        return answers;
    }
    // The noun and status of an answer, which the same command answers alike every time.
    static QString Head(const QString& answer) { return answer.section(' ', 0, 1); }
};

TEST_F(ScriptBlackBoxTest, FirstBootInstallsTheBuiltInScriptsAndAnswersTheirQueries)
{
    EXPECT_TRUE(Text("FILE LIST analytics").contains("analytics.dast"));
    EXPECT_TRUE(Text("FILE LIST selftest").contains("selftest.dast"));
    // Deleting the file and restarting shows that a missing built-in script is put back at a later
    // boot too, not just on a blank root.
    ASSERT_EQ(Text("FILE DELETE analytics analytics.dast"), QString("FILE 0x00"));
    Restart();
    EXPECT_TRUE(Text("FILE LIST analytics").contains("analytics.dast"));

    EXPECT_EQ(Text("SELFTEST QUERY VERSION"), QString("SELFTEST 0x00 1.0"));
    EXPECT_EQ(Text("ANALYTICS QUERY version"), QString("ANALYTICS 0x00 1.1"));
    EXPECT_EQ(Text("SELFTEST TRANSLATE de"), QString("SELFTEST 0x00 Selbsttest"));
    EXPECT_EQ(Text("SELFTEST TRANSLATE ja"), QString::fromUtf8("SELFTEST 0x00 セルフテスト"));
    // An unknown language code is refused with 0x02 rather than answered with a default text.
    EXPECT_EQ(Text("SELFTEST TRANSLATE xx"), QString("SELFTEST 0x02"));
    // The answer to "!" names the picture's format. Download sends its own "!" next and so starts
    // again from the first packet.
    EXPECT_EQ(Text("SELFTEST IMAGE !"), QString("SELFTEST 0x00 jpg"));
    // The picture travels as base64 text and has to be decoded before its first bytes can be
    // compared with the JPEG start marker FF D8 FF.
    const QByteArray picture = QByteArray::fromBase64(Download("SELFTEST IMAGE"));
    EXPECT_TRUE(picture.startsWith("\xFF\xD8\xFF")) << "a JPEG picture";
    // Nothing has run since this boot, so there is no report to hand out.
    EXPECT_EQ(Text("SELFTEST REPORT !"), QString("SELFTEST 0x07"));
}

TEST_F(ScriptBlackBoxTest, SelfTestRunRecordsEachAnswerAndSavesTheReport)
{
    EXPECT_EQ(Text("SELFTEST RUN"), QString("SELFTEST 0x05 1000 30000"));
    EXPECT_EQ(Done("SELFTEST"), QString("SELFTEST 0x00"));
    // Done has already collected the final answer, and asking again finds no run to report on.
    EXPECT_EQ(Text("SELFTEST DONE?"), QString("SELFTEST 0x07"));

    const QByteArray text = Download("SELFTEST REPORT");
    // Pins the order of the keys as well as the indentation. A QJsonObject would write them
    // sorted, with "data" ahead of "report-formatversion".
    EXPECT_TRUE(text.contains("\n    \"report\": {\n        \"report-formatversion\": \"1.0\""))
        << text.left(200).data();
    QList<int> counts;
    // The saved file must match the downloaded report byte for byte, not merely hold the same JSON
    // values.
    EXPECT_EQ(Download("FILE GET user report_selftest.dast", &counts), text);

    const QJsonObject report = QJsonDocument::fromJson(text).object().value("report").toObject();
    EXPECT_EQ(report.value("report-type").toString(), QString("selftest"));
    EXPECT_EQ(report.value("instrument-firmware").toString(), QString("18125 1.2.1726"));
    EXPECT_EQ(report.value("script-version").toString(), QString("1.0"));
    EXPECT_EQ(report.value("instrument-serialnum").toString(), Text("SERIALNUM GET INST").section(' ', 2));
    EXPECT_EQ(report.value("instrument-model").toString(), Text("SERIALNUM GET MODEL").section(' ', 2));
    // As Unix time 1500000000 falls in July 2017, so a clock value passes and a count of seconds
    // since boot does not.
    EXPECT_GT(report.value("instrument-time").toInt(), 1500000000);
    // The "test-" keys, such as test-name and test-status, belong to diagnostics reports.
    for (const QString& key : report.keys())
        EXPECT_FALSE(key.startsWith("test-")) << key.toStdString();
    const QJsonArray data = report.value("data").toArray();
    ASSERT_EQ(data.size(), 1);
    const QJsonObject result = data.at(0).toObject();

    // The expected commands are read from the script the instrument itself holds, so answer i can
    // be paired with command i. The sizes are asserted first because the loop below indexes both
    // lists.
    const QJsonObject script =
        QJsonDocument::fromJson(Download("SELFTEST GET")).object().value("script").toObject();
    const QStringList commands =
        Commands(script.value("data").toArray().at(0).toObject().value("step-execute").toString());
    const QStringList answers = Answers(result);
    ASSERT_EQ(commands.size(), 22);
    ASSERT_EQ(answers.size(), 22);
    EXPECT_TRUE(answers.first().startsWith("VERSION 0x")) << answers.first().toStdString();
    // The expected verdict is worked out from the recorded answers: one status other than 0x00
    // must turn it into "fail". The test therefore holds whichever way the commands go on the
    // simulated board.
    bool allOk = true;
    for (int i = 0; i < commands.size(); ++i)
    {
        // The same command from this host answers with the same noun and status.
        EXPECT_EQ(Head(answers.at(i)), Head(Text(commands.at(i)))) << commands.at(i).toStdString();
        allOk = allOk && answers.at(i).section(' ', 1, 1) == "0x00";
    }
    EXPECT_EQ(answers.first(), Text("VERSION GET"));
    EXPECT_EQ(result.value("selftest-name").toString(), QString("self-test-result"));
    EXPECT_EQ(result.value("selftest-status").toBool(), allOk);
    EXPECT_EQ(result.value("selftest-value").toString(), QString(allOk ? "pass" : "fail"));

    // This run displaces the self-test's report, which could be downloaded before it; the last
    // check of the test finds 0x07 in its place.
    EXPECT_EQ(Text("ANALYTICS RUN"), QString("ANALYTICS 0x05 1000 30000"));
    EXPECT_EQ(Done("ANALYTICS"), QString("ANALYTICS 0x00"));
    const QJsonObject analytics = Report("ANALYTICS REPORT");
    EXPECT_EQ(analytics.value("report-type").toString(), QString("analytics"));
    EXPECT_EQ(Answers(analytics.value("data").toArray().at(0).toObject()).size(), 34);
    // Each noun hands out its own kind of report only.
    EXPECT_EQ(Text("SELFTEST REPORT !"), QString("SELFTEST 0x07"));
}

TEST_F(ScriptBlackBoxTest, UploadedDiagnosticsScriptRunsStepByStep)
{
    // The three programs give three kinds of result: an answered command, a step that sends
    // nothing, and a command with an unknown noun.
    const QByteArray script =
        Diagnostics("MyTest", {"SEND \"version get\"", "DELAYMS 100", "SEND \"foo bar\""});
    EXPECT_EQ(Upload(Encipher(script), 3), QStringList({"0x00", "0x00", "0x00"}));
    EXPECT_EQ(Text("DIAGNOSTICS LIST"), QString("DIAGNOSTICS 0x00 mytest"));
    EXPECT_EQ(Text("DIAGNOSTICS LIST ?"), QString("DIAGNOSTICS 0x00 mytest 1.0 3"));
    // An uploaded script cannot run until LOAD has selected it, and after LOAD there is still no
    // report until a step has run.
    EXPECT_EQ(Text("DIAGNOSTICS RUN mytest"), QString("DIAGNOSTICS 0x07"));
    EXPECT_EQ(Text("DIAGNOSTICS LOAD mytest"), QString("DIAGNOSTICS 0x00"));
    EXPECT_EQ(Text("DIAGNOSTICS REPORT mytest !"), QString("DIAGNOSTICS 0x07"));

    const QStringList remaining = {"2", "1", "0"};
    // One RUN executes one step, and the final answer gives the steps left: 2, then 1, then 0.
    // While steps are left the report is refused with 0x11, a different status from the 0x07 given
    // before the first step.
    for (int step = 0; step < 3; ++step)
    {
        EXPECT_EQ(Text("DIAGNOSTICS RUN mytest"), QString("DIAGNOSTICS 0x05 1000 30000"));
        EXPECT_EQ(Done("DIAGNOSTICS"), "DIAGNOSTICS 0x00 " + remaining.at(step));
        if (step == 0)
        {
            EXPECT_EQ(Text("DIAGNOSTICS REPORT mytest !"), QString("DIAGNOSTICS 0x11"));
        }
    }

    const QJsonObject report = Report("DIAGNOSTICS REPORT mytest");
    EXPECT_EQ(report.value("test-name").toString(), QString("mytest"));
    const QJsonArray data = report.value("data").toArray();
    ASSERT_EQ(data.size(), 3);
    const QString version = Answers(data.at(0).toObject()).value(0);
    EXPECT_EQ(version, Text("version get"));
    // The report stores the status as a number while the answer shows it in hex. Base 16 accepts
    // the "0x" prefix, so "0x01" becomes 1.
    EXPECT_EQ(data.at(0).toObject().value("step-status").toInt(),
              version.section(' ', 1, 1).toInt(nullptr, 16));
    // A delay records no answer, and the step still counts as passed with status 0.
    EXPECT_EQ(Answers(data.at(1).toObject()), QStringList());
    EXPECT_EQ(data.at(1).toObject().value("step-status").toInt(), 0);
    EXPECT_EQ(Answers(data.at(2).toObject()), QStringList({"FOO 0x01"}));
    EXPECT_EQ(data.at(2).toObject().value("step-status").toInt(), 1);
    // The one failed step is enough to make the whole test's status false.
    EXPECT_FALSE(report.value("test-status").toBool());
    EXPECT_NE(report.value("test-time-end").toInt(), 0);

    // Step 4 does not exist; LOAD starts again at step 1.
    EXPECT_EQ(Text("DIAGNOSTICS RUN mytest"), QString("DIAGNOSTICS 0x02"));
    EXPECT_EQ(Text("DIAGNOSTICS LOAD mytest"), QString("DIAGNOSTICS 0x00"));
    EXPECT_EQ(Text("DIAGNOSTICS RUN mytest"), QString("DIAGNOSTICS 0x05 1000 30000"));
    EXPECT_EQ(Done("DIAGNOSTICS"), QString("DIAGNOSTICS 0x00 2"));
}

TEST_F(ScriptBlackBoxTest, AnUploadPartWayThroughARunEndsTheLoadedState)
{
    UploadScript(Diagnostics("midrun", {"SEND \"version get\"", "SEND \"version get\""}));
    ASSERT_EQ(Text("DIAGNOSTICS LOAD midrun"), QString("DIAGNOSTICS 0x00"));
    ASSERT_EQ(Text("DIAGNOSTICS RUN midrun"), QString("DIAGNOSTICS 0x05 1000 30000"));
    // One of two steps is done, so the script is part-way through when the upload below replaces
    // it.
    ASSERT_EQ(Done("DIAGNOSTICS"), QString("DIAGNOSTICS 0x00 1"));

    // A new version of it with one step, between its steps: nothing is loaded any more.
    UploadScript(Diagnostics("midrun", {"SEND \"version get\""}));
    EXPECT_EQ(Text("DIAGNOSTICS QUERY midrun NUMBEROFSTEPS"), QString("DIAGNOSTICS 0x00 1"));
    // The run's state went with the old version: DONE?, RUN and REPORT all answer 0x07, although
    // one step had finished.
    EXPECT_EQ(Text("DIAGNOSTICS DONE?"), QString("DIAGNOSTICS 0x07 0"));
    EXPECT_EQ(Text("DIAGNOSTICS RUN midrun"), QString("DIAGNOSTICS 0x07"));
    EXPECT_EQ(Text("DIAGNOSTICS REPORT midrun !"), QString("DIAGNOSTICS 0x07"));

    // The next LOAD runs the new version from its first step.
    EXPECT_EQ(Text("DIAGNOSTICS LOAD midrun"), QString("DIAGNOSTICS 0x00"));
    EXPECT_EQ(Text("DIAGNOSTICS RUN midrun"), QString("DIAGNOSTICS 0x05 1000 30000"));
    EXPECT_EQ(Done("DIAGNOSTICS"), QString("DIAGNOSTICS 0x00 0"));
    // One entry shows that the result recorded by the old version was not carried over.
    EXPECT_EQ(Report("DIAGNOSTICS REPORT midrun").value("data").toArray().size(), 1);
}

TEST_F(ScriptBlackBoxTest, AScriptNameNoListingWouldShowIsRefused)
{
    // A leading dot makes a hidden file: stored, loaded and run, but never listed.
    EXPECT_EQ(Upload(Encipher(Diagnostics(".Dotted", {"SEND \"version get\""})), 1), QStringList({"0xB7"}));
    EXPECT_EQ(Text("DIAGNOSTICS LIST"), QString("DIAGNOSTICS 0x00"));
    // QDir::Hidden is needed here, since entryList otherwise leaves out dot files and the check
    // would pass even if the script had been stored.
    EXPECT_EQ(QDir(TempRoot::Path() + "/diagnostics").entryList(QDir::Files | QDir::Hidden), QStringList());
    // The next upload is taken as usual.
    UploadScript(Diagnostics("Dotted", {"SEND \"version get\""}));
    EXPECT_EQ(Text("DIAGNOSTICS LIST"), QString("DIAGNOSTICS 0x00 dotted"));
}

TEST_F(ScriptBlackBoxTest, RefusedUploadsAndProgramsChangeNothing)
{
    // The first line of the program is a valid command that would change the transfer size, and
    // the second is the unknown word. Whether the size changed tells later if anything was sent.
    const QByteArray script =
        Encipher(Diagnostics("broken", {"SEND \"param set MAXRECEIVEBYTESTCP 5\"\nJUMP 1"}));
    // The first packet announces two more, so a follower numbered 0 instead of 1 breaks the
    // countdown and is refused.
    EXPECT_EQ(StatusOf("DAST PUT 2 !", script.left(16)), QString("0x00"));
    EXPECT_EQ(StatusOf("DAST PUT 0", script.mid(16)), QString("0xB3"));
    // 40 bytes are two and a half blocks of 16.
    EXPECT_EQ(StatusOf("DAST PUT 0 !", QByteArray(40, 'x')), QString("0x0A"));
    EXPECT_EQ(StatusOf("DAST PUT -1", script), QString("0xB3"));
    // Correctly enciphered and padded, so what is refused here is the content itself.
    EXPECT_EQ(StatusOf("DAST PUT 0 !", Encipher("this is no JSON")), QString("0x02"));
    EXPECT_EQ(Text("DIAGNOSTICS LIST"), QString("DIAGNOSTICS 0x00"));

    // A program with an unknown word sends nothing at all.
    EXPECT_EQ(Upload(script, 1), QStringList({"0x00"}));
    EXPECT_EQ(Text("DIAGNOSTICS LOAD broken"), QString("DIAGNOSTICS 0x00"));
    EXPECT_EQ(Text("DIAGNOSTICS RUN broken"), QString("DIAGNOSTICS 0x05 1000 30000"));
    EXPECT_EQ(Done("DIAGNOSTICS"), QString("DIAGNOSTICS 0x00 0"));
    const QJsonObject result = Report("DIAGNOSTICS REPORT broken").value("data").toArray().at(0).toObject();
    EXPECT_EQ(Answers(result), QStringList({"Unprocessable script file."}));
    EXPECT_NE(result.value("step-status").toInt(), 0);
    // Still the default, where a sent first line would have made it 5.
    EXPECT_EQ(Text("DAST QUERY TRANSFERBYTES"), QString("DAST 0x00 10000000"));

    EXPECT_EQ(Text("DIAGNOSTICS DELETE broken"), QString("DIAGNOSTICS 0x00"));
    EXPECT_EQ(Text("DIAGNOSTICS LOAD broken"), QString("DIAGNOSTICS 0x60"));
    const QString factoryFile = TempRoot::Path() + "/factory/factorymanager.ini";
    // The file may or may not exist in this root, so its presence is compared before and after the
    // refused delete.
    const bool existed = QFile::exists(factoryFile);
    EXPECT_EQ(StatusOf("DIAGNOSTICS DELETE ../factory/factorymanager.ini"), QString("0xB7"));
    EXPECT_EQ(QFile::exists(factoryFile), existed);
}

TEST_F(ScriptBlackBoxTest, ScriptCommandsRunRaisedAndTheHostKeepsItsLevel)
{
    UploadScript(Diagnostics("raised", {"SEND \"motor get position\""}));
    // The upload is done before the level drops. At user level the direct motor command is
    // refused, while the same command inside the script must succeed.
    ASSERT_EQ(Text("ACCESS SET level user"), QString("ACCESS 0x00"));
    EXPECT_EQ(Text("MOTOR GET position"), QString("MOTOR 0x01"));
    EXPECT_EQ(Text("DIAGNOSTICS LOAD raised"), QString("DIAGNOSTICS 0x00"));
    EXPECT_EQ(Text("DIAGNOSTICS RUN raised"), QString("DIAGNOSTICS 0x05 1000 30000"));
    EXPECT_EQ(Done("DIAGNOSTICS"), QString("DIAGNOSTICS 0x00 0"));
    // Read after the run, this shows that the raised level did not spread to the host's own
    // connection.
    EXPECT_EQ(Text("ACCESS GET level"), QString("ACCESS 0x00 user"));
    const QJsonObject result = Report("DIAGNOSTICS REPORT raised").value("data").toArray().at(0).toObject();
    EXPECT_TRUE(Answers(result).value(0).startsWith("MOTOR 0x00 ")) << Answers(result).value(0).toStdString();
}

TEST_F(ScriptBlackBoxTest, DownloadsCountDownToAnEmptyPacketWhenThePacketSizeDividesTheScript)
{
    EXPECT_EQ(Text("DAST QUERY TRANSFERBYTES"), QString("DAST 0x00 10000000"));
    ASSERT_EQ(Text("ACCESS SET level developer test-dev-pw"), QString("ACCESS 0x00"));
    // Packets of 4 bytes make the division easy to hit; TRANSFERBYTES confirms that downloads will
    // use the new size.
    ASSERT_EQ(Text("PARAM SET MAXRECEIVEBYTESTCP 4"), QString("PARAM 0x00"));
    EXPECT_EQ(Text("DAST QUERY TRANSFERBYTES"), QString("DAST 0x00 4"));

    const QByteArray base = Diagnostics("sized", {"SEND \"version get\""});
    // Four consecutive lengths cover each remainder modulo 4, so exactly one of them divides
    // evenly. Trailing spaces are allowed in JSON, so the script stays valid.
    for (int pad : {0, 1, 2, 3})
    {
        QByteArray script = base + QByteArray(pad, ' ');
        UploadScript(script);
        QList<int> counts;
        EXPECT_EQ(Download("DIAGNOSTICS GET sized", &counts), script) << pad;
        // A script of 400 bytes takes 101 packets, the last one empty, and one of 401 bytes also
        // takes 101, the last with one byte. The counts then run from 100 down to 0.
        const int packets = script.size() / 4 + 1;
        ASSERT_EQ(counts.size(), packets) << pad;
        for (int k = 0; k < packets; ++k)
            EXPECT_EQ(counts.at(k), packets - 1 - k);
        // Count 0 closed the download, so another request without "!" is out of sequence.
        EXPECT_EQ(StatusOf("DIAGNOSTICS GET sized"), QString("0xB3"));
    }
}
TEST_F(ScriptBlackBoxTest, AbortPartWayEndsTheProgramThroughTheOrderlyShutdown)
{
    const QString probe = "SEND \"dast query transferbytes\"";
    UploadScript(Diagnostics("abortme", {probe, probe, probe}));
    // Not part-way yet: nothing ends.
    EXPECT_EQ(Text("DIAGNOSTICS ABORT abortme"), QString("DIAGNOSTICS 0x00"));
    EXPECT_EQ(Text("DIAGNOSTICS LOAD abortme"), QString("DIAGNOSTICS 0x00"));
    // Loaded but with no step run, the script is still not part-way, so ABORT leaves the process
    // up.
    EXPECT_EQ(Text("DIAGNOSTICS ABORT abortme"), QString("DIAGNOSTICS 0x00"));
    EXPECT_EQ(Text("DIAGNOSTICS RUN abortme"), QString("DIAGNOSTICS 0x05 1000 30000"));
    EXPECT_EQ(Done("DIAGNOSTICS"), QString("DIAGNOSTICS 0x00 2"));

    SCP answer;
    // The process may be gone before its answer arrives, so a missing answer is no failure. The
    // exit code and the log decide.
    if (m_Host->Send("DIAGNOSTICS ABORT abortme", &answer, 5000))
    {
        EXPECT_EQ(answer.GetStatus(), STATUS_OK);
    }
    // Code 0 comes only from the event loop's end, after which the shutdown runs.
    EXPECT_EQ(m_Fw.WaitForExit(), 0);
    EXPECT_TRUE(
        m_Fw.LogText().contains("Aborting diagnostics test abortme; Closing application from command"));
}
} // namespace
