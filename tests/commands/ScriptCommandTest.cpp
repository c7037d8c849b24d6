// The DIAGNOSTICS, SELFTEST, ANALYTICS and DAST commands in process, through
// the dispatcher: their rows, the status each failure of the script manager
// answers, and a diagnostics run that host commands interrupt.
#include "InstrumentCommandFixture.h"
#include "base/OperatorTask.h"
#include "diagnostics/DAST_Manager.h"
#include "sim/board/SimBoard.h"
#include "sim/board/chips/SimEeprom.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{
// Builds a complete script file around the given steps. Tests pass a version other than the
// default where an answer must show which script it came from.
QJsonObject Script(const QString& name, const QJsonArray& steps, const QString& version = "1.0")
{
    const QJsonObject script{{"script-formatversion", "1.0"},
                             {"script-type", "diagnostics"},
                             {"script-version", version},
                             {"script-name", name},
                             {"script-description", "My test"},
                             {"instrument-models", QJsonArray{QJsonObject{{"instrument-model", "ZEL510"}}}},
                             {"data", steps}};
    return QJsonObject{{"script", script}};
}

// The description may be a plain string or an array with one object per language, which TRANSLATE
// treats differently. A negative minMs leaves out both time fields, and RUN refuses such a script
// with 0x02.
QJsonObject Step(const QJsonValue& description, const QString& program, int minMs = 1000, int maxMs = 30000)
{
    QJsonObject step{{"step-description", description}, {"step-execute", program}};
    if (minMs >= 0)
    {
        step.insert("step-time-min", minMs);
        step.insert("step-time-max", maxMs);
    }
    return step;
}

// Scripts are written straight into the diagnostics volume and then worked through host commands.
// Line() gives an answer as comparable text, and Done() polls a noun until its step has ended.
class ScriptCommandTest : public InstrumentCommandFixture
{
protected:
    void SetUp() override
    {
        RegisterCommandRows();
        InstrumentCommandFixture::SetUp();
        StartUp::StartScriptManager();
    }
    void TearDown() override
    {
        // Existing() may give null, and then there is nothing to stop. Otherwise the operations
        // are ended, with up to 5 seconds' wait, before the base fixture is taken down beneath
        // them.
        if (OperatorTask* operations = OperatorTask::Existing())
        {
            operations->quit();
            operations->wait(5000);
        }
        InstrumentCommandFixture::TearDown();
    }

    // Bypasses the commands, so a file can be put in place whatever state the script manager is
    // in, and nothing is loaded by it.
    static void Store(const QString& name, const QJsonObject& script)
    {
        WriteFile(fvDIAGNOSTICS, name, QJsonDocument(script).toJson());
    }
    // The answer with its lists' line breaks as single blanks.
    QString Line(const QString& text, eCommConnection kind = eCommConnectionTCP)
    {
        // The default connection matters for some answers: DAST QUERY TRANSFERBYTES gives 10000000
        // over TCP but 999980 over USB.
        SCP answer = Send(text, QByteArray(), nullptr, kind);
        // The binary part is dropped first, so that an image or report does not end up in the
        // compared text. A test that needs it calls Send() itself.
        answer.ClearBinary();
        return QString::fromUtf8(answer.GetFullSCP()).simplified();
    }
    // DONE? until it is final.
    QString Done(const QString& noun)
    {
        QString answer;
        EXPECT_TRUE(WaitFor(
            [&]
            {
                answer = Line(noun + " DONE?");
                // The second word is the status, as in "DIAGNOSTICS 0x05 2", and 0x05 means the
                // step is still running. The whole answer is returned because diagnostics add the
                // number of steps left after it.
                return answer.section(' ', 1, 1) != "0x05";
            },
            20000));
        return answer;
    }
};

