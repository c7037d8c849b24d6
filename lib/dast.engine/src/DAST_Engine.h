// Script engine: runs the program of one script step line by line, handing
// SEND texts to the caller's callbacks. One program at a time; not thread-safe.
#ifndef DAST_ENGINE_H
#define DAST_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    // 0 or a negative errno value.
    typedef int32_t DAST_ENGINE_STATUS;

    typedef enum
    {
        CMD_BLANK = 0,
        CMD_LABEL = 1,
        CMD_CONTROL = 2,
        CMD_MATH = 3,
        CMD_COMPARE = 4,
        CMD_SEND = 5,
        CMD_SEND_BINARY = 6,
        CMD_VERSION = 7,
        CMD_DELAYMS = 8,
        CMD_UNKNOWN = 9,
        NUM_SCRIPT_COMMANDS = 10
    } eSCRIPT_COMMAND;

    typedef struct
    {
        const char* item;
        int32_t id;
    } StringLookupTableItem;

    // *length holds the text's length on entry (-1: read cmd up to its NUL) and the
    // answer's byte count on return. The engine does not free the answer.
    typedef const char* (*DAST_SEND_FUNCTION)(const char* cmd, int32_t* length);
    typedef const char* (*DAST_SEND_BINARY_FUNCTION)(const char* data, const char* encoding, int32_t* length);
    // msg is not NUL-terminated; size is its length in bytes.
    typedef void (*DAST_REPORT_FUNCTION)(const char* msg, uint32_t size);

#define DAST_ENGINE_MAX_LINE 1023
#define DAST_ENGINE_MAX_TEXT 127
#define DAST_ENGINE_MAX_ENCODING 23
#define DAST_ENGINE_MAX_NUMBER 31
#define DAST_ENGINE_MAX_WORD 256

    DAST_ENGINE_STATUS DAST_EngineInit(DAST_SEND_FUNCTION pSendFunction,
                                       DAST_SEND_BINARY_FUNCTION pSendBinaryFunction,
                                       DAST_REPORT_FUNCTION pReportFunction);

    // script[size] must be the terminating NUL. -EIO when a line starts with an unknown word.
    DAST_ENGINE_STATUS DAST_EngineExecuteScript(const char* script, uint32_t size);

    DAST_ENGINE_STATUS DAST_EngineSendCommand(const char* cmd, const char** rsp, int32_t* rspLength);
    DAST_ENGINE_STATUS DAST_EngineSendBinaryCommand(const char* cmd, const char* encoding, const char** rsp,
                                                    int32_t* rspLength);
    DAST_ENGINE_STATUS DAST_EngineReport(const char* msg, uint32_t size);

    // Helpers on the line being run.
    uint32_t NumberOfArguments(void);
    uint32_t NumberOfArgumentsRemaining(void);
    DAST_ENGINE_STATUS NextArgDouble(double* value);
    const char* GetScriptCommandText(int32_t cmdID);
    const char* FunctionName(void);
    const char* CmdFunctionName(void);

#ifdef __cplusplus
}
#endif

#endif // DAST_ENGINE_H
