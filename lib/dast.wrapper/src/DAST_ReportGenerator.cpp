/*
 * Builds one JSON report at a time in global state and hands it out as text. An Init call clears
 * everything and fixes the kind; after that header values may be set, and results are opened,
 * filled and closed one after another, each closed one landing in the data array. The first
 * request for the full report assembles the header around that array; later requests print the
 * same document again. The public functions mostly wrap a few shared helpers that check the state
 * and the kind before they change anything. Values handed to those helpers are jansson references
 * whose ownership moves with the call, and failures come back as negative errno values.
 */
#include "DAST_ReportGenerator.h"

#include <errno.h>
#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// One more item than this is refused with -EINTR, and the items already held stay.
const uint32_t MAX_EXTRA_HEADER_ITEMS = 32;

// Indexed with the kind itself, so the words must keep the order of eDastType.
const char* const ReportTypeWords[NUM_DAST_TYPES] = {"diagnostics", "analytics", "selftest"};

// One report at a time. The header's type is the report's kind.
DIAGNOSTICS_REPORT_HEADER g_Header = {
    {NULL, NUM_DAST_TYPES, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0}, NULL, 0, 0, 0};
// Being non-NULL is what "a report has been started" means; CheckStarted and CheckKind test
// nothing else for it.
json_t* g_pDocument = NULL;
// The closed results. The generator keeps its own reference, and the finished report holds a
// second one to the same array.
json_t* g_pData = NULL;
// The result being filled, or NULL when none is open. It joins g_pData only when it is closed.
json_t* g_pResult = NULL;
// Set when Complete starts to build; from then on Dump prints the document without building it
// again, until DAST_ReportGeneratorClear.
bool g_Completed = false;
// Each entry is an object with a single member, kept in the order of the calls; entries from
// g_NumExtraItems on are unused.
json_t* g_pExtraItems[MAX_EXTRA_HEADER_ITEMS];
uint32_t g_NumExtraItems = 0;

eDastType Kind()
{
    return g_Header.stardardHeader.type;
}

// Kinds arrive as integers and are checked before they become an eDastType.
bool KindInRange(int type)
{
    return type >= 0 && type < NUM_DAST_TYPES;
}

// The copy belongs to the caller. NULL comes back both for a NULL text and when memory runs out.
char* CopyText(const char* text)
{
    if (text == NULL)
    {
        return NULL;
    }
    size_t length = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(length));
    if (copy != NULL)
    {
        memcpy(copy, text, length);
    }
    return copy;
}

void SetText(char** field, const char* text)
{
    // Copied before the old copy goes: the text may be that copy.
    char* copy = CopyText(text);
    // The old value is freed, so *field must be NULL or memory from malloc. An uninitialised
    // pointer in a caller's struct would break here.
    free(*field);
    *field = copy;
}

// Length of the well-formed UTF-8 sequence at s, or 0 when it is not one.
size_t Utf8SequenceLength(const unsigned char* s)
{
    unsigned int lead = s[0];
    if (lead < 0x80)
    {
        return 1;
    }
    size_t length;
    uint32_t codePoint;
    // C0 and C1 are left out because they could only start overlong forms of characters below
    // 0x80. Example: C3 A9 gives 0x03 from the lead and 0x29 from the second byte, together 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        codePoint = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        codePoint = lead & 0x0F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        // F4 is the highest lead byte that can still give a code point up to 0x10FFFF.
        length = 4;
        codePoint = lead & 0x07;
    }
    else
    {
        return 0;
    }
    // The terminating NUL is no continuation byte, so this stops inside the text.
    for (size_t i = 1; i < length; ++i)
    {
        if ((s[i] & 0xC0) != 0x80)
        {
            return 0;
        }
        codePoint = (codePoint << 6) | (s[i] & 0x3F);
    }
    // Refuses values that fit in two bytes, such as E0 80 80, which decodes to 0, and the
    // surrogate range. Two-byte forms need no such test, since a lead of C2 already starts at
    // 0x80.
    if (length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF)))
    {
        return 0;
    }
    // F0 80 80 80 would be overlong, and F4 90 80 80 gives 0x110000, just past the end of Unicode.
    if (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF))
    {
        return 0;
    }
    return length;
}

