/*
 * Parses one JSON script with jansson and answers queries about it straight from the parsed tree,
 * which stays in file-wide state between calls. A load first drops the former script, then walks
 * the header, then checks the steps, and clears everything again if one of these fails, so the
 * getters meet either an accepted script or none. Without a script they answer -ESRCH. Step
 * queries go through one lookup that turns the 1-based number into an array element. Texts are
 * pointers into the tree, so they end with the next load, clear or init.
 */
#include "DAST_ScriptParser.h"

#include <errno.h>
#include <jansson.h>
#include <string.h>

namespace
{

// One bit for each required header piece; HEADER_COMPLETE is their sum, 0x01 + 0x02 + 0x04 + 0x08
// + 0x10 = 0x1F, and must grow with any new bit. The script description has no bit, so a script
// without one still loads.
enum
{
    HEADER_FORMAT_VERSION = 0x01,
    HEADER_TYPE = 0x02,
    HEADER_SCRIPT_VERSION = 0x04,
    HEADER_SCRIPT_NAME = 0x08,
    HEADER_MODELS = 0x10,
    HEADER_COMPLETE = 0x1F
};

// Counts the direct members of a "script" object, whatever their keys are.
const size_t MIN_SCRIPT_MEMBERS = 4;
// 255, one below the array size, so the last slot keeps the NULL that the memset put there.
const uint32_t MAX_MODELS = DAST_STRING_ARRAY_SIZE - 1;

// One script at a time; the document owns every text handed out.
json_t* g_pDocument = NULL;
// This and g_pData are borrowed pointers into g_pDocument. They are not released on their own and
// must be reset whenever the document is.
json_t* g_pScript = NULL;
json_t* g_pData = NULL;
const char* g_pFormatVersion = NULL;
const char* g_pScriptVersion = NULL;
const char* g_pScriptName = NULL;
// NUM_DAST_TYPES stands for "no type read yet".
eDastType g_DastType = NUM_DAST_TYPES;
MODELS_ARRAY g_Models;
uint32_t g_HeaderMask = 0;

// The position of a word is its eDastType value, because ReadHeader casts the index; keep the
// order in step with the enum.
const char* const DastTypeWords[NUM_DAST_TYPES] = {"diagnostics", "analytics", "selftest"};

// Forgets the header pieces but leaves the three JSON pointers alone, since ReadHeader calls this
// in the middle of walking the document.
void ResetHeader()
{
    g_pFormatVersion = NULL;
    g_pScriptVersion = NULL;
    g_pScriptName = NULL;
    g_DastType = NUM_DAST_TYPES;
    memset(&g_Models, 0, sizeof(g_Models));
    g_HeaderMask = 0;
}

void ClearState()
{
    if (g_pDocument != NULL)
    {
        // Releases the whole tree, so each text handed out from it becomes invalid here.
        json_decref(g_pDocument);
    }
    g_pDocument = NULL;
    g_pScript = NULL;
    g_pData = NULL;
    ResetHeader();
}

// The key of an object's first member as written, or NULL.
const char* FirstKey(json_t* object, json_t** value)
{
    // Also false for a NULL object, so callers can pass the result of a failed lookup straight in.
    if (!json_is_object(object))
    {
        return NULL;
    }
    void* iter = json_object_iter(object);
    if (iter == NULL)
    {
        return NULL;
    }
    // The value is borrowed from the object; on the NULL returns above it is left as the caller
    // set it.
    if (value != NULL)
    {
        *value = json_object_iter_value(iter);
    }
    return json_object_iter_key(iter);
}

// {"binary": {"encoding": "...", "data": "..."}}
bool ReadBinaryObject(json_t* value, const char** data, const char** encoding)
{
    // Looks at the first member only, which must be "binary". The outputs are written after both
    // texts have been checked, and with NULL outputs the call is a pure test of the shape, as
    // ValidateStep uses it.
    json_t* inner = NULL;
    const char* key = FirstKey(value, &inner);
    if (key == NULL || strcmp(key, "binary") != 0 || !json_is_object(inner))
    {
        return false;
    }
    json_t* jData = json_object_get(inner, "data");
    json_t* jEncoding = json_object_get(inner, "encoding");
    // A missing member comes back as NULL, which is no string either, so this one test covers
    // absent and wrongly typed members.
    if (!json_is_string(jData) || !json_is_string(jEncoding))
    {
        return false;
    }
    if (data != NULL)
    {
        *data = json_string_value(jData);
    }
    if (encoding != NULL)
    {
        *encoding = json_string_value(jEncoding);
    }
    return true;
}

DAST_WRAPPER_STATUS ReadModels(json_t* models)
{
    // A later list replaces one read before it (an enclosing header's), so
    // the header counts as having models only when this one has some.
    memset(&g_Models, 0, sizeof(g_Models));
    // The bit may still be set from an earlier list; without this an empty later list would pass
    // as complete.
    g_HeaderMask &= ~static_cast<uint32_t>(HEADER_MODELS);
    if (!json_is_array(models))
    {
        return -ENOENT;
    }
    size_t index;
    json_t* element;
    json_array_foreach(models, index, element)
    {
        json_t* value = NULL;
        const char* key = FirstKey(element, &value);
        if (key == NULL || strcmp(key, "instrument-model") != 0 || !json_is_string(value))
        {
            return -ENOENT;
        }
        // The 256th model is refused with -EAGAIN rather than cut off, which makes the whole load
        // fail.
        if (g_Models.numStrings >= MAX_MODELS)
        {
            return -EAGAIN;
        }
        g_Models.string[g_Models.numStrings++] = json_string_value(value);
    }
    // An empty list returns 0 but leaves the bit clear, so ReadHeader ends in -ENOENT for it.
    if (g_Models.numStrings > 0)
    {
        g_HeaderMask |= HEADER_MODELS;
    }
    return 0;
}

// Stores a borrowed pointer and sets the bit for this piece only when the value is a string.
DAST_WRAPPER_STATUS ReadText(json_t* value, const char** text, uint32_t piece)
{
    if (!json_is_string(value))
    {
        return -ENOENT;
    }
    *text = json_string_value(value);
    g_HeaderMask |= piece;
    return 0;
}

// Walks the members in one pass and calls itself for a nested "script". Both levels share the same
// globals, so an outer object that holds nothing but "script" passes its own completeness test
// with the pieces the inner call collected. Unknown keys are skipped.
DAST_WRAPPER_STATUS ReadHeader(json_t* object)
{
    const char* key;
    json_t* value;
    json_object_foreach(object, key, value)
    {
        DAST_WRAPPER_STATUS status = 0;
        if (strcmp(key, "script") == 0)
        {
            // The size of anything but an object is 0, so a "script" that is a text or a list
            // fails here too.
            if (json_object_size(value) < MIN_SCRIPT_MEMBERS)
            {
                return -ENOENT;
            }
            // Pieces read from the enclosing object before this member must not count for the
            // script: an outer "script-name" seen first is forgotten.
            ResetHeader();
            g_pScript = value;
            status = ReadHeader(value);
        }
        else if (strcmp(key, "script-formatversion") == 0)
        {
            status = ReadText(value, &g_pFormatVersion, HEADER_FORMAT_VERSION);
        }
        else if (strcmp(key, "script-version") == 0)
        {
            status = ReadText(value, &g_pScriptVersion, HEADER_SCRIPT_VERSION);
        }
        else if (strcmp(key, "script-name") == 0)
        {
            status = ReadText(value, &g_pScriptName, HEADER_SCRIPT_NAME);
        }
        else if (strcmp(key, "script-type") == 0)
        {
            if (!json_is_string(value))
            {
                return -ENOENT;
            }
            // Any other word leaves the header incomplete.
            for (int type = 0; type < NUM_DAST_TYPES; ++type)
            {
                if (strcmp(json_string_value(value), DastTypeWords[type]) == 0)
                {
                    g_DastType = static_cast<eDastType>(type);
                    g_HeaderMask |= HEADER_TYPE;
                }
            }
        }
        else if (strcmp(key, "instrument-models") == 0)
        {
            status = ReadModels(value);
        }
        else if (strcmp(key, "data") == 0)
        {
            if (!json_is_array(value))
            {
                return -ENOENT;
            }
            // "data" has no header bit; the load tests for its absence and checks the steps
            // afterwards.
            g_pData = value;
        }
        if (status != 0)
        {
            return status;
        }
    }
    // All five bits are needed; a script lacking just its name ends at 0x17 and is refused.
    return (g_HeaderMask == HEADER_COMPLETE) ? 0 : -ENOENT;
}

// Tests the first member of each element. The language code itself is not checked, and an empty
// array passes; a later description lookup then answers -ENXIO.
bool IsTranslatedTextArray(json_t* value)
{
    size_t index;
    json_t* element;
    json_array_foreach(value, index, element)
    {
        json_t* text = NULL;
        if (FirstKey(element, &text) == NULL || !json_is_string(text))
        {
            return false;
        }
    }
    return true;
}

// Checks the two members a step must have. Times and images are not looked at here, so their
// getters do their own type checks.
DAST_WRAPPER_STATUS ValidateStep(json_t* step)
{
    // Gives 0 for a step that is not an object, as well as for an empty one.
    if (json_object_size(step) < 1)
    {
        return -ENOENT;
    }
    json_t* description = json_object_get(step, "step-description");
    json_t* execute = json_object_get(step, "step-execute");
    if (description == NULL || execute == NULL)
    {
        return -ENOENT;
    }
    if (!json_is_string(description) && !(json_is_array(description) && IsTranslatedTextArray(description)))
    {
        return -ENOENT;
    }
    if (!json_is_string(execute) && !ReadBinaryObject(execute, NULL, NULL))
    {
        return -ENOENT;
    }
    return 0;
}

// Step 0 finds no step: the caller answers as for a missing member.
DAST_WRAPPER_STATUS FindStep(uint32_t stepNum, json_t** step)
{
    if (g_pDocument == NULL)
    {
        return -ESRCH;
    }
    // With three steps, number 3 reads index 2 and number 4 answers -EINTR. Number 0 succeeds with
    // a NULL step, on which each member lookup yields NULL, so descriptions answer -ENXIO and the
    // other step getters -ENOENT.
    if (stepNum > json_array_size(g_pData))
    {
        return -EINTR;
    }
    *step = (stepNum == 0) ? NULL : json_array_get(g_pData, stepNum - 1);
    return 0;
}

DAST_WRAPPER_STATUS LookupTranslated(json_t* holder, const char* key, const char* language, const char** text)
{
    json_t* value = json_object_get(holder, key);
    if (value == NULL)
    {
        return -ENXIO;
    }
    // Used for arrays only. With "de", the list [{"en": "Stop"}, {"de": "Halt"}] skips its first
    // element and yields "Halt"; there is no fallback to English when the code is absent.
    const char* code = (language != NULL) ? language : "en";
    if (json_is_array(value))
    {
        size_t index;
        json_t* element;
        json_array_foreach(value, index, element)
        {
            json_t* translation = NULL;
            const char* elementKey = FirstKey(element, &translation);
            if (elementKey == NULL || strcmp(elementKey, code) != 0)
            {
                continue;
            }
            if (!json_is_string(translation))
            {
                return -ENOENT;
            }
            *text = json_string_value(translation);
            return 0;
        }
        return -ENXIO;
    }
    if (json_is_string(value))
    {
        // A plain string is English; it is handed out even when another language was asked for.
        *text = json_string_value(value);
        // This is the one -ENXIO return that has written the text; the others leave it untouched.
        return (language == NULL || strcmp(language, "en") == 0) ? 0 : -ENXIO;
    }
    return -ENOENT;
}

DAST_WRAPPER_STATUS GetHeaderText(const char* value, const char** text)
{
    if (text == NULL)
    {
        return -EINVAL;
    }
    if (g_pDocument == NULL)
    {
        return -ESRCH;
    }
    *text = value;
    return 0;
}

DAST_WRAPPER_STATUS GetStepTime(uint32_t stepNum, const char* key, int32_t* ms)
{
    if (ms == NULL)
    {
        return -EINVAL;
    }
    json_t* step = NULL;
    DAST_WRAPPER_STATUS status = FindStep(stepNum, &step);
    if (status != 0)
    {
        return status;
    }
    json_t* value = json_object_get(step, key);
    // jansson keeps integers and reals apart, so 5.0 is refused just like a text or a missing
    // member.
    if (!json_is_integer(value))
    {
        return -ENOENT;
    }
    // A value the 32-bit time cannot hold is not taken in truncated.
    json_int_t time = json_integer_value(value);
    // 2147483647 passes and 2147483648 is refused. Negative times within the range are accepted.
    if (time < INT32_MIN || time > INT32_MAX)
    {
        return -ENOENT;
    }
    *ms = static_cast<int32_t>(time);
    return 0;
}

} // namespace

