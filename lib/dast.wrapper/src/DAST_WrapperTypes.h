// Types shared by the script parser and the report generator.
#ifndef DAST_WRAPPERTYPES_H
#define DAST_WRAPPERTYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    // 0 for success, -1 when a text is no JSON, else a negative errno value.
    typedef int32_t DAST_WRAPPER_STATUS;

    typedef uint8_t bool_t;

    typedef enum
    {
        dastTypeDiagnostics = 0,
        dastTypeAnalytics = 1,
        dastTypeSelfTest = 2,
        NUM_DAST_TYPES = 3 // also "no kind"
    } eDastType;

    typedef enum
    {
        dastFormatScript = 0,
        dastFormatReport = 1,
        NUM_DAST_FORMATS = 2
    } eDastFormat;

    typedef enum
    {
        dastScriptExectuionTypeString = 0,
        dastScriptExecutionTypeBinary = 1,
        NUM_DAST_SCRIPT_EXECUTION_TYPES = 2
    } eDastScriptExecuteType;

#define DAST_STRING_ARRAY_SIZE 256

    typedef struct
    {
        const char* string[DAST_STRING_ARRAY_SIZE];
        uint32_t numStrings;
    } STRING_ARRAY;

    typedef STRING_ARRAY MODELS_ARRAY;

#ifdef __cplusplus
}
#endif

#endif // DAST_WRAPPERTYPES_H
