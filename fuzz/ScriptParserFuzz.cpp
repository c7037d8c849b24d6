// The script parser on arbitrary text. A refused text leaves no script loaded;
// a loaded one answers every query with one of its statuses, and every text it
// hands out is a readable NUL-terminated string. Loading the same text again
// gives the same answer.

#include "FuzzCheck.h"
#include "lib/dast.wrapper/src/DAST_ScriptParser.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
// The nullptr entry puts the query without a language through the same checks as the queries that
// name one.
const char* const LANGUAGES[] = {nullptr, "en", "de", "zh_Hant", ""};

void Touch(const char* text)
{
    FUZZ_CHECK(text != nullptr);
    // strlen reads each byte up to the NUL, so a memory checker stops here on a text that is freed
    // or not terminated. The volatile result keeps the compiler from dropping the read.
    volatile size_t n = std::strlen(text);
    (void)n;
}

bool OneOf(DAST_WRAPPER_STATUS s, std::initializer_list<DAST_WRAPPER_STATUS> allowed)
{
    for (DAST_WRAPPER_STATUS a : allowed)
        if (s == a)
            return true;
    return false;
}

// Holds after a refused load and after a clear alike: the queries here must answer -ESRCH.
void CheckEmpty()
{
    const char* text = nullptr;
    uint32_t count = 0;
    // Starts as a real type, so the check below shows that the failing query itself sets
    // NUM_DAST_TYPES.
    eDastType type = dastTypeDiagnostics;
    FUZZ_CHECK(DAST_ScriptParserGetHeaderScriptName(&text) == -ESRCH);
    FUZZ_CHECK(DAST_ScriptParserGetNumberOfSteps(&count) == -ESRCH);
    FUZZ_CHECK(DAST_ScriptParserGetDastType(&type) == -ESRCH && type == NUM_DAST_TYPES);
    FUZZ_CHECK(DAST_ScriptParserGetStepDescription(1, &text) == -ESRCH);
    FUZZ_CHECK(DAST_ScriptParserGetHeaderScriptDescription(&text) == -ESRCH);
}

// Steps count from 1. Step 0 goes through the same queries, but must get -ENXIO for its
// description and -ENOENT for its program.
void CheckStep(uint32_t step)
{
    for (const char* language : LANGUAGES)
    {
        const char* text = nullptr;
        const DAST_WRAPPER_STATUS s = DAST_ScriptParserGetStepDescriptionTranslated(step, language, &text);
        // A loaded step's description is a text or an array of texts.
        FUZZ_CHECK(OneOf(s, {0, -ENXIO}));
        // Goes by the pointer, not the status: a text handed out together with -ENXIO must be
        // readable too.
        if (text != nullptr)
            Touch(text);
        FUZZ_CHECK(step != 0 || (s == -ENXIO && text == nullptr));
    }
    // A marker value: when the step has no minimum time, the query must leave it untouched.
    int32_t ms = 12345;
    DAST_WRAPPER_STATUS s = DAST_ScriptParserGetStepTimeMin(step, &ms);
    FUZZ_CHECK(s == 0 || (s == -ENOENT && ms == 12345));
    s = DAST_ScriptParserGetStepTimeMax(step, &ms);
    FUZZ_CHECK(OneOf(s, {0, -ENOENT}));

    // Starts out of range, so a query that leaves it unset ends in the last branch below and fails
    // there for any step but 0.
    eDastScriptExecuteType type = NUM_DAST_SCRIPT_EXECUTION_TYPES;
    s = DAST_ScriptParserGetStepExecutionType(step, &type);
    const char* program = nullptr;
    const char* data = nullptr;
    const char* encoding = nullptr;
    // Both forms are asked for whatever the type says, since the form the step does not have must
    // be refused with -E2BIG.
    const DAST_WRAPPER_STATUS asString = DAST_ScriptParserGetStepExecutionString(step, &program);
    const DAST_WRAPPER_STATUS asBinary = DAST_ScriptParserGetStepExecutionBinary(step, &data, &encoding);
    if (step == 0)
    {
        FUZZ_CHECK(s == -ENOENT && asString == -ENOENT && asBinary == -ENOENT);
    }
    else if (type == dastScriptExectuionTypeString)
    {
        // A loaded step has its program in one of the two forms.
        FUZZ_CHECK(s == 0 && asString == 0 && asBinary == -E2BIG);
        Touch(program);
    }
    else
    {
        FUZZ_CHECK(s == 0 && type == dastScriptExecutionTypeBinary && asString == -E2BIG && asBinary == 0);
        Touch(data);
        Touch(encoding);
    }

    const char* format = nullptr;
    s = DAST_ScriptParserGetStepImage(step, &format, &data, &encoding);
    FUZZ_CHECK(OneOf(s, {0, -ENOENT}));
    // After -ENOENT, data and encoding may still hold the program's pointers from above, so they
    // are read only on success.
    if (s == 0)
    {
        Touch(format);
        Touch(data);
        Touch(encoding);
    }
}