// Accepts the empty text. The text must not be NULL; SetHeaderText tests that first.
bool IsUtf8(const char* text)
{
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    while (*in != 0)
    {
        size_t length = Utf8SequenceLength(in);
        if (length == 0)
        {
            return false;
        }
        in += length;
    }
    return true;
}

// NULL for a text that is not valid UTF-8: the report refuses it rather than alter it.
json_t* MakeString(const char* text)
{
    return (text == NULL) ? NULL : json_string(text);
}

// Gives {"binary": {"encoding": ..., "data": ...}}. The data goes in as text exactly as passed, so
// the caller must have encoded it already; raw bytes would fail the UTF-8 check or end at the
// first NUL.
json_t* MakeBinary(const char* data, const char* dataEncoding)
{
    json_t* encoding = MakeString(dataEncoding);
    json_t* text = MakeString(data);
    json_t* inner = json_object();
    json_t* binary = json_object();
    bool ok = encoding != NULL && text != NULL && inner != NULL && binary != NULL;
    if (ok)
    {
        ok = json_object_set_new(inner, "encoding", encoding) == 0;
        // json_object_set_new takes over the reference even when it fails, so it must not be
        // released again below.
        encoding = NULL;
        ok = ok && json_object_set_new(inner, "data", text) == 0;
        text = NULL;
        ok = ok && json_object_set_new(binary, "binary", inner) == 0;
        inner = NULL;
    }
    // json_decref accepts NULL, so only the parts that were not handed over are released here.
    json_decref(encoding);
    json_decref(text);
    json_decref(inner);
    if (!ok)
    {
        json_decref(binary);
        return NULL;
    }
    return binary;
}

json_t* MakeReal(double value)
{
    return json_real(value); // NULL for NaN and infinities
}

// Takes the value in any case, so nothing leaks into a later result.
DAST_WRAPPER_STATUS SetMember(json_t* object, const char* key, json_t* value)
{
    // The makers return NULL for bad text, NaN or lack of memory, and callers pass that on
    // unchecked; it turns into -EAGAIN here.
    if (value == NULL || key == NULL)
    {
        json_decref(value);
        return -EAGAIN;
    }
    // The value is gone after this call even on failure. A key that is already there has its value
    // replaced.
    return (json_object_set_new(object, key, value) == 0) ? 0 : -EAGAIN;
}

DAST_WRAPPER_STATUS CheckStarted()
{
    return (g_pDocument == NULL) ? -ENOEXEC : 0;
}

// A report that was never started gives -ENOEXEC, and a started one of another kind gives -E2BIG,
// so the caller can tell the two apart.
DAST_WRAPPER_STATUS CheckKind(eDastType kind)
{
    if (g_pDocument == NULL)
    {
        return -ENOEXEC;
    }
    return (Kind() == kind) ? 0 : -E2BIG;
}

// A header text that is not UTF-8 is refused when it is set, so completing the report cannot fail on it.
DAST_WRAPPER_STATUS SetHeaderText(char** field, const char* text, bool diagnosticsOnly = false)
{
    DAST_WRAPPER_STATUS status = diagnosticsOnly ? CheckKind(dastTypeDiagnostics) : CheckStarted();
    // NULL is allowed and clears the field; the member is then left out of the report.
    if (status == 0 && text != NULL && !IsUtf8(text))
    {
        status = -EAGAIN;
    }
    if (status == 0)
    {
        SetText(field, text);
    }
    return status;
}

// Lends the stored pointer, it does not copy. It is valid until that text is set again or the
// report is cleared, and the caller must not free it. A text that was never set gives NULL with
// status 0.
DAST_WRAPPER_STATUS GetHeaderText(const char* field, const char** text)
{
    if (text == NULL)
    {
        return -EINVAL;
    }
    DAST_WRAPPER_STATUS status = CheckStarted();
    if (status == 0)
    {
        *text = field;
    }
    return status;
}

