/*
 * Builds reports through the generator's functions and compares the JSON they give with fixture
 * files or with text written out in the tests. The generator holds one current report between
 * calls: an Init call starts it, setters fill the header, and each result is opened, appended to
 * and closed before the report can be dumped. PrimeHeader sets the common header fields, and Dump
 * returns the text in its full or condensed form. The remaining tests pin down the error code for
 * each call made out of order, on the wrong kind of report or with unusable values, and that such
 * a call leaves the report unchanged. The fixture clears the generator after each test, so no
 * report carries over.
 */
#include "DAST_ReportGenerator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

// Golden files end with one newline that the dump does not carry.
std::string Golden(const std::string& name)
{
    // Opened as binary so that line endings arrive unchanged and the comparison is byte for byte.
    // The directory is a macro that has to be defined when the tests are built.
    std::ifstream file(std::string(DAST_FIXTURE_DIR) + "/" + name, std::ios::binary);
    // EXPECT and not ASSERT, because the fatal form can be used only in functions that return
    // void.
    EXPECT_TRUE(file.good()) << name;
    std::stringstream text;
    text << file.rdbuf();
    std::string golden = text.str();
    // Takes off a single newline. A second one would stay and make the comparison fail.
    if (!golden.empty() && golden.back() == '\n')
    {
        golden.pop_back();
    }
    return golden;
}

// Gives the report as a string and checks that the dump succeeded. The generator hands over a
// malloc'd text, which is copied and then freed here, so tests need not deal with ownership.
std::string Dump(bool condensed = false)
{
    // Starts as null so that a dump that sets nothing ends in an empty string, and free(nullptr)
    // does nothing.
    char* text = nullptr;
    DAST_WRAPPER_STATUS status = condensed ? DAST_ReportGeneratorGetFullReportCondensed(&text)
                                           : DAST_ReportGeneratorGetFullReport(&text);
    EXPECT_EQ(0, status);
    std::string dump = text ? text : "";
    free(text);
    return dump;
}

// For dumps that are expected to be refused: it returns the status for the test to judge, where
// Dump would record a failure.
DAST_WRAPPER_STATUS DumpStatus()
{
    char* text = nullptr;
    DAST_WRAPPER_STATUS status = DAST_ReportGeneratorGetFullReport(&text);
    free(text);
    return status;
}

// The header as the script manager sets it.
void PrimeHeader(const char* scriptVersion, const char* name, const char* description, time_t now,
                 bool withSerial = true)
{
    // A failed ASSERT leaves only this helper, not the test that called it, so the test would
    // carry on with a header partly set.
    ASSERT_EQ(0, DAST_ReportGeneratorSetHeaderReportVersion("1.0"));
    ASSERT_EQ(0, DAST_ReportGeneratorSetHeaderInstrumentFirmware("18125 1.2.1726"));
    // The serial number can be left out, to show a header in which that member was not set.
    if (withSerial)
    {
        ASSERT_EQ(0, DAST_ReportGeneratorSetHeaderInstrumentSerialNum("SN0001"));
    }
    ASSERT_EQ(0, DAST_ReportGeneratorSetHeaderInstrumentModel("ZX-100"));
    ASSERT_EQ(0, DAST_ReportGeneratorSetHeaderScriptVersion(scriptVersion));
    ASSERT_EQ(0, DAST_ReportGeneratorSetHeaderScriptName(name));
    ASSERT_EQ(0, DAST_ReportGeneratorSetHeaderScriptDescription(description));
    ASSERT_EQ(0, DAST_ReportGeneratorSetHeaderFormatVersion("1.0"));
    ASSERT_EQ(0, DAST_ReportGeneratorSetHeaderInstrumentTime(now));
}

class ReportGenerator : public ::testing::Test
{
protected:
    // The report lives in the generator and not in the fixture, so it would otherwise remain for
    // the next test. NoReportStarted relies on finding none.
    void TearDown() override { DAST_ReportGeneratorClear(); }
};

} // namespace

TEST_F(ReportGenerator, SelfTestPrimedAndDumpedAtOnce)
{
    ASSERT_EQ(0, DAST_ReportGeneratorSelfTestInit());
    PrimeHeader("1.1", "selftest", "Self Test", 1700000100, false);
    // No result has been opened yet, and the dump is still allowed: a report without results is
    // valid.
    EXPECT_EQ(Golden("report_selftest_primed.json"), Dump());
}