void CheckLoaded()
{
    const char* text = nullptr;
    FUZZ_CHECK(DAST_ScriptParserGetHeaderFormatVersion(&text) == 0);
    Touch(text);
    FUZZ_CHECK(DAST_ScriptParserGetHeaderScriptVersion(&text) == 0);
    Touch(text);
    FUZZ_CHECK(DAST_ScriptParserGetHeaderScriptName(&text) == 0);
    Touch(text);
    eDastType type = NUM_DAST_TYPES;
    FUZZ_CHECK(DAST_ScriptParserGetDastType(&type) == 0 && type < NUM_DAST_TYPES);
    eDastFormat format = NUM_DAST_FORMATS;
    FUZZ_CHECK(DAST_ScriptParserGetDastFormat(&format) == 0 && format == dastFormatScript);
    MODELS_ARRAY models;
    FUZZ_CHECK(DAST_ScriptParserGetHeaderModels(&models) == 0);
    FUZZ_CHECK(models.numStrings >= 1 && models.numStrings <= 255);
    for (uint32_t i = 0; i < models.numStrings; ++i)
        Touch(models.string[i]);
    for (const char* language : LANGUAGES)
    {
        text = nullptr;
        const DAST_WRAPPER_STATUS s = DAST_ScriptParserGetHeaderScriptDescriptionTranslated(language, &text);
        // Unlike a step's description, the header's may also answer -ENOENT.
        FUZZ_CHECK(OneOf(s, {0, -ENXIO, -ENOENT}));
        if (text != nullptr)
            Touch(text);
    }
    uint32_t steps = 0;
    FUZZ_CHECK(DAST_ScriptParserGetNumberOfSteps(&steps) == 0);
    // Queries on every step, step 0 and the one after the last.
    const uint32_t checked = steps < 64 ? steps : 64;
    // With 3 steps this visits 0 to 3. With 100 it stops at 64, which bounds the work for one
    // input, while the queries past the end below still use the real count and ask for 101.
    for (uint32_t step = 0; step <= checked; ++step)
        CheckStep(step);
    FUZZ_CHECK(DAST_ScriptParserGetStepDescription(steps + 1, &text) == -EINTR);
    int32_t ms = 0;
    FUZZ_CHECK(DAST_ScriptParserGetStepTimeMin(steps + 1, &ms) == -EINTR);
    // One pointer can take all three results because nothing reads them after a refusal.
    FUZZ_CHECK(DAST_ScriptParserGetStepImage(steps + 1, &text, &text, &text) == -EINTR);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The copy adds the NUL that the parser needs, as it is given no length. Input with a zero
    // byte inside is therefore parsed only up to that byte.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const DAST_WRAPPER_STATUS status = DAST_ScriptParserLoad(text.c_str());
    FUZZ_CHECK(OneOf(status, {0, -1, -ENOENT, -EAGAIN}));
    if (status == 0)
        CheckLoaded();
    else
        CheckEmpty();
    // Loaded again without a clear between, so a script left by the first load must not change the
    // answer.
    FUZZ_CHECK(DAST_ScriptParserLoad(text.c_str()) == status);
    // Also runs after a refused load, so clearing with nothing loaded must work. The parser keeps
    // its script between calls, and this stops one input from reaching into the next.
    DAST_ScriptParserClear();
    CheckEmpty();
    return 0;
}