// diagnosticsOnly selects the check: the test times exist just for diagnostics reports, the
// instrument time for every kind.
DAST_WRAPPER_STATUS SetTime(time_t* field, time_t value, bool diagnosticsOnly)
{
    DAST_WRAPPER_STATUS status = diagnosticsOnly ? CheckKind(dastTypeDiagnostics) : CheckStarted();
    if (status == 0)
    {
        *field = value;
    }
    return status;
}

// On any error *value is left as it was.
DAST_WRAPPER_STATUS GetTime(time_t field, time_t* value, bool diagnosticsOnly)
{
    if (value == NULL)
    {
        return -EINVAL;
    }
    DAST_WRAPPER_STATUS status = diagnosticsOnly ? CheckKind(dastTypeDiagnostics) : CheckStarted();
    if (status == 0)
    {
        *value = field;
    }
    return status;
}

// Used in both directions. Each text is copied, so the two headers share no memory, but the old
// texts in "to" are freed and must be NULL or from malloc. The type is not copied; the callers set
// it themselves.
void CopyHeaderIn(REPORT_HEADER* to, const REPORT_HEADER* from)
{
    SetText(&to->formatVersion, from->formatVersion);
    SetText(&to->version, from->version);
    SetText(&to->scriptVersion, from->scriptVersion);
    SetText(&to->scriptDescription, from->scriptDescription);
    SetText(&to->scriptName, from->scriptName);
    SetText(&to->model, from->model);
    SetText(&to->serialNum, from->serialNum);
    SetText(&to->firmwareVersion, from->firmwareVersion);
    to->time = from->time;
}

// A NULL header is refused before the running report is touched. The header's texts must not be
// pointers lent by the getters, because the Init call frees those before the copy is made.
DAST_WRAPPER_STATUS InitWithHeader(eDastType kind, const REPORT_HEADER* header)
{
    if (header == NULL)
    {
        return -EINVAL;
    }
    DAST_WRAPPER_STATUS status = DAST_ReportGeneratorInit(kind);
    if (status == 0)
    {
        CopyHeaderIn(&g_Header.stardardHeader, header);
    }
    return status;
}

// The caller's header is written only when the kind matches. Its texts become copies that the
// caller has to free.
DAST_WRAPPER_STATUS CopyHeaderOut(eDastType kind, REPORT_HEADER* header)
{
    if (header == NULL)
    {
        return -EINVAL;
    }
    DAST_WRAPPER_STATUS status = CheckKind(kind);
    if (status == 0)
    {
        CopyHeaderIn(header, &g_Header.stardardHeader);
        header->type = Kind();
    }
    return status;
}

DAST_WRAPPER_STATUS AppendToHeader(const char* name, json_t* value)
{
    DAST_WRAPPER_STATUS status = CheckStarted();
    if (status == 0 && g_NumExtraItems >= MAX_EXTRA_HEADER_ITEMS)
    {
        status = -EINTR;
    }
    json_t* item = NULL;
    if (status == 0)
    {
        // A one-member object keeps the name together with the value, so Complete can read the
        // name back from the item itself.
        item = json_object();
        status = (item != NULL) ? SetMember(item, name, value) : -EAGAIN;
        value = NULL;
    }
    json_decref(value);
    if (status != 0)
    {
        json_decref(item);
        return status;
    }
    // The item is only stored here; Complete puts it into the report, so one appended after the
    // first dump does not show up.
    g_pExtraItems[g_NumExtraItems++] = item;
    return 0;
}

// Results do not nest: a second open before the close gives -ECHILD and leaves the first one as it
// is.
DAST_WRAPPER_STATUS OpenResult(eDastType kind)
{
    DAST_WRAPPER_STATUS status = CheckKind(kind);
    if (status != 0)
    {
        return status;
    }
    if (g_pResult != NULL)
    {
        return -ECHILD;
    }
    g_pResult = json_object();
    return (g_pResult != NULL) ? 0 : -EAGAIN;
}