DAST_WRAPPER_STATUS DAST_ScriptParserInit(void)
{
    ClearState();
    return 0;
}

DAST_WRAPPER_STATUS DAST_ScriptParserClear(void)
{
    ClearState();
    return 0;
}

DAST_WRAPPER_STATUS DAST_ScriptParserLoad(const char* dastData)
{
    // Runs before any check, so a failed load also loses the former script. The input must not be
    // a text handed out by this parser, since it would be freed before it is parsed.
    ClearState();
    if (dastData == NULL)
    {
        return -1;
    }
    json_error_t error;
    // With no flags set, jansson accepts only an object or an array at the top. An array gets past
    // this point but has no members to walk, so the header answers -ENOENT.
    g_pDocument = json_loads(dastData, 0, &error);
    if (g_pDocument == NULL)
    {
        return -1;
    }

    DAST_WRAPPER_STATUS status = ReadHeader(g_pDocument);
    if (status == 0 && g_pData == NULL)
    {
        status = -ENOENT;
    }
    size_t index;
    json_t* step;
    // Safe to reach with g_pData NULL, whose size is 0. The first failing step ends the loop and
    // its status is returned.
    json_array_foreach(g_pData, index, step)
    {
        if (status != 0)
        {
            break;
        }
        status = ValidateStep(step);
    }
    if (status != 0)
    {
        // Drops the half-read state, so the getters answer -ESRCH after a failed load.
        ClearState();
    }
    return status;
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetHeaderFormatVersion(const char** text)
{
    return GetHeaderText(g_pFormatVersion, text);
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetHeaderScriptVersion(const char** text)
{
    return GetHeaderText(g_pScriptVersion, text);
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetHeaderScriptName(const char** text)
{
    return GetHeaderText(g_pScriptName, text);
}

// Copies the array of pointers, not the texts; those still belong to the loaded document.
DAST_WRAPPER_STATUS DAST_ScriptParserGetHeaderModels(MODELS_ARRAY* models)
{
    if (models == NULL)
    {
        return -EINVAL;
    }
    if (g_pDocument == NULL)
    {
        return -ESRCH;
    }
    *models = g_Models;
    return 0;
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetDastType(eDastType* type)
{
    if (type == NULL)
    {
        return -EINVAL;
    }
    *type = g_DastType;
    // The type is written even without a script; it is then NUM_DAST_TYPES, next to the -ESRCH.
    return (g_pDocument == NULL) ? -ESRCH : 0;
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetDastFormat(eDastFormat* format)
{
    if (format == NULL)
    {
        return -EINVAL;
    }
    if (g_pDocument == NULL)
    {
        return -ESRCH;
    }
    *format = dastFormatScript;
    return 0;
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetNumberOfSteps(uint32_t* count)
{
    if (count == NULL)
    {
        return -EINVAL;
    }
    if (g_pDocument == NULL)
    {
        return -ESRCH;
    }
    *count = static_cast<uint32_t>(json_array_size(g_pData));
    return 0;
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetHeaderScriptDescriptionTranslated(const char* language,
                                                                          const char** text)
{
    if (text == NULL)
    {
        return -EINVAL;
    }
    if (g_pDocument == NULL)
    {
        return -ESRCH;
    }
    // Searches the nested "script" object, not the top level. If the document had no such member,
    // g_pScript is NULL and the answer is -ENXIO.
    return LookupTranslated(g_pScript, "script-description", language, text);
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetHeaderScriptDescription(const char** text)
{
    return DAST_ScriptParserGetHeaderScriptDescriptionTranslated(NULL, text);
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetStepDescriptionTranslated(uint32_t stepNum, const char* language,
                                                                  const char** text)
{
    if (text == NULL)
    {
        return -EINVAL;
    }
    json_t* step = NULL;
    DAST_WRAPPER_STATUS status = FindStep(stepNum, &step);
    if (status != 0)
    {
        return status;
    }
    return LookupTranslated(step, "step-description", language, text);
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetStepDescription(uint32_t stepNum, const char** text)
{
    return DAST_ScriptParserGetStepDescriptionTranslated(stepNum, NULL, text);
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetStepTimeMin(uint32_t stepNum, int32_t* ms)
{
    return GetStepTime(stepNum, "step-time-min", ms);
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetStepTimeMax(uint32_t stepNum, int32_t* ms)
{
    return GetStepTime(stepNum, "step-time-max", ms);
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetStepExecutionType(uint32_t stepNum, eDastScriptExecuteType* type)
{
    if (type == NULL)
    {
        return -EINVAL;
    }
    json_t* step = NULL;
    DAST_WRAPPER_STATUS status = FindStep(stepNum, &step);
    if (status != 0)
    {
        return status;
    }
    json_t* execute = json_object_get(step, "step-execute");
    if (json_is_string(execute))
    {
        *type = dastScriptExectuionTypeString;
        return 0;
    }
    if (ReadBinaryObject(execute, NULL, NULL))
    {
        *type = dastScriptExecutionTypeBinary;
        return 0;
    }
    // ValidateStep let only the two forms above through, so this is reached for step number 0.
    return -ENOENT;
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetStepExecutionString(uint32_t stepNum, const char** text)
{
    if (text == NULL)
    {
        return -EINVAL;
    }
    json_t* step = NULL;
    DAST_WRAPPER_STATUS status = FindStep(stepNum, &step);
    if (status != 0)
    {
        return status;
    }
    json_t* execute = json_object_get(step, "step-execute");
    if (json_is_string(execute))
    {
        *text = json_string_value(execute);
        return 0;
    }
    // -E2BIG tells the caller that the step exists in the other form; the binary getter answers
    // the same for a text step.
    return ReadBinaryObject(execute, NULL, NULL) ? -E2BIG : -ENOENT;
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetStepExecutionBinary(uint32_t stepNum, const char** data,
                                                            const char** encoding)
{
    if (data == NULL || encoding == NULL)
    {
        return -EINVAL;
    }
    json_t* step = NULL;
    DAST_WRAPPER_STATUS status = FindStep(stepNum, &step);
    if (status != 0)
    {
        return status;
    }
    json_t* execute = json_object_get(step, "step-execute");
    if (json_is_string(execute))
    {
        return -E2BIG;
    }
    return ReadBinaryObject(execute, data, encoding) ? 0 : -ENOENT;
}

DAST_WRAPPER_STATUS DAST_ScriptParserGetStepImage(uint32_t stepNum, const char** format, const char** data,
                                                  const char** encoding)
{
    if (format == NULL || data == NULL || encoding == NULL)
    {
        return -EINVAL;
    }
    json_t* step = NULL;
    DAST_WRAPPER_STATUS status = FindStep(stepNum, &step);
    if (status != 0)
    {
        return status;
    }
    json_t* image = NULL;
    // Any name is accepted for the first member; its value must hold "format" and a "data" member
    // in the binary form.
    if (FirstKey(json_object_get(step, "step-image"), &image) == NULL)
    {
        return -ENOENT;
    }
    json_t* jFormat = json_object_get(image, "format");
    const char* imageData = NULL;
    const char* imageEncoding = NULL;
    // The three outputs are written after this test, so a failure leaves all of them as they were.
    if (!json_is_string(jFormat) ||
        !ReadBinaryObject(json_object_get(image, "data"), &imageData, &imageEncoding))
    {
        return -ENOENT;
    }
    *format = json_string_value(jFormat);
    *data = imageData;
    *encoding = imageEncoding;
    return 0;
}
