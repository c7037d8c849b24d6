/*
 * Drives a script parser through plain C functions that take no handle, so the loaded script is
 * state shared by every call in the process. A test hands over JSON text, from a fixture file or
 * built in place, then asks getters that return 0 or a negative code and put their answer in an
 * output pointer. Set-up initialises the parser and tear-down clears it, which keeps one test's
 * script out of the next. The checks also pin down what a failed call does to its output, since
 * that differs between getters.
 */
#include "DAST_ScriptParser.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

// Binary mode keeps the file's bytes and line ends as they are on every platform. A file that
// can't be opened is reported by name, but the function still returns, with empty text: a fatal
// ASSERT needs a function returning void.
std::string ReadFixture(const std::string& name)
{
    std::ifstream file(std::string(DAST_FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class ScriptParser : public ::testing::Test
{
protected:
    void SetUp() override { DAST_ScriptParserInit(); }
    void TearDown() override { DAST_ScriptParserClear(); }

    // The text is a temporary that dies with this statement, while tests go on reading strings
    // from the getters, so they rely on the parser keeping its own copy. A failed ASSERT here
    // leaves only Load, and the calling test carries on with its queries.
    void Load(const std::string& fixture)
    {
        ASSERT_EQ(0, DAST_ScriptParserLoad(ReadFixture(fixture).c_str()));
    }
};

// Builds a complete script with no steps whose models are M0 to M(count-1). A count of 2 gives the
// models M0 and M1, and a count of 0 leaves the array empty.
std::string ScriptWithModels(int count)
{
    std::string models;
    for (int i = 0; i < count; ++i)
    {
        // The comma goes before every entry but the first, since JSON allows none after the last.
        // The std::string in the middle is needed because two character pointers can't be added.
        models += (i ? "," : "") + std::string("{\"instrument-model\": \"M") + std::to_string(i) + "\"}";
    }
    return "{\"script\": {\"script-formatversion\": \"1.0\", \"script-type\": \"analytics\", "
           "\"script-version\": \"1\", \"script-name\": \"n\", \"instrument-models\": [" +
           models + "], \"data\": []}}";
}

} // namespace

TEST_F(ScriptParser, DiagnosticsScriptAnswersHeaderQueries)
{
    Load("diagnostics.dast");
    const char* text = nullptr;
    EXPECT_EQ(0, DAST_ScriptParserGetHeaderFormatVersion(&text));
    EXPECT_STREQ("1.0", text);
    EXPECT_EQ(0, DAST_ScriptParserGetHeaderScriptVersion(&text));
    EXPECT_STREQ("2.3", text);
    EXPECT_EQ(0, DAST_ScriptParserGetHeaderScriptName(&text));
    EXPECT_STREQ("lamp_check", text);

    MODELS_ARRAY models;
    EXPECT_EQ(0, DAST_ScriptParserGetHeaderModels(&models));
    ASSERT_EQ(2u, models.numStrings);
    EXPECT_STREQ("ZX-100", models.string[0]);
    EXPECT_STREQ("ZX-200", models.string[1]);

    // Type, format and step count start from values the checks don't expect, so a getter that
    // returned 0 without writing its output would still fail.
    eDastType type = NUM_DAST_TYPES;
    EXPECT_EQ(0, DAST_ScriptParserGetDastType(&type));
    EXPECT_EQ(dastTypeDiagnostics, type);
    eDastFormat format = NUM_DAST_FORMATS;
    EXPECT_EQ(0, DAST_ScriptParserGetDastFormat(&format));
    EXPECT_EQ(dastFormatScript, format);
    uint32_t steps = 0;
    EXPECT_EQ(0, DAST_ScriptParserGetNumberOfSteps(&steps));
    EXPECT_EQ(2u, steps);

    EXPECT_EQ(0, DAST_ScriptParserGetHeaderScriptDescription(&text));
    EXPECT_STREQ("Lamp check", text);
    EXPECT_EQ(0, DAST_ScriptParserGetHeaderScriptDescriptionTranslated("de", &text));
    EXPECT_STREQ("Lampenprüfung", text);
    // Language codes are matched with their case: "de" was found just above, "DE" is not.
    EXPECT_EQ(-ENXIO, DAST_ScriptParserGetHeaderScriptDescriptionTranslated("DE", &text));
}

TEST_F(ScriptParser, DiagnosticsScriptAnswersStepQueries)
{
    Load("diagnostics.dast");
    const char* text = nullptr;
    // Steps are numbered from 1, so this is the first of the two steps.
    EXPECT_EQ(0, DAST_ScriptParserGetStepDescription(1, &text));
    EXPECT_STREQ("Read the version", text);
    EXPECT_EQ(0, DAST_ScriptParserGetStepDescriptionTranslated(1, "de", &text));
    EXPECT_STREQ("Version lesen", text);

    int32_t ms = -1;
    EXPECT_EQ(0, DAST_ScriptParserGetStepTimeMin(1, &ms));
    EXPECT_EQ(100, ms);
    EXPECT_EQ(0, DAST_ScriptParserGetStepTimeMax(1, &ms));
    EXPECT_EQ(5000, ms);

    eDastScriptExecuteType exec = NUM_DAST_SCRIPT_EXECUTION_TYPES;
    EXPECT_EQ(0, DAST_ScriptParserGetStepExecutionType(1, &exec));
    EXPECT_EQ(dastScriptExectuionTypeString, exec);
    EXPECT_EQ(0, DAST_ScriptParserGetStepExecutionString(1, &text));
    // JSON can hold a quote inside a string only in escaped form, so this match shows that the
    // getter returns decoded text, with real quotes and line ends.
    EXPECT_STREQ("SEND \"VERSION GET\"\r\nDELAYMS 10\r\nSEND \"ADC GET 2\"", text);
    const char* data = nullptr;
    const char* encoding = nullptr;
    // Asking for the wrong kind of program gives -E2BIG, which sets it apart from a step with no
    // program at all, answered with -ENOENT.
    EXPECT_EQ(-E2BIG, DAST_ScriptParserGetStepExecutionBinary(1, &data, &encoding));

    const char* format = nullptr;
    // Image data comes back still encoded, together with the name of its encoding; decoding is
    // left to the caller. The same holds for binary programs below.
    EXPECT_EQ(0, DAST_ScriptParserGetStepImage(1, &format, &data, &encoding));
    EXPECT_STREQ("jpg", format);
    EXPECT_STREQ("/9j/4AAQ", data);
    EXPECT_STREQ("base64", encoding);

    // Step 2: a binary program, a plain-string description, a time written as 1000.0,
    // no maximum time and an image without data.
    EXPECT_EQ(0, DAST_ScriptParserGetStepExecutionType(2, &exec));
    EXPECT_EQ(dastScriptExecutionTypeBinary, exec);
    EXPECT_EQ(0, DAST_ScriptParserGetStepExecutionBinary(2, &data, &encoding));
    EXPECT_STREQ("U0VORCAiSUxMVU0gU0VUIDEiCg==", data);
    EXPECT_STREQ("base64", encoding);
    EXPECT_EQ(-E2BIG, DAST_ScriptParserGetStepExecutionString(2, &text));

    ms = 77;
    // The minimum time written as 1000.0 counts as missing although its value is whole: the number
    // has to be written as an integer.
    EXPECT_EQ(-ENOENT, DAST_ScriptParserGetStepTimeMin(2, &ms));
    EXPECT_EQ(-ENOENT, DAST_ScriptParserGetStepTimeMax(2, &ms));
    EXPECT_EQ(77, ms) << "a missing time leaves the output alone";
    EXPECT_EQ(-ENOENT, DAST_ScriptParserGetStepImage(2, &format, &data, &encoding));
}

TEST_F(ScriptParser, PlainStringDescriptionIsEnglish)
{
    Load("diagnostics.dast");
    const char* text = nullptr;
    EXPECT_EQ(0, DAST_ScriptParserGetStepDescription(2, &text));
    EXPECT_STREQ("Lamp on", text);
    EXPECT_EQ(0, DAST_ScriptParserGetStepDescriptionTranslated(2, "en", &text));
    EXPECT_STREQ("Lamp on", text);
    // Cleared first, so that the last check proves this failing call wrote the pointer and didn't
    // just leave the earlier answer in place.
    text = nullptr;
    EXPECT_EQ(-ENXIO, DAST_ScriptParserGetStepDescriptionTranslated(2, "de", &text));
    EXPECT_STREQ("Lamp on", text) << "the English text is still handed out";
}

TEST_F(ScriptParser, TranslationOnlyInAnotherLanguage)
{
    Load("selftest.dast");
    const char* text = "untouched";
    // With no English text to fall back on, the same -ENXIO leaves the output alone. A caller
    // therefore can't tell from the status whether the pointer was set.
    EXPECT_EQ(-ENXIO, DAST_ScriptParserGetStepDescription(1, &text));
    EXPECT_STREQ("untouched", text);
    EXPECT_EQ(0, DAST_ScriptParserGetStepDescriptionTranslated(1, "de", &text));
    EXPECT_STREQ("Selbsttest", text);
    EXPECT_EQ(0, DAST_ScriptParserGetHeaderScriptDescription(&text));
    EXPECT_STREQ("Self Test", text);
}

TEST_F(ScriptParser, EachKindLoads)
{
    struct Case
    {
        const char* fixture;
        eDastType type;
        const char* name;
        uint32_t steps;
    };
    const Case cases[] = {
        {"diagnostics.dast", dastTypeDiagnostics, "lamp_check", 2},
        {"analytics.dast", dastTypeAnalytics, "analytics", 1},
        {"selftest.dast", dastTypeSelfTest, "selftest", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fixture);
        // Each round loads over the script of the round before, with no clear in between, so a
        // load must fully replace what was there.
        Load(c.fixture);
        eDastType type = NUM_DAST_TYPES;
        EXPECT_EQ(0, DAST_ScriptParserGetDastType(&type));
        EXPECT_EQ(c.type, type);
        const char* name = nullptr;
        EXPECT_EQ(0, DAST_ScriptParserGetHeaderScriptName(&name));
        EXPECT_STREQ(c.name, name);
        uint32_t steps = 0;
        EXPECT_EQ(0, DAST_ScriptParserGetNumberOfSteps(&steps));
        EXPECT_EQ(c.steps, steps);
    }
}

TEST_F(ScriptParser, MalformedScriptsAreRefused)
{
    struct Case
    {
        const char* fixture;
        DAST_WRAPPER_STATUS status;
    };
    // Text that can't be parsed gives -1; the other cases here give -ENOENT.
    const Case cases[] = {
        {"bad_not_json.dast", -1},
        {"bad_missing_name.dast", -ENOENT},
        {"bad_type_capital.dast", -ENOENT},
        {"bad_name_not_text.dast", -ENOENT},
        {"bad_models_empty.dast", -ENOENT},
        {"bad_model_key.dast", -ENOENT},
        {"bad_models_replaced_by_a_number.dast", -ENOENT},
        {"bad_script_three_members.dast", -ENOENT},
        {"bad_data_missing.dast", -ENOENT},
        {"bad_data_not_array.dast", -ENOENT},
        {"bad_step_no_program.dast", -ENOENT},
        {"bad_step_no_description.dast", -ENOENT},
        {"bad_step_empty.dast", -ENOENT},
        {"bad_description_not_text.dast", -ENOENT},
        {"bad_binary_no_data.dast", -ENOENT},
        {"bad_binary_not_first.dast", -ENOENT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fixture);
        // A good script goes in first, so the -ESRCH answers below show that the failed load also
        // threw away the script that was there before it.
        Load("selftest.dast");
        EXPECT_EQ(c.status, DAST_ScriptParserLoad(ReadFixture(c.fixture).c_str()));
        // A failed load leaves no script behind.
        uint32_t steps = 0;
        EXPECT_EQ(-ESRCH, DAST_ScriptParserGetNumberOfSteps(&steps));
        // Starts as a valid type because this getter, unlike the step times, overwrites its output
        // on failure, with NUM_DAST_TYPES.
        eDastType type = dastTypeAnalytics;
        EXPECT_EQ(-ESRCH, DAST_ScriptParserGetDastType(&type));
        EXPECT_EQ(NUM_DAST_TYPES, type);
    }
}

TEST_F(ScriptParser, ModelListHoldsAtMost255)
{
    EXPECT_EQ(0, DAST_ScriptParserLoad(ScriptWithModels(255).c_str()));
    MODELS_ARRAY models;
    ASSERT_EQ(0, DAST_ScriptParserGetHeaderModels(&models));
    EXPECT_EQ(255u, models.numStrings);
    // Names count from 0, so the last of 255 models is M254.
    EXPECT_STREQ("M254", models.string[254]);

    // One model too many refuses the whole script instead of cutting the list short, and the
    // 255-model script loaded before is gone as well.
    EXPECT_EQ(-EAGAIN, DAST_ScriptParserLoad(ScriptWithModels(256).c_str()));
    EXPECT_EQ(-ESRCH, DAST_ScriptParserGetHeaderModels(&models));
    EXPECT_EQ(-ENOENT, DAST_ScriptParserLoad(ScriptWithModels(0).c_str()));
}

TEST_F(ScriptParser, HeaderFollowsMemberOrder)
{
    // Members before "script" are dropped with the header it restarts; later ones still count.
    Load("header_order.dast");
    const char* text = nullptr;
    EXPECT_EQ(0, DAST_ScriptParserGetHeaderScriptName(&text));
    EXPECT_STREQ("inner", text);
    EXPECT_EQ(0, DAST_ScriptParserGetHeaderScriptVersion(&text));
    EXPECT_STREQ("9.9", text);
    uint32_t steps = 7;
    EXPECT_EQ(0, DAST_ScriptParserGetNumberOfSteps(&steps));
    EXPECT_EQ(0u, steps);
    EXPECT_EQ(-ENXIO, DAST_ScriptParserGetHeaderScriptDescription(&text));

    // A member given only before "script" is dropped with the header: the header is incomplete.
    const std::string inner =
        "\"script-type\": \"analytics\", \"script-version\": \"1\", \"script-name\": \"n\", "
        "\"instrument-models\": [{\"instrument-model\": \"M\"}]";
    // The two scripts differ only in where the format version stands: before "script" it is lost,
    // inside it counts. Both keep "data" beside "script", while ScriptWithModels puts it inside;
    // either place loads.
    EXPECT_EQ(
        -ENOENT,
        DAST_ScriptParserLoad(
            ("{\"script-formatversion\": \"1.0\", \"script\": {" + inner + "}, \"data\": []}").c_str()));
    EXPECT_EQ(
        0, DAST_ScriptParserLoad(
               ("{\"script\": {\"script-formatversion\": \"1.0\", " + inner + "}, \"data\": []}").c_str()));
}

TEST_F(ScriptParser, HeaderMayStandAtTopLevel)
{
    Load("header_toplevel.dast");
    const char* text = nullptr;
    EXPECT_EQ(0, DAST_ScriptParserGetHeaderScriptName(&text));
    EXPECT_STREQ("flat", text);
    eDastType type = NUM_DAST_TYPES;
    EXPECT_EQ(0, DAST_ScriptParserGetDastType(&type));
    EXPECT_EQ(dastTypeSelfTest, type);
    // The script description is looked up in the "script" object only.
    EXPECT_EQ(-ENXIO, DAST_ScriptParserGetHeaderScriptDescription(&text));
}

TEST_F(ScriptParser, StepNumbersAreChecked)
{
    Load("diagnostics.dast");
    const char* text = nullptr;
    int32_t ms = 0;
    eDastScriptExecuteType exec;
    const char* a = nullptr;
    const char* b = nullptr;
    const char* c = nullptr;

    // The fixture has two steps, so 3 is the first number past the end. That gives -EINTR, unlike
    // step 0 below.
    EXPECT_EQ(-EINTR, DAST_ScriptParserGetStepDescription(3, &text));
    EXPECT_EQ(-EINTR, DAST_ScriptParserGetStepTimeMin(3, &ms));
    EXPECT_EQ(-EINTR, DAST_ScriptParserGetStepExecutionType(3, &exec));
    EXPECT_EQ(-EINTR, DAST_ScriptParserGetStepImage(3, &a, &b, &c));

    // Step 0 is no step: answered as a step without the member.
    EXPECT_EQ(-ENXIO, DAST_ScriptParserGetStepDescription(0, &text));
    EXPECT_EQ(-ENOENT, DAST_ScriptParserGetStepTimeMin(0, &ms));
    EXPECT_EQ(-ENOENT, DAST_ScriptParserGetStepExecutionType(0, &exec));
    EXPECT_EQ(-ENOENT, DAST_ScriptParserGetStepExecutionString(0, &text));
    EXPECT_EQ(-ENOENT, DAST_ScriptParserGetStepExecutionBinary(0, &a, &b));
    EXPECT_EQ(-ENOENT, DAST_ScriptParserGetStepImage(0, &a, &b, &c));
}

TEST_F(ScriptParser, QueriesWithoutScript)
{
    const char* text = nullptr;
    MODELS_ARRAY models;
    uint32_t count = 0;
    int32_t ms = 0;
    eDastFormat format;
    // Set-up has only initialised the parser, so nothing is loaded yet and each query must say so,
    // with or without a step number.
    EXPECT_EQ(-ESRCH, DAST_ScriptParserGetHeaderFormatVersion(&text));
    EXPECT_EQ(-ESRCH, DAST_ScriptParserGetHeaderScriptName(&text));
    EXPECT_EQ(-ESRCH, DAST_ScriptParserGetHeaderModels(&models));
    EXPECT_EQ(-ESRCH, DAST_ScriptParserGetDastFormat(&format));
    EXPECT_EQ(-ESRCH, DAST_ScriptParserGetNumberOfSteps(&count));
    EXPECT_EQ(-ESRCH, DAST_ScriptParserGetHeaderScriptDescription(&text));
    EXPECT_EQ(-ESRCH, DAST_ScriptParserGetStepDescription(1, &text));
    EXPECT_EQ(-ESRCH, DAST_ScriptParserGetStepTimeMax(1, &ms));

    Load("selftest.dast");
    // An explicit clear brings back the state before any load. Tear-down then clears once more
    // with nothing loaded.
    EXPECT_EQ(0, DAST_ScriptParserClear());
    EXPECT_EQ(-ESRCH, DAST_ScriptParserGetNumberOfSteps(&count));
}

TEST_F(ScriptParser, TimesOutsideThirtyTwoBitsAreNotTruncated)
{
    const std::string script =
        "{\"script\": {\"script-formatversion\": \"1.0\", \"script-type\": \"analytics\", "
        "\"script-version\": \"1\", \"script-name\": \"n\", \"instrument-models\": [{\"instrument-model\": "
        "\"M\"}], "
        "\"data\": [{\"step-description\": \"d\", \"step-execute\": \"VERSION\", "
        "\"step-time-min\": 4294967396, \"step-time-max\": -2147483648}]}}";
    // The load succeeds despite the oversized time: the range is checked when the time is asked
    // for.
    ASSERT_EQ(0, DAST_ScriptParserLoad(script.c_str()));
    int32_t ms = 5;
    // 4294967396 is 2^32 + 100, so cutting it to 32 bits would give a believable 100. It is
    // answered as missing instead, and ms keeps its 5.
    EXPECT_EQ(-ENOENT, DAST_ScriptParserGetStepTimeMin(1, &ms));
    EXPECT_EQ(5, ms);
    EXPECT_EQ(0, DAST_ScriptParserGetStepTimeMax(1, &ms));
    // The lowest 32-bit value is still in range, and a negative time is passed on as it stands.
    EXPECT_EQ(INT32_MIN, ms);
}