// Works for every kind, since the kind was checked when the result was opened. -EBADF means that
// none is open.
DAST_WRAPPER_STATUS AppendToResult(const char* key, json_t* value)
{
    DAST_WRAPPER_STATUS status = CheckStarted();
    if (status == 0 && g_pResult == NULL)
    {
        status = -EBADF;
    }
    if (status != 0)
    {
        // The value was made before the state was checked, so it has to be released here or it
        // would leak.
        json_decref(value);
        return status;
    }
    return SetMember(g_pResult, key, value);
}

// Adds the closing members in order to a copy of the open result; on a failure the open result
// stays as it was, so a later answer does not land among closing members.
DAST_WRAPPER_STATUS CloseResult(eDastType kind, const char* const* keys, json_t** values, size_t count)
{
    DAST_WRAPPER_STATUS status = CheckKind(kind);
    if (status == 0 && g_pResult == NULL)
    {
        status = -EBADF;
    }
    // A shallow copy: the members are shared by reference, and only the object around them is new.
    json_t* closed = (status == 0) ? json_copy(g_pResult) : NULL;
    if (status == 0 && closed == NULL)
    {
        status = -EAGAIN;
    }
    // The loop runs to the end even after a failure because each value is owned here. If the
    // second of three is NULL, the first is already in the copy, the second sets -EAGAIN and the
    // third is released.
    for (size_t i = 0; i < count; ++i)
    {
        if (status == 0)
        {
            // A closing key equal to the key of an earlier answer replaces that answer in the
            // closed result.
            status = SetMember(closed, keys[i], values[i]);
        }
        else
        {
            json_decref(values[i]);
        }
    }
    if (status == 0 && json_array_append_new(g_pData, closed) != 0)
    {
        closed = NULL; // released by the failed append
        status = -EAGAIN;
    }
    if (status != 0)
    {
        json_decref(closed);
        return status;
    }
    // Only now, with the copy in g_pData, does the open result go, so a new one can be opened.
    json_decref(g_pResult);
    g_pResult = NULL;
    return 0;
}

// A name that is NULL or not UTF-8 fails inside CloseResult with -EAGAIN; the result then stays
// open and the close can be tried again with a valid name.
DAST_WRAPPER_STATUS CloseAnalytics(const char* name, json_t* value)
{
    const char* const keys[] = {"analytics-name", "analytics-value"};
    json_t* values[] = {MakeString(name), value};
    return CloseResult(dastTypeAnalytics, keys, values, 2);
}

// Any status other than 0 is written as true.
DAST_WRAPPER_STATUS CloseSelfTest(const char* name, bool_t status, json_t* value)
{
    const char* const keys[] = {"selftest-name", "selftest-value", "selftest-status"};
    json_t* values[] = {MakeString(name), value, json_boolean(status)};
    return CloseResult(dastTypeSelfTest, keys, values, 3);
}

// A text that was never set leaves its key out and counts as success, so the report shows no empty
// or null members for it.
DAST_WRAPPER_STATUS AddHeaderText(json_t* report, const char* key, const char* text)
{
    return (text == NULL) ? 0 : SetMember(report, key, MakeString(text));
}