TEST_F(ReportGenerator, SelfTestWithItsResult)
{
    ASSERT_EQ(0, DAST_ReportGeneratorSelfTestInit());
    PrimeHeader("1.1", "selftest", "Self Test", 1700000100);
    // Answers can be appended only between opening and closing, and closing adds the name, value
    // and status of the result after them.
    ASSERT_EQ(0, DAST_ReportGeneratorSelfTestOpenResult());
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToResultString("step-result-1", "Script Engine Version: 0.0.0"));
    ASSERT_EQ(0, DAST_ReportGeneratorSelfTestCloseResultString("self-test-result", 1, "pass"));
    EXPECT_EQ(Golden("report_selftest.json"), Dump());
}

TEST_F(ReportGenerator, AnalyticsCompactWithExtraHeaderItems)
{
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsInit());
    PrimeHeader("1.0", "analytics", "Analytics", 1700000200);
    // Extra items need a started report but no open result, as they belong to the header.
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToHeaderInt("lamp-hours", 12));
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToHeaderDouble("gain", 2.5));
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsOpenResult());
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToResultString("step-result-1", "ANSWER SYSTEM STATS"));
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsCloseResultBool("analytics-result", 1));
    EXPECT_EQ(Golden("report_analytics_compact.json"), Dump(true));
}

// In a diagnostics report the extra items follow the four "test-" members, before "data".
TEST_F(ReportGenerator, DiagnosticsExtraHeaderItemsFollowTheTestMembers)
{
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsInit());
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsSetHeaderTestName("t.dast"));
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToHeaderString("site", "lab 2"));
    // Each extra item is wrapped in an object that repeats its key, as in "site":{"site":"lab 2"}.
    // A binary item has a further "binary" object inside, holding the encoding and the data.
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToHeaderBinary("blob", "QUJD", "base64"));
    // Header texts that were never set are missing from the output, whereas the numeric members
    // and the status appear with their zero values.
    EXPECT_EQ("{\"report\":{\"report-type\":\"diagnostics\",\"instrument-time\":0,\"test-name\":\"t.dast\","
              "\"test-status\":false,\"test-time-start\":0,\"test-time-end\":0,\"site\":{\"site\":\"lab 2\"},"
              "\"blob\":{\"blob\":{\"binary\":{\"encoding\":\"base64\",\"data\":\"QUJD\"}}},\"data\":[]}}",
              Dump(true));
}

// Setting a text to the text the generator already holds copies it before the old copy goes.
TEST_F(ReportGenerator, TextSetToItsOwnValue)
{
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsInit());
    ASSERT_EQ(0, DAST_ReportGeneratorSetHeaderScriptName("lamp_check"));
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsSetHeaderTestName("lamp_check.dast"));
    const char* name = nullptr;
    ASSERT_EQ(0, DAST_ReportGeneratorGetHeaderScriptName(&name));
    // The argument points to the generator's own copy. Freeing that copy before duplicating the
    // argument would read released memory.
    ASSERT_EQ(0, DAST_ReportGeneratorSetHeaderScriptName(name));
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsGetHeaderTestName(&name));
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsSetHeaderTestName(name));
    // The earlier pointer is stale once the text has been set again, so it is fetched anew before
    // the comparison.
    ASSERT_EQ(0, DAST_ReportGeneratorGetHeaderScriptName(&name));
    EXPECT_STREQ("lamp_check", name);
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsGetHeaderTestName(&name));
    EXPECT_STREQ("lamp_check.dast", name);
}

TEST_F(ReportGenerator, DiagnosticsHeaderIsFixedByTheFirstDump)
{
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsInit());
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsSetHeaderTestName("lamp_check.dast"));
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsSetHeaderTestTimeStart(1700000000));
    PrimeHeader("2.3", "lamp_check", "Lamp check", 1700000000);

    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsOpenResult());
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToResultString("step-result-1", "ANSWER VERSION GET"));
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToResultBinary("step-result-2", "QUJD", "base64"));
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsCloseResult("Read the version", 0, 1700000001, 1700000003));
    // This first dump is what fixes the header; everything set before it is included.
    EXPECT_EQ(Golden("report_diagnostics_step1.json"), Dump());

    // The last step ends: the header changes no longer reach the report, the result does.
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsOpenResult());
    ASSERT_EQ(
        0, DAST_ReportGeneratorAppendToResultString("step-result-1", "Unrecognized script command - LABEL"));
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsCloseResult("Lamp on", 0, 1700000004, 1700000005));
    // The setters still return 0 after the first dump, so a caller cannot tell from the status
    // that the change stays out of the report.
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsSetHeaderTestStatus(1));
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsSetHeaderTestTimeEnd(1700000005));
    EXPECT_EQ(Golden("report_diagnostics_step2_compact.json"), Dump(true));
}