TEST_F(ScriptCommandTest, TheTwentySevenRowsAndTheirLevels)
{
    // The ids are written out, so moving a row in the command table fails here. Only the three GET
    // rows need factory level.
    const struct
    {
        int32_t id;
        const char* noun;
        const char* verb;
        eAccessLevel access;
    } rows[] = {
        {4, "ANALYTICS", "DONE?", eAccessUser},      {5, "ANALYTICS", "GET", eAccessFactory},
        {6, "ANALYTICS", "IMAGE", eAccessUser},      {7, "ANALYTICS", "QUERY", eAccessUser},
        {8, "ANALYTICS", "REPORT", eAccessUser},     {9, "ANALYTICS", "RUN", eAccessUser},
        {10, "ANALYTICS", "TRANSLATE", eAccessUser}, {24, "DAST", "PUT", eAccessUser},
        {25, "DAST", "QUERY", eAccessUser},          {27, "DIAGNOSTICS", "ABORT", eAccessUser},
        {28, "DIAGNOSTICS", "DELETE", eAccessUser},  {29, "DIAGNOSTICS", "DONE?", eAccessUser},
        {30, "DIAGNOSTICS", "GET", eAccessFactory},  {31, "DIAGNOSTICS", "IMAGE", eAccessUser},
        {32, "DIAGNOSTICS", "LIST", eAccessUser},    {33, "DIAGNOSTICS", "LOAD", eAccessUser},
        {34, "DIAGNOSTICS", "QUERY", eAccessUser},   {35, "DIAGNOSTICS", "REPORT", eAccessUser},
        {36, "DIAGNOSTICS", "RUN", eAccessUser},     {37, "DIAGNOSTICS", "TRANSLATE", eAccessUser},
        {88, "SELFTEST", "DONE?", eAccessUser},      {89, "SELFTEST", "GET", eAccessFactory},
        {90, "SELFTEST", "IMAGE", eAccessUser},      {91, "SELFTEST", "QUERY", eAccessUser},
        {92, "SELFTEST", "REPORT", eAccessUser},     {93, "SELFTEST", "RUN", eAccessUser},
        {94, "SELFTEST", "TRANSLATE", eAccessUser},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.id);
        // Stops the test at a missing id before Row() is asked for it.
        ASSERT_TRUE(CommandTable::Has(row.id));
        const HandlerDef def = CommandTable::Row(row.id);
        EXPECT_STREQ(def.noun, row.noun);
        EXPECT_STREQ(def.verb, row.verb);
        EXPECT_EQ(def.access, row.access);
        EXPECT_FALSE(def.lowPowerEnabled);
    }
}