// Header values are taken as they stand now; "data" is shared, so later results still appear.
DAST_WRAPPER_STATUS Complete()
{
    if (g_pDocument == NULL)
    {
        return -ENOEXEC;
    }
    // An open result would be missing from the report, so it has to be closed first.
    if (g_pResult != NULL)
    {
        return -ECHILD;
    }
    if (!KindInRange(Kind()))
    {
        return -E2BIG;
    }
    g_Completed = true;

    json_t* report = json_object();
    // The document owns the report from here on; the local pointer stays usable because the
    // document keeps it alive.
    if (SetMember(g_pDocument, "report", report) != 0)
    {
        return -EAGAIN;
    }
    const REPORT_HEADER& header = g_Header.stardardHeader;
    DAST_WRAPPER_STATUS status = 0;
    // Each status is 0 or negative, so combining them with | gives 0 only when all succeeded. One
    // failure does not stop the later members from being added.
    status |= AddHeaderText(report, "report-formatversion", header.formatVersion);
    status |= SetMember(report, "report-type", json_string(ReportTypeWords[Kind()]));
    status |= AddHeaderText(report, "report-version", header.version);
    status |= AddHeaderText(report, "script-version", header.scriptVersion);
    status |= AddHeaderText(report, "script-name", header.scriptName);
    status |= AddHeaderText(report, "script-description", header.scriptDescription);
    status |= AddHeaderText(report, "instrument-model", header.model);
    status |= AddHeaderText(report, "instrument-serialnum", header.serialNum);
    status |= AddHeaderText(report, "instrument-firmware", header.firmwareVersion);
    status |= SetMember(report, "instrument-time", json_integer(header.time));
    // A report switched to another kind keeps its test fields in memory but does not print them.
    if (Kind() == dastTypeDiagnostics)
    {
        status |= AddHeaderText(report, "test-name", g_Header.testName);
        status |= SetMember(report, "test-status", json_boolean(g_Header.testStatus));
        status |= SetMember(report, "test-time-start", json_integer(g_Header.testTimeStart));
        status |= SetMember(report, "test-time-end", json_integer(g_Header.testTimeEnd));
    }
    for (uint32_t i = 0; i < g_NumExtraItems; ++i)
    {
        // Reads the only key of the item. The pointer belongs to the item, which g_pExtraItems
        // keeps alive during the call.
        const char* name = json_object_iter_key(json_object_iter(g_pExtraItems[i]));
        // The whole item becomes the value, so the name appears twice: appending "lot" with 5
        // gives "lot": {"lot": 5}. The extra reference is needed because SetMember takes one over
        // while g_pExtraItems keeps its own.
        status |= SetMember(report, name, json_incref(g_pExtraItems[i]));
    }
    // Set last, so an extra item named "data" cannot take the place of the results.
    status |= SetMember(report, "data", json_incref(g_pData));
    return (status == 0) ? 0 : -EAGAIN;
}

// The text comes from json_dumps, and the caller has to free it. When completing fails, *text is
// not written.
DAST_WRAPPER_STATUS Dump(char** text, size_t flags)
{
    if (text == NULL)
    {
        return -EINVAL;
    }
    if (!g_Completed)
    {
        DAST_WRAPPER_STATUS status = Complete();
        if (status != 0)
        {
            return status;
        }
    }
    *text = json_dumps(g_pDocument, flags);
    return (*text != NULL) ? 0 : -EAGAIN;
}

} // namespace