TEST_F(ReportGenerator, MemberOfTheSameKeyIsReplacedInPlace)
{
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsInit());
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsOpenResult());
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToResultString("step-result-1", "first"));
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToResultInt("step-result-2", 2));
    // Using the key again replaces the value but keeps its place: "second" still stands before
    // step-result-2, and the key does not appear twice.
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToResultString("step-result-1", "second"));
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsCloseResultInt("n", 7));
    EXPECT_EQ("{\"report\":{\"report-type\":\"analytics\",\"instrument-time\":0,\"data\":[{\"step-result-1\":"
              "\"second\","
              "\"step-result-2\":2,\"analytics-name\":\"n\",\"analytics-value\":7}]}}",
              Dump(true));
}

// Every text that goes into the report must be UTF-8; anything else is refused with -EAGAIN and
// leaves the report as it was.
TEST_F(ReportGenerator, TextThatIsNotUtf8IsRefused)
{
    // Each text breaks UTF-8 in its own way: a byte that cannot occur, a sequence cut short, an
    // encoded surrogate, a value above the Unicode range and an overlong form. The third literal
    // is split because the f that follows would otherwise be read as another digit of the hex
    // escape.
    const char* const bad[] = {"OK \xff", "\xc3",
                               "pr\xc3\xbc"
                               "f \xed\xa0\x80",
                               "\xf4\x90\x80\x80", "\xc0\xaf"};
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsInit());
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsOpenResult());
    // Valid text beyond ASCII is accepted and must come out with the same bytes. The split before
    // the f is needed here for the same reason as above.
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToResultString("step-result-1", "pr\xc3\xbc"
                                                                           "f"));
    for (const char* text : bad)
    {
        // The bad text is tried in turn as value, key, data and encoding, because each of these
        // ends up in the report.
        EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorAppendToResultString("step-result-2", text)) << text;
        EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorAppendToResultString(text, "v")) << text;
        EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorAppendToResultBinary("step-result-2", text, "base64")) << text;
        EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorAppendToResultBinary("step-result-2", "QUJD", text)) << text;
        EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorAppendToHeaderString("extra", text)) << text;
        EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorAppendToHeaderInt(text, 1)) << text;
        EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorSetHeaderScriptDescription(text)) << text;
        // A refused close must keep the result open; if it did not, the next close in this loop
        // would fail with a different code.
        EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorAnalyticsCloseResultString(text, "x")) << text;
        EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorAnalyticsCloseResultString("analytics-result", text)) << text;
        EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorAnalyticsCloseResultBinary("analytics-result", "QUJD", text));
    }
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsCloseResultBool("analytics-result", 1));
    // Only the first append and the final close have left a mark. None of the refused keys, header
    // items or descriptions appears.
    EXPECT_EQ("{\"report\":{\"report-type\":\"analytics\",\"instrument-time\":0,\"data\":[{\"step-result-1\":"
              "\"pr\xc3\xbc"
              "f\",\"analytics-name\":\"analytics-result\",\"analytics-value\":true}]}}",
              Dump(true));
}

TEST_F(ReportGenerator, NoReportStarted)
{
    const char* text = nullptr;
    eDastType type;
    // With no report started, setters, getters, appends, opening, closing and dumping all give the
    // same code, -ENOEXEC.
    EXPECT_EQ(-ENOEXEC, DAST_ReportGeneratorSetHeaderScriptName("x"));
    EXPECT_EQ(-ENOEXEC, DAST_ReportGeneratorGetHeaderScriptName(&text));
    EXPECT_EQ(-ENOEXEC, DAST_ReportGeneratorGetHeaderType(&type));
    EXPECT_EQ(-ENOEXEC, DAST_ReportGeneratorSetHeaderInstrumentTime(1));
    EXPECT_EQ(-ENOEXEC, DAST_ReportGeneratorDiagnosticsSetHeaderTestName("x"));
    EXPECT_EQ(-ENOEXEC, DAST_ReportGeneratorAppendToHeaderInt("x", 1));
    EXPECT_EQ(-ENOEXEC, DAST_ReportGeneratorSelfTestOpenResult());
    EXPECT_EQ(-ENOEXEC, DAST_ReportGeneratorAppendToResultString("k", "v"));
    EXPECT_EQ(-ENOEXEC, DAST_ReportGeneratorAnalyticsCloseResultBool("n", 1));
    EXPECT_EQ(-ENOEXEC, DumpStatus());
    // Preset to the other format, so the value read back shows that the call really wrote it.
    // Asking for the format works without a report.
    eDastFormat format = dastFormatScript;
    EXPECT_EQ(0, DAST_ReportGeneratorGetDastFormat(&format));
    EXPECT_EQ(dastFormatReport, format);

    ASSERT_EQ(0, DAST_ReportGeneratorSelfTestInit());
    // Clearing returns the generator to the state before any Init, so the type can no longer be
    // read.
    EXPECT_EQ(0, DAST_ReportGeneratorClear());
    EXPECT_EQ(-ENOEXEC, DAST_ReportGeneratorGetHeaderType(&type));
}