TEST_F(ScriptCommandTest, EachFailureAnswersItsStatus)
{
    const QJsonObject image{
        {"image", QJsonObject{{"format", "jpg"},
                              {"data", QJsonObject{{"binary", QJsonObject{{"encoding", "base64"},
                                                                          {"data", "QUJD"}}}}}}}};
    // Only this step has translations and an image; the second has a plain description and
    // neither. That is why IMAGE answers for step 1 but gives 0x02 for step 2, and why "fr" on
    // step 2 gets the plain text together with 0x02.
    QJsonObject first =
        Step(QJsonArray{QJsonObject{{"en", "Step"}}, QJsonObject{{"de", "Schritt"}}}, "SEND \"x\"");
    first.insert("step-image", image);
    // Version 2.5 differs from the default 1.0, so the version query shows that the value came
    // from this file.
    Store("mytest", Script("mytest", {first, Step("Plain text", "SEND \"y\"", 5, 6)}, "2.5"));
    Store("notimes", Script("notimes", {Step("No times", "SEND \"x\"", -1)}));
    // LIST names files without needing their content, so this one appears there, while LOAD
    // refuses it with 0x60.
    WriteFile(fvDIAGNOSTICS, "broken", "not a script");

    // The rows run in order on one fixture, and no script is ever loaded or step run. So RUN of a
    // stored script answers 0x07, "next" means step 1, and DONE? has nothing to report. Script
    // names match in any case in "QUERY MyTest", but language codes do not: "fr" is found and "FR"
    // is not.
    const struct
    {
        const char* command;
        const char* answer;
    } cases[] = {
        {"DIAGNOSTICS GET", "DIAGNOSTICS 0x03"},
        {"DIAGNOSTICS GET mytest ?", "DIAGNOSTICS 0x03"},
        {"DIAGNOSTICS GET nothere !", "DIAGNOSTICS 0xB4"},
        {"DIAGNOSTICS GET ../factory/factorymanager.ini !", "DIAGNOSTICS 0xB7"},
        {"DIAGNOSTICS IMAGE mytest 1 !", "DIAGNOSTICS 0x00 jpg"},
        {"DIAGNOSTICS IMAGE mytest next !", "DIAGNOSTICS 0x00 jpg"},
        {"DIAGNOSTICS IMAGE mytest 2 !", "DIAGNOSTICS 0x02"},
        {"DIAGNOSTICS IMAGE mytest later !", "DIAGNOSTICS 0x02"},
        {"DIAGNOSTICS IMAGE mytest -1 !", "DIAGNOSTICS 0x02"},
        {"DIAGNOSTICS IMAGE mytest 1 ?", "DIAGNOSTICS 0x03"},
        {"DIAGNOSTICS DELETE nothere", "DIAGNOSTICS 0xB4"},
        {"DIAGNOSTICS DELETE mytest extra", "DIAGNOSTICS 0x03"},
        {"DIAGNOSTICS QUERY mytest VERSION", "DIAGNOSTICS 0x00 2.5"},
        {"DIAGNOSTICS QUERY MyTest numberofsteps", "DIAGNOSTICS 0x00 2"},
        {"DIAGNOSTICS QUERY mytest SIZE", "DIAGNOSTICS 0x02"},
        {"DIAGNOSTICS QUERY nothere VERSION", "DIAGNOSTICS 0x02"},
        {"DIAGNOSTICS QUERY mytest", "DIAGNOSTICS 0x03"},
        {"DIAGNOSTICS QUERY mytest VERSION extra", "DIAGNOSTICS 0x03"},
        {"DIAGNOSTICS TRANSLATE en mytest", "DIAGNOSTICS 0x00 My test"},
        {"DIAGNOSTICS TRANSLATE de mytest", "DIAGNOSTICS 0x02 My test"},
        {"DIAGNOSTICS TRANSLATE de mytest 1", "DIAGNOSTICS 0x00 Schritt"},
        {"DIAGNOSTICS TRANSLATE de mytest next", "DIAGNOSTICS 0x00 Schritt"},
        {"DIAGNOSTICS TRANSLATE fr mytest 2", "DIAGNOSTICS 0x02 Plain text"},
        {"DIAGNOSTICS TRANSLATE xx mytest 1", "DIAGNOSTICS 0x02"},
        {"DIAGNOSTICS TRANSLATE de mytest 3", "DIAGNOSTICS 0x02"},
        {"DIAGNOSTICS TRANSLATE de mytest soon", "DIAGNOSTICS 0x02"},
        {"DIAGNOSTICS LOAD nothere", "DIAGNOSTICS 0x60"},
        {"DIAGNOSTICS LOAD broken", "DIAGNOSTICS 0x60"},
        {"DIAGNOSTICS RUN mytest", "DIAGNOSTICS 0x07"},
        {"DIAGNOSTICS RUN notimes", "DIAGNOSTICS 0x02"},
        {"DIAGNOSTICS RUN nothere", "DIAGNOSTICS 0x02"},
        {"DIAGNOSTICS ABORT mytest", "DIAGNOSTICS 0x00"},
        {"DIAGNOSTICS ABORT nothere", "DIAGNOSTICS 0x02"},
        {"DIAGNOSTICS DONE?", "DIAGNOSTICS 0x07 0"},
        {"DIAGNOSTICS REPORT mytest !", "DIAGNOSTICS 0x07"},
        {"DIAGNOSTICS REPORT mytest", "DIAGNOSTICS 0xB3"},
        {"DIAGNOSTICS REPORT", "DIAGNOSTICS 0x03"},
        {"DIAGNOSTICS REPORT mytest ?", "DIAGNOSTICS 0x03"},
        {"DIAGNOSTICS LIST", "DIAGNOSTICS 0x00 broken mytest notimes"},
        {"DIAGNOSTICS LIST x", "DIAGNOSTICS 0x00 broken mytest notimes"},
        {"DIAGNOSTICS LIST 1", "DIAGNOSTICS 0x00"},
        {"DIAGNOSTICS LIST ?", "DIAGNOSTICS 0x02"},
        {"DIAGNOSTICS LIST ? x", "DIAGNOSTICS 0x03"},
        {"DIAGNOSTICS LIST -1", "DIAGNOSTICS 0x02"},
        {"SELFTEST GET ?", "SELFTEST 0x03"},
        {"SELFTEST IMAGE", "SELFTEST 0xB3"},
        {"SELFTEST IMAGE !", "SELFTEST 0x00 jpg"},
        {"SELFTEST QUERY VERSION", "SELFTEST 0x00 1.0"},
        {"SELFTEST QUERY NAME", "SELFTEST 0x02"},
        {"SELFTEST QUERY", "SELFTEST 0x03"},
        {"SELFTEST TRANSLATE", "SELFTEST 0x03"},
        {"SELFTEST TRANSLATE fr", "SELFTEST 0x00 Autotest"},
        {"SELFTEST TRANSLATE FR", "SELFTEST 0x02"},
        {"SELFTEST RUN now", "SELFTEST 0x03"},
        {"SELFTEST DONE?", "SELFTEST 0x07"},
        {"SELFTEST REPORT !", "SELFTEST 0x07"},
        {"ANALYTICS QUERY VERSION", "ANALYTICS 0x00 1.1"},
        {"ANALYTICS TRANSLATE es", "ANALYTICS 0x00 Datos analíticos"},
        {"ANALYTICS REPORT ! now", "ANALYTICS 0x03"},
        {"ANALYTICS DONE?", "ANALYTICS 0x07"},
        {"DAST PUT", "DAST 0x03"},
        {"DAST PUT x", "DAST 0x03"},
        {"DAST PUT 0 ?", "DAST 0x03"},
        {"DAST PUT -1 !", "DAST 0x02"},
        {"DAST PUT 0", "DAST 0xB3"},
        {"DAST QUERY", "DAST 0x03"},
        {"DAST QUERY FOO", "DAST 0x02"},
        {"DAST QUERY transferbytes", "DAST 0x00 10000000"},
        {"DAST QUERY TRANSFERBYTES extra", "DAST 0x03"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Line(QString::fromUtf8(c.command)), QString::fromUtf8(c.answer)) << c.command;
    // The refused "DELETE mytest extra" must not have removed the file.
    EXPECT_TRUE(Exists(fvDIAGNOSTICS, "mytest"));
    EXPECT_EQ(Line("DAST QUERY TRANSFERBYTES", eCommConnectionUSB), QString("DAST 0x00 999980"));

    SetLevel(eAccessUser);
    // The section from the second word on is the whole rest of the answer, so this also shows that
    // nothing follows the refusal's status.
    for (const char* command : {"DIAGNOSTICS GET mytest !", "SELFTEST GET !", "ANALYTICS GET !"})
        EXPECT_EQ(Line(command).section(' ', 1), QString("0x01")) << command;
    EXPECT_EQ(Line("DIAGNOSTICS QUERY mytest VERSION"), QString("DIAGNOSTICS 0x00 2.5"));
}

TEST_F(ScriptCommandTest, ADiagnosticsRunKeepsItsPlaceThroughOtherCommands)
{
    // A command with a fixed answer, so each step's result in the report can be compared word for
    // word.
    const QString probe = "SEND \"dast query transferbytes\"";
    // The delay holds the second step open for 1.5 seconds, long enough for the host commands
    // below to arrive while it runs.
    Store("mytest", Script("mytest", {Step("One", probe), Step("Two", "DELAYMS 1500\n" + probe),
                                      Step("Three", probe)}));
    Store("other", Script("other", {Step("Other", probe)}, "4.0"));

    ASSERT_EQ(Line("DIAGNOSTICS LOAD mytest"), QString("DIAGNOSTICS 0x00"));
    // Each RUN carries out one step and answers with that step's minimum and maximum times, here
    // the defaults of Step().
    ASSERT_EQ(Line("DIAGNOSTICS RUN mytest"), QString("DIAGNOSTICS 0x05 1000 30000"));
    // The number is the steps still to run: 3 - 1 = 2.
    ASSERT_EQ(Done("DIAGNOSTICS"), QString("DIAGNOSTICS 0x00 2"));

    // Between steps: queries of other scripts, and runs of another kind, which the one report cannot take.
    EXPECT_EQ(Line("SELFTEST QUERY VERSION"), QString("SELFTEST 0x00 1.0"));
    EXPECT_EQ(Line("DIAGNOSTICS QUERY other VERSION"), QString("DIAGNOSTICS 0x00 4.0"));
    // For each script the list gives its name, version and number of steps.
    EXPECT_EQ(Line("DIAGNOSTICS LIST ?"), QString("DIAGNOSTICS 0x00 mytest 1.0 3 other 4.0 1"));
    EXPECT_EQ(Line("SELFTEST RUN"), QString("SELFTEST 0x11"));
    EXPECT_EQ(Line("ANALYTICS RUN"), QString("ANALYTICS 0x11"));
    // "next" is still step two, so the queries of other scripts in between have not moved the
    // run's place.
    EXPECT_EQ(Line("DIAGNOSTICS TRANSLATE en mytest next"), QString("DIAGNOSTICS 0x00 Two"));
    // The report is refused until the last step has ended.
    EXPECT_EQ(Line("DIAGNOSTICS REPORT mytest !"), QString("DIAGNOSTICS 0x11"));

    // During a step: nothing may take the run's script, report or parser away.
    ASSERT_EQ(Line("DIAGNOSTICS RUN mytest"), QString("DIAGNOSTICS 0x05 1000 30000"));
    EXPECT_EQ(Line("SELFTEST RUN"), QString("SELFTEST 0x11"));
    EXPECT_EQ(Line("DIAGNOSTICS RUN mytest"), QString("DIAGNOSTICS 0x11"));
    EXPECT_EQ(Line("DIAGNOSTICS LOAD other"), QString("DIAGNOSTICS 0x11"));
    EXPECT_EQ(Line("DIAGNOSTICS DELETE mytest"), QString("DIAGNOSTICS 0x11"));
    EXPECT_EQ(Send("DAST PUT 0 !", QByteArray(16, 'x')).GetStatus(), STATUS_OP_IN_PROGRESS);
    // Queries are still answered during a step, even about another script; what is refused is
    // whatever would replace or remove something the run uses.
    EXPECT_EQ(Line("DIAGNOSTICS QUERY other NUMBEROFSTEPS"), QString("DIAGNOSTICS 0x00 1"));
    // The count goes down only when a step ends, so 0x05 with 2 left proves that the second step
    // was still running through all the commands above. If it had ended early, those refusals
    // would have tested nothing new.
    EXPECT_EQ(Line("DIAGNOSTICS DONE?"), QString("DIAGNOSTICS 0x05 2"))
        << "the commands above came during the step";
    EXPECT_EQ(Done("DIAGNOSTICS"), QString("DIAGNOSTICS 0x00 1"));

    ASSERT_EQ(Line("DIAGNOSTICS RUN mytest"), QString("DIAGNOSTICS 0x05 1000 30000"));
    EXPECT_EQ(Done("DIAGNOSTICS"), QString("DIAGNOSTICS 0x00 0"));

    // The name does not choose the report: asking for "other" gives the one of the last run,
    // mytest, as the test-name below confirms.
    EXPECT_EQ(Line("DIAGNOSTICS REPORT other !"), QString("DIAGNOSTICS 0x00"));
    const SCP packet = Send("DIAGNOSTICS REPORT other");
    EXPECT_EQ(packet.GetArgInt(0), 0);
    // The packet has to match the report file in the user volume byte for byte.
    EXPECT_EQ(packet.GetBinary(), ReadFile(fvUSER, "report_mytest"));
    const QJsonObject report =
        QJsonDocument::fromJson(packet.GetBinary()).object().value("report").toObject();
    EXPECT_EQ(report.value("test-name").toString(), QString("mytest"));
    EXPECT_TRUE(report.value("test-status").toBool());
    const QJsonArray data = report.value("data").toArray();
    // Ends the test on a wrong count, before the loop reads three entries.
    ASSERT_EQ(data.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        // The script's own command gets 999980, not the 10000000 that a host on TCP gets. The
        // results also show that the host commands sent in between left no trace in the report.
        EXPECT_EQ(data.at(i).toObject().value("step-result-1").toString(), QString("DAST 0x00 999980")) << i;
        EXPECT_EQ(data.at(i).toObject().value("step-status").toInt(), 0) << i;
    }
    // Refused with 0x11 while the diagnostics run had steps left, a self test is accepted now that
    // all three are done.
    EXPECT_EQ(Line("SELFTEST RUN"), QString("SELFTEST 0x05 1000 30000"));
    EXPECT_EQ(Done("SELFTEST"), QString("SELFTEST 0x00"));
    EXPECT_EQ(Line("DIAGNOSTICS REPORT mytest !"), QString("DIAGNOSTICS 0x07"))
        << "the report is a self test's now";
}
TEST_F(ScriptCommandTest, BinaryAnswersAreRecordedInBase64AndSendBinaryDecodesItsCommand)
{
    // The EEPROM's first bytes as a binary answer to read back from the report.
    std::vector<uint8_t> image(SimEeprom::SIZE, 0);
    // The length is given because the text holds a zero byte, at which the constructor would
    // otherwise stop: 3 + 1 + 5 = 9.
    const QByteArray bytes("raw\0bytes", 9);
    std::copy(bytes.begin(), bytes.end(), image.begin());
    SimBoard::Eeprom().SetImage(image);
    const QByteArray command = QByteArray("dast query transferbytes").toBase64();
    // One step with three commands gives three results, numbered from 1: a binary answer, a
    // command sent as base64, and a single zero byte that is no command.
    Store("binary", Script("binary", {Step("Binary", "SEND \"eeprom read 0 9\"\nSENDBINARY base64 \"" + command +
                                                         "\"\nSENDBINARY hex \"00\"")}));
    ASSERT_EQ(Line("DIAGNOSTICS LOAD binary"), QString("DIAGNOSTICS 0x00"));
    ASSERT_EQ(Line("DIAGNOSTICS RUN binary"), QString("DIAGNOSTICS 0x05 1000 30000"));
    ASSERT_EQ(Done("DIAGNOSTICS"), QString("DIAGNOSTICS 0x00 0"));
    // The script has one step, so its results are in the first entry of the report's data.
    const QJsonObject result = QJsonDocument::fromJson(ReadFile(fvUSER, "report_binary"))
                                   .object()
                                   .value("report")
                                   .toObject()
                                   .value("data")
                                   .toArray()
                                   .at(0)
                                   .toObject();
    // An answer with a binary part is recorded as an object, where a text answer is a plain string
    // as in the next two results.
    const QJsonObject binary = result.value("step-result-1").toObject().value("binary").toObject();
    EXPECT_EQ(binary.value("encoding").toString(), QString("base64"));
    // The whole answer is encoded, not just the bytes read: "EEPROM 0x00 |" is 13 characters, and
    // with the 9 bytes that makes 22.
    EXPECT_EQ(QByteArray::fromBase64(binary.value("data").toString().toLatin1()),
              QByteArray("EEPROM 0x00 |raw\0bytes", 22));
    // The same answer as for a plain SEND shows that the base64 text was decoded back into the
    // command before it was dispatched.
    EXPECT_EQ(result.value("step-result-2").toString(), QString("DAST 0x00 999980"));
    // The unknown command is recorded like any other answer, and DONE? above still reported 0x00
    // for the step.
    EXPECT_EQ(result.value("step-result-3").toString(), QString("UNKNOWN 0x01"));
}
} // namespace
