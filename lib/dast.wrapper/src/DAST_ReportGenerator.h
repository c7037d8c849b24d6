// Report generator: builds the JSON report of one script run in memory and
// dumps it as text. Holds one report at a time; not thread-safe.
#ifndef DAST_REPORTGENERATOR_H
#define DAST_REPORTGENERATOR_H

#include "DAST_WrapperTypes.h"

#include <time.h>

#ifdef __cplusplus
// Gives C and C++ callers one set of functions for building a single report that lives inside the
// generator. No call takes a report handle, so they all work on the same hidden report, and the
// order of calls decides where data lands. A run starts with one of the init functions, fills in
// the header, then opens, fills and closes results one by one, and ends with a dump to text. Each
// function returns a DAST_WRAPPER_STATUS, and anything else it hands back goes through a pointer
// argument.
extern "C"
{
#endif

    // Texts are malloc'd copies; NULL is a field never set (left out of the report).
    typedef struct
    {
        // Plain struct assignment copies the char pointers and not the characters. After b = a
        // both headers point at the same texts, and freeing the texts of both would free each
        // block twice.
        char* formatVersion;
        eDastType type;
        char* version;
        char* scriptVersion;
        char* scriptDescription;
        char* scriptName;
        char* model;
        char* serialNum;
        char* firmwareVersion;
        // A time_t has no NULL, so unlike the texts this field cannot show by itself that it was
        // never set.
        time_t time;
    } REPORT_HEADER;

    // Both names are aliases of one type, so the compiler accepts either header where the other is
    // expected. Only the function called tells the two kinds apart, and a field added to
    // REPORT_HEADER appears in both.
    typedef REPORT_HEADER ANALYTICS_REPORT_HEADER;
    typedef REPORT_HEADER SELFTEST_REPORT_HEADER;

    typedef struct
    {
        // Embedded by value as the first member, so a pointer to the whole struct, suitably cast,
        // also points to this common part. Placing a field before it would break such a cast.
        REPORT_HEADER stardardHeader;
        char* testName;
        bool_t testStatus;
        time_t testTimeStart;
        time_t testTimeEnd;
    } DIAGNOSTICS_REPORT_HEADER;

    // Starting and clearing.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorInit(int dastType); // an eDastType, checked
    // The kind is fixed by the function's name here, so there is no argument to check, unlike
    // DAST_ReportGeneratorInit, which takes it as a number at run time.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsInit(void);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsInit(void);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestInit(void);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsInitHeader(const DIAGNOSTICS_REPORT_HEADER* header);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsInitHeader(const ANALYTICS_REPORT_HEADER* header);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestInitHeader(const SELFTEST_REPORT_HEADER* header);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorClear(void);

    // Header fields. Texts handed out by the getters belong to the generator.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderFormatVersion(const char* text);
    // Pass the address of a const char* variable: it receives a pointer, not a copy. Don't free
    // that text, and duplicate it if it must outlive a later set or clear.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderFormatVersion(const char** text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderType(int dastType); // an eDastType, checked
    // The setter takes a plain int, but this needs a real eDastType variable, as C++ won't convert
    // an int* to an enum pointer.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderType(eDastType* dastType);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetDastType(eDastType* dastType);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderReportVersion(const char* text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderReportVersion(const char** text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderScriptVersion(const char* text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderScriptVersion(const char** text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderScriptName(const char* text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderScriptName(const char** text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderScriptDescription(const char* text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderScriptDescription(const char** text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderInstrumentModel(const char* text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderInstrumentModel(const char** text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderInstrumentSerialNum(const char* text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderInstrumentSerialNum(const char** text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderInstrumentFirmware(const char* text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderInstrumentFirmware(const char** text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSetHeaderInstrumentTime(time_t time);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetHeaderInstrumentTime(time_t* time);

    // Diagnostics reports only (-E2BIG for another kind).
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsSetHeaderTestName(const char* text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsGetHeaderTestName(const char** text);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsSetHeaderTestStatus(bool_t status);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsGetHeaderTestStatus(bool_t* status);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsSetHeaderTestTimeStart(time_t time);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsGetHeaderTestTimeStart(time_t* time);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsSetHeaderTestTimeEnd(time_t time);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsGetHeaderTestTimeEnd(time_t* time);

    // Whole-header copies: the caller's text fields get fresh malloc'd copies (free() them);
    // whatever they held before is freed first, so they must be NULL or malloc'd.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsGetHeader(DIAGNOSTICS_REPORT_HEADER* header);
    // Start with a zeroed struct, as in ANALYTICS_REPORT_HEADER h = {0}, because an uninitialised
    // pointer would be passed to free(). The same struct can then be reused for a second call,
    // which releases the first set of texts. String literals must not be put in its fields.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsGetHeader(ANALYTICS_REPORT_HEADER* header);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSeflTestGetHeader(SELFTEST_REPORT_HEADER* header);

    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetDastFormat(eDastFormat* format);

    // Extra header items, each written as name: {name: value}.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToHeaderInt(const char* name, int32_t value);
    // With name "Lot" and value "A7" the header gains "Lot": {"Lot": "A7"}, so a reader of the
    // report has to look up the name twice.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToHeaderString(const char* name, const char* value);
    // JSON has no number for NaN or infinity, so pass finite values.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToHeaderDouble(const char* name, double value);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToHeaderBool(const char* name, bool_t value);
    // No length is passed, so data has to be zero-terminated text. Raw bytes 01 00 02 would appear
    // to end after 01, while the hex text "010002" keeps all three.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToHeaderBinary(const char* name, const char* data,
                                                                 const char* dataEncoding);

    // Results, one open at a time.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsOpenResult(void);
    // Takes no name or value: those come with the matching close call, once the entries have been
    // appended.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsOpenResult(void);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestOpenResult(void);

    // The append functions serve all three kinds of report and name no result, so they belong
    // between an open and its close.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToResultString(const char* key, const char* value);
    // Holds up to 2147483647. A count such as 3000000000 doesn't fit and needs the double or
    // string variant.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToResultInt(const char* key, int32_t value);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToResultDouble(const char* key, double value);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToResultBool(const char* key, bool_t value);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAppendToResultBinary(const char* key, const char* data,
                                                                 const char* dataEncoding);

    // The status is an int32_t for this one result, separate from the bool_t test status in the
    // diagnostics header.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorDiagnosticsCloseResult(const char* description, int32_t status,
                                                                   time_t startTime, time_t endTime);

    // C has no overloading, so each value type has its own close function.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsCloseResultInt(const char* name, int32_t value);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsCloseResultString(const char* name, const char* value);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsCloseResultDouble(const char* name, double value);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsCloseResultBool(const char* name, bool_t value);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorAnalyticsCloseResultBinary(const char* name, const char* data,
                                                                       const char* dataEncoding);

    DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestCloseResultInt(const char* name, bool_t status,
                                                                   int32_t value);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestCloseResultString(const char* name, bool_t status,
                                                                      const char* value);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestCloseResultDouble(const char* name, bool_t status,
                                                                      double value);
    // Status comes before value and both are bool_t, so swapping them compiles without complaint:
    // (name, 1, 0) means status true, value false.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestCloseResultBool(const char* name, bool_t status,
                                                                    bool_t value);
    DAST_WRAPPER_STATUS DAST_ReportGeneratorSelfTestCloseResultBinary(const char* name, bool_t status,
                                                                      const char* data,
                                                                      const char* dataEncoding);

    // The report text (completed on the first dump) belongs to the caller: free() it.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetFullReport(char** report);
    // The char** marks the change of ownership from the const char** getters. Each dump yields a
    // separate text to free, so reusing the variable without freeing it first leaks the earlier
    // one. Add all header items and results before the first dump of either form.
    DAST_WRAPPER_STATUS DAST_ReportGeneratorGetFullReportCondensed(char** report);

#ifdef __cplusplus
}
#endif

#endif // DAST_REPORTGENERATOR_H