TEST_F(ReportGenerator, KindIsChecked)
{
    // Valid kinds run from 0 to NUM_DAST_TYPES - 1, so these are the first values outside on
    // either side.
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorInit(NUM_DAST_TYPES));
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorInit(-1));

    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsInit());
    ASSERT_EQ(0, DAST_ReportGeneratorSetHeaderScriptName("kept"));
    // A bad kind leaves the report started before it in place, header and all.
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorInit(7));
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorInit(-1));
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorSetHeaderType(NUM_DAST_TYPES));
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorSetHeaderType(-5));
    // Starts at a value that is no valid kind, so the check below cannot pass by chance.
    eDastType type = NUM_DAST_TYPES;
    ASSERT_EQ(0, DAST_ReportGeneratorGetHeaderType(&type));
    EXPECT_EQ(dastTypeAnalytics, type);
    const char* name = nullptr;
    ASSERT_EQ(0, DAST_ReportGeneratorGetHeaderScriptName(&name));
    EXPECT_STREQ("kept", name);

    // Functions made for another kind of report are refused with the same code as a kind out of
    // range.
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorDiagnosticsOpenResult());
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorSelfTestOpenResult());
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorDiagnosticsSetHeaderTestName("x"));
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorDiagnosticsSetHeaderTestStatus(1));
    SELFTEST_REPORT_HEADER selfTest = {};
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorSeflTestGetHeader(&selfTest));
    // A result is opened first so that the two closes below are refused for their kind, and not
    // because nothing is open.
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsOpenResult());
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorSelfTestCloseResultString("self-test-result", 1, "pass"));
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorDiagnosticsCloseResult("d", 0, 0, 0));
    // This succeeds only because the refused closes left the result open.
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsCloseResultBool("analytics-result", 1));

    // The refused calls leave no trace: the type is still analytics, the name set earlier is
    // there, and the data holds the one result.
    EXPECT_EQ("{\"report\":{\"report-type\":\"analytics\",\"script-name\":\"kept\",\"instrument-time\":0,"
              "\"data\":[{"
              "\"analytics-name\":\"analytics-result\",\"analytics-value\":true}]}}",
              Dump(true));
}

TEST_F(ReportGenerator, ResultsOpenOneAtATime)
{
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsInit());
    // Without an open result, appending and closing both give -EBADF.
    EXPECT_EQ(-EBADF, DAST_ReportGeneratorAppendToResultString("k", "v"));
    EXPECT_EQ(-EBADF, DAST_ReportGeneratorDiagnosticsCloseResult("d", 0, 0, 0));
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsOpenResult());
    // An open result blocks a second one, and also a dump, with -ECHILD. Closing it lifts both.
    EXPECT_EQ(-ECHILD, DAST_ReportGeneratorDiagnosticsOpenResult());
    EXPECT_EQ(-ECHILD, DumpStatus());
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsCloseResult("d", 0, 0, 0));
    EXPECT_EQ(0, DumpStatus());
}