DAST_WRAPPER_STATUS DAST_ReportGeneratorInit(int dastType)
{
    // Checked before the clear, so a kind out of range leaves a running report untouched.
    if (!KindInRange(dastType))
    {
        return -E2BIG;
    }
    // Starting a report drops the previous one, finished or not, with its header, extra items and
    // open result.
    DAST_ReportGeneratorClear();
    g_Header.stardardHeader.type = static_cast<eDastType>(dastType);
    g_pDocument = json_object();
    g_pData = json_array();
    if (g_pDocument == NULL || g_pData == NULL)
    {
        // Clears a half-made state, so that g_pDocument is never left set without g_pData.
        DAST_ReportGeneratorClear();
        return -EAGAIN;
    }
    return 0;
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsInit(void)
{
    return DAST_ReportGeneratorInit(dastTypeDiagnostics);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsInit(void)
{
    return DAST_ReportGeneratorInit(dastTypeAnalytics);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestInit(void)
{
    return DAST_ReportGeneratorInit(dastTypeSelfTest);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsInitHeader(const DIAGNOSTICS_REPORT_HEADER* header)
{
    if (header == NULL)
    {
        return -EINVAL;
    }
    // Must come before the test fields are set, because it clears all of them on the way.
    DAST_WRAPPER_STATUS status = InitWithHeader(dastTypeDiagnostics, &header->stardardHeader);
    if (status == 0)
    {
        SetText(&g_Header.testName, header->testName);
        g_Header.testStatus = header->testStatus;
        g_Header.testTimeStart = header->testTimeStart;
        g_Header.testTimeEnd = header->testTimeEnd;
    }
    return status;
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsInitHeader(const ANALYTICS_REPORT_HEADER* header)
{
    return InitWithHeader(dastTypeAnalytics, header);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestInitHeader(const SELFTEST_REPORT_HEADER* header)
{
    return InitWithHeader(dastTypeSelfTest, header);
}

// May be called at any time, also twice or before any Init: json_decref and free both accept NULL,
// and each pointer is reset after its release. Texts lent by the getters are invalid afterwards,
// while dumped report texts belong to the caller and stay.
DAST_WRAPPER_STATUS DAST_ReportGeneratorClear(void)
{
    json_decref(g_pDocument);
    json_decref(g_pData);
    json_decref(g_pResult);
    g_pDocument = NULL;
    g_pData = NULL;
    g_pResult = NULL;
    for (uint32_t i = 0; i < g_NumExtraItems; ++i)
    {
        json_decref(g_pExtraItems[i]);
        g_pExtraItems[i] = NULL;
    }
    g_NumExtraItems = 0;
    g_Completed = false;

    REPORT_HEADER& header = g_Header.stardardHeader;
    // Every text the header owns has to be listed here or it would leak at the next Init. A new
    // text in the standard header also needs a line in CopyHeaderIn.
    char** texts[] = {&header.formatVersion,     &header.version,         &header.scriptVersion,
                      &header.scriptDescription, &header.scriptName,      &header.model,
                      &header.serialNum,         &header.firmwareVersion, &g_Header.testName};
    for (char** text : texts)
    {
        free(*text);
        *text = NULL;
    }
    // NUM_DAST_TYPES is outside the valid range and so marks that no kind is set.
    header.type = NUM_DAST_TYPES;
    header.time = 0;
    g_Header.testStatus = 0;
    g_Header.testTimeStart = 0;
    g_Header.testTimeEnd = 0;
    return 0;
}

// The text is copied, so the caller's buffer may change afterwards. The same holds for the other
// header text setters.
DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderFormatVersion(const char* text)
{
    return SetHeaderText(&g_Header.stardardHeader.formatVersion, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderFormatVersion(const char** text)
{
    return GetHeaderText(g_Header.stardardHeader.formatVersion, text);
}

// Changes the kind of a running report. Results already closed stay in the data, and an open one
// can then be closed only with the calls of the new kind.
DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderType(int dastType)
{
    DAST_WRAPPER_STATUS status = CheckStarted();
    if (status == 0 && !KindInRange(dastType))
    {
        status = -E2BIG;
    }
    if (status == 0)
    {
        g_Header.stardardHeader.type = static_cast<eDastType>(dastType);
    }
    return status;
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderType(eDastType* dastType)
{
    // Tested before the state, so a NULL pointer gives -EINVAL even when no report has been
    // started.
    if (dastType == NULL)
    {
        return -EINVAL;
    }
    DAST_WRAPPER_STATUS status = CheckStarted();
    if (status == 0)
    {
        *dastType = Kind();
    }
    return status;
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorGetDastType(eDastType* dastType)
{
    return DAST_ReportGeneratorGetHeaderType(dastType);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderReportVersion(const char* text)
{
    return SetHeaderText(&g_Header.stardardHeader.version, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderReportVersion(const char** text)
{
    return GetHeaderText(g_Header.stardardHeader.version, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderScriptVersion(const char* text)
{
    return SetHeaderText(&g_Header.stardardHeader.scriptVersion, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderScriptVersion(const char** text)
{
    return GetHeaderText(g_Header.stardardHeader.scriptVersion, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderScriptName(const char* text)
{
    return SetHeaderText(&g_Header.stardardHeader.scriptName, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderScriptName(const char** text)
{
    return GetHeaderText(g_Header.stardardHeader.scriptName, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderScriptDescription(const char* text)
{
    return SetHeaderText(&g_Header.stardardHeader.scriptDescription, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderScriptDescription(const char** text)
{
    return GetHeaderText(g_Header.stardardHeader.scriptDescription, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderInstrumentModel(const char* text)
{
    return SetHeaderText(&g_Header.stardardHeader.model, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderInstrumentModel(const char** text)
{
    return GetHeaderText(g_Header.stardardHeader.model, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderInstrumentSerialNum(const char* text)
{
    return SetHeaderText(&g_Header.stardardHeader.serialNum, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderInstrumentSerialNum(const char** text)
{
    return GetHeaderText(g_Header.stardardHeader.serialNum, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderInstrumentFirmware(const char* text)
{
    return SetHeaderText(&g_Header.stardardHeader.firmwareVersion, text);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderInstrumentFirmware(const char** text)
{
    return GetHeaderText(g_Header.stardardHeader.firmwareVersion, text);
}

// Every value is accepted as it is and printed as a plain integer. The report never reads the
// clock itself, so an unset time appears as 0.
DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderInstrumentTime(time_t time)
{
    return SetTime(&g_Header.stardardHeader.time, time, false);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderInstrumentTime(time_t* time)
{
    return GetTime(g_Header.stardardHeader.time, time, false);
}

// Refused with -E2BIG for the other two kinds, which have no test fields in their report.
DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsSetHeaderTestName(const char* text)
{
    return SetHeaderText(&g_Header.testName, text, true);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsGetHeaderTestName(const char** text)
{
    if (text == NULL)
    {
        return -EINVAL;
    }
    // GetHeaderText would check only that a report was started, so the kind is checked here
    // directly. The pointer is lent in the same way.
    DAST_WRAPPER_STATUS status = CheckKind(dastTypeDiagnostics);
    if (status == 0)
    {
        *text = g_Header.testName;
    }
    return status;
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsSetHeaderTestStatus(bool_t status)
{
    DAST_WRAPPER_STATUS result = CheckKind(dastTypeDiagnostics);
    if (result == 0)
    {
        // Stored as given; only the report turns it into true or false, so the getter returns the
        // same number.
        g_Header.testStatus = status;
    }
    return result;
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsGetHeaderTestStatus(bool_t* status)
{
    if (status == NULL)
    {
        return -EINVAL;
    }
    DAST_WRAPPER_STATUS result = CheckKind(dastTypeDiagnostics);
    if (result == 0)
    {
        *status = g_Header.testStatus;
    }
    return result;
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsSetHeaderTestTimeStart(time_t time)
{
    return SetTime(&g_Header.testTimeStart, time, true);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsGetHeaderTestTimeStart(time_t* time)
{
    return GetTime(g_Header.testTimeStart, time, true);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsSetHeaderTestTimeEnd(time_t time)
{
    return SetTime(&g_Header.testTimeEnd, time, true);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsGetHeaderTestTimeEnd(time_t* time)
{
    return GetTime(g_Header.testTimeEnd, time, true);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsGetHeader(DIAGNOSTICS_REPORT_HEADER* header)
{
    if (header == NULL)
    {
        return -EINVAL;
    }
    // Comes first because it checks the kind; the test fields are copied only after it succeeds.
    // testName too must be NULL or from malloc on entry, since SetText frees it.
    DAST_WRAPPER_STATUS status = CopyHeaderOut(dastTypeDiagnostics, &header->stardardHeader);
    if (status == 0)
    {
        SetText(&header->testName, g_Header.testName);
        header->testStatus = g_Header.testStatus;
        header->testTimeStart = g_Header.testTimeStart;
        header->testTimeEnd = g_Header.testTimeEnd;
    }
    return status;
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsGetHeader(ANALYTICS_REPORT_HEADER* header)
{
    return CopyHeaderOut(dastTypeAnalytics, header);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSeflTestGetHeader(SELFTEST_REPORT_HEADER* header)
{
    return CopyHeaderOut(dastTypeSelfTest, header);
}

// A fixed answer that needs no started report.
DAST_WRAPPER_STATUS DAST_ReportGeneratorGetDastFormat(eDastFormat* format)
{
    if (format == NULL)
    {
        return -EINVAL;
    }
    *format = dastFormatReport;
    return 0;
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToHeaderInt(const char* name, int32_t value)
{
    // The value is created before any check, which is fine because AppendToHeader releases it when
    // no report is started or the list is full.
    return AppendToHeader(name, json_integer(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToHeaderString(const char* name, const char* value)
{
    return AppendToHeader(name, MakeString(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToHeaderDouble(const char* name, double value)
{
    // NaN and infinities have no JSON form; the value is then NULL and the call returns -EAGAIN
    // without using up an item.
    return AppendToHeader(name, MakeReal(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToHeaderBool(const char* name, bool_t value)
{
    return AppendToHeader(name, json_boolean(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToHeaderBinary(const char* name, const char* data,
                                                             const char* dataEncoding)
{
    return AppendToHeader(name, MakeBinary(data, dataEncoding));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsOpenResult(void)
{
    return OpenResult(dastTypeDiagnostics);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsOpenResult(void)
{
    return OpenResult(dastTypeAnalytics);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestOpenResult(void)
{
    return OpenResult(dastTypeSelfTest);
}

// Valid only between an open and a close call. Appending the same key again replaces the earlier
// value.
DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToResultString(const char* key, const char* value)
{
    return AppendToResult(key, MakeString(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToResultInt(const char* key, int32_t value)
{
    return AppendToResult(key, json_integer(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToResultDouble(const char* key, double value)
{
    return AppendToResult(key, MakeReal(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToResultBool(const char* key, bool_t value)
{
    return AppendToResult(key, json_boolean(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToResultBinary(const char* key, const char* data,
                                                             const char* dataEncoding)
{
    return AppendToResult(key, MakeBinary(data, dataEncoding));
}

// Keys and values are paired by index and the count must match both arrays, so a new member needs
// a change in all three places. A NULL description makes the close fail and leaves the result
// open.
DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsCloseResult(const char* description, int32_t status,
                                                               time_t startTime, time_t endTime)
{
    const char* const keys[] = {"step-status", "step-time-start", "step-time-elapsed", "step-description"};
    json_t* values[] = {json_integer(status), json_integer(startTime), json_integer(endTime),
                        MakeString(description)};
    return CloseResult(dastTypeDiagnostics, keys, values, 4);
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsCloseResultInt(const char* name, int32_t value)
{
    // The wrappers of this group differ only in how the JSON value is made; the kind check and the
    // append happen in CloseResult.
    return CloseAnalytics(name, json_integer(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsCloseResultString(const char* name, const char* value)
{
    return CloseAnalytics(name, MakeString(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsCloseResultDouble(const char* name, double value)
{
    // A value that is not finite fails the close with -EAGAIN, and the result stays open for
    // another try.
    return CloseAnalytics(name, MakeReal(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsCloseResultBool(const char* name, bool_t value)
{
    return CloseAnalytics(name, json_boolean(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsCloseResultBinary(const char* name, const char* data,
                                                                   const char* dataEncoding)
{
    return CloseAnalytics(name, MakeBinary(data, dataEncoding));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestCloseResultInt(const char* name, bool_t status, int32_t value)
{
    // The status is separate from the value: it says how the test ended, and both are written into
    // the closed result.
    return CloseSelfTest(name, status, json_integer(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestCloseResultString(const char* name, bool_t status,
                                                                  const char* value)
{
    return CloseSelfTest(name, status, MakeString(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestCloseResultDouble(const char* name, bool_t status,
                                                                  double value)
{
    return CloseSelfTest(name, status, MakeReal(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestCloseResultBool(const char* name, bool_t status, bool_t value)
{
    return CloseSelfTest(name, status, json_boolean(value));
}

DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestCloseResultBinary(const char* name, bool_t status,
                                                                  const char* data, const char* dataEncoding)
{
    return CloseSelfTest(name, status, MakeBinary(data, dataEncoding));
}

// The first call fixes the header values; ones set later do not appear, but results closed later
// do, since the data array is shared. Every call returns a new text.
DAST_WRAPPER_STATUS DAST_ReportGeneratorGetFullReport(char** report)
{
    return Dump(report, JSON_INDENT(4) | JSON_PRESERVE_ORDER);
}

// The same document without extra white space. The two forms can be asked for in any order,
// because whichever comes first completes the report.
DAST_WRAPPER_STATUS DAST_ReportGeneratorGetFullReportCondensed(char** report)
{
    return Dump(report, JSON_COMPACT | JSON_PRESERVE_ORDER);
}