// A close that fails leaves the result open and as it was: an answer added afterwards comes
// before the closing members, which appear once.
TEST_F(ReportGenerator, FailedCloseLeavesTheResultAsItWas)
{
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsInit());
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsOpenResult());
    // JSON has no way to write NaN or infinity, so such numbers are refused with the same code as
    // text that is not UTF-8.
    EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorAppendToResultDouble("step-result-1", NAN));
    EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorAnalyticsCloseResultDouble("analytics-result", INFINITY));
    // The refusal to open another result proves that the failed close has left this one open.
    EXPECT_EQ(-ECHILD, DAST_ReportGeneratorAnalyticsOpenResult());
    // The key refused with NaN above is free to be used now, as nothing was stored under it.
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToResultString("step-result-1", "late"));
    ASSERT_EQ(0, DAST_ReportGeneratorAnalyticsCloseResultString("analytics-result", "x"));
    EXPECT_EQ("{\"report\":{\"report-type\":\"analytics\",\"instrument-time\":0,\"data\":[{\"step-result-1\":"
              "\"late\","
              "\"analytics-name\":\"analytics-result\",\"analytics-value\":\"x\"}]}}",
              Dump(true));

    // Starting a new report needs no Clear first: it replaces the finished analytics report, whose
    // data does not appear below.
    ASSERT_EQ(0, DAST_ReportGeneratorSelfTestInit());
    ASSERT_EQ(0, DAST_ReportGeneratorSelfTestOpenResult());
    // This close carries a status besides the name and value. None of the three may remain after
    // the failure, or they would stand before step-result-1 in the expected text.
    EXPECT_EQ(-EAGAIN, DAST_ReportGeneratorSelfTestCloseResultDouble("self-test-result", 1, NAN));
    ASSERT_EQ(0, DAST_ReportGeneratorAppendToResultInt("step-result-1", 3));
    ASSERT_EQ(0, DAST_ReportGeneratorSelfTestCloseResultString("self-test-result", 1, "pass"));
    EXPECT_EQ(
        "{\"report\":{\"report-type\":\"selftest\",\"instrument-time\":0,\"data\":[{\"step-result-1\":3,"
        "\"selftest-name\":\"self-test-result\",\"selftest-value\":\"pass\",\"selftest-status\":true}]}}",
        Dump(true));
}

TEST_F(ReportGenerator, AtMost32ExtraHeaderItems)
{
    ASSERT_EQ(0, DAST_ReportGeneratorSelfTestInit());
    // Keys item0 to item31 are all different, so each call takes up a place and does not replace
    // an earlier item.
    for (int i = 0; i < 32; ++i)
    {
        ASSERT_EQ(0, DAST_ReportGeneratorAppendToHeaderBool(("item" + std::to_string(i)).c_str(), 1));
    }
    // The 33rd item is refused with -EINTR. The limit is shared by all value types: the 32 places
    // were filled with booleans, and neither a text nor a binary item fits any more.
    EXPECT_EQ(-EINTR, DAST_ReportGeneratorAppendToHeaderString("item32", "x"));
    EXPECT_EQ(-EINTR, DAST_ReportGeneratorAppendToHeaderBinary("item32", "AA==", "base64"));
}

TEST_F(ReportGenerator, HeaderIsCopiedInAndOut)
{
    // A writable array, so that the source can be changed after the call to show whether the
    // generator still depends on it.
    char model[] = "ZX-100";
    // Zeroing matters: members not set below must be null pointers or zeros, not leftover bytes.
    DIAGNOSTICS_REPORT_HEADER in = {};
    in.stardardHeader.type = dastTypeSelfTest; // the operation decides the kind
    in.stardardHeader.model = model;
    in.stardardHeader.time = 42;
    // Two members share one source buffer here, yet each must get a copy of its own, since both
    // are freed separately at the end.
    in.testName = model;
    in.testStatus = 1;
    in.testTimeEnd = 9;
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsInitHeader(&in));
    model[0] = 'Q'; // the generator holds its own copies

    eDastType type = NUM_DAST_TYPES;
    EXPECT_EQ(0, DAST_ReportGeneratorGetDastType(&type));
    EXPECT_EQ(dastTypeDiagnostics, type);

    // The structure must hold null or malloc'd pointers before it is filled, because the texts
    // already in it are released. An uninitialised one would have stray pointers freed.
    DIAGNOSTICS_REPORT_HEADER out = {};
    // Four bytes hold "old" and its terminator.
    out.stardardHeader.model = static_cast<char*>(malloc(4)); // freed by the copy
    strcpy(out.stardardHeader.model, "old");
    ASSERT_EQ(0, DAST_ReportGeneratorDiagnosticsGetHeader(&out));
    // Still begins with Z although the source now begins with Q.
    EXPECT_STREQ("ZX-100", out.stardardHeader.model);
    EXPECT_STREQ("ZX-100", out.testName);
    // A text that was never set comes back as null and not as an empty string.
    EXPECT_EQ(nullptr, out.stardardHeader.scriptName);
    EXPECT_EQ(dastTypeDiagnostics, out.stardardHeader.type);
    EXPECT_EQ(42, out.stardardHeader.time);
    EXPECT_EQ(1, out.testStatus);
    EXPECT_EQ(9, out.testTimeEnd);
    // The texts filled in belong to the caller, who has to free each of them.
    free(out.stardardHeader.model);
    free(out.testName);

    ANALYTICS_REPORT_HEADER analytics = {};
    // The header can be read only through the getter for the current kind, which is diagnostics
    // here.
    EXPECT_EQ(-E2BIG, DAST_ReportGeneratorAnalyticsGetHeader(&analytics));
}
