// Script parser: validates one JSON script text and answers queries about its
// header and steps. Holds one script at a time; not thread-safe.
#ifndef DAST_SCRIPTPARSER_H
#define DAST_SCRIPTPARSER_H

#include "DAST_WrapperTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    DAST_WRAPPER_STATUS DAST_ScriptParserInit(void);
    DAST_WRAPPER_STATUS DAST_ScriptParserClear(void);
    DAST_WRAPPER_STATUS DAST_ScriptParserLoad(const char* dastData);

    // Texts handed out belong to the parser and stay valid until the next load or clear.
    DAST_WRAPPER_STATUS DAST_ScriptParserGetHeaderFormatVersion(const char** text);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetHeaderScriptVersion(const char** text);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetHeaderScriptName(const char** text);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetHeaderModels(MODELS_ARRAY* models);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetDastType(eDastType* type);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetDastFormat(eDastFormat* format);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetNumberOfSteps(uint32_t* count);

    // language NULL means English ("en").
    DAST_WRAPPER_STATUS DAST_ScriptParserGetHeaderScriptDescriptionTranslated(const char* language,
                                                                              const char** text);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetHeaderScriptDescription(const char** text);

    // Steps are numbered from 1.
    DAST_WRAPPER_STATUS DAST_ScriptParserGetStepDescriptionTranslated(uint32_t stepNum, const char* language,
                                                                      const char** text);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetStepDescription(uint32_t stepNum, const char** text);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetStepTimeMin(uint32_t stepNum, int32_t* ms);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetStepTimeMax(uint32_t stepNum, int32_t* ms);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetStepExecutionType(uint32_t stepNum, eDastScriptExecuteType* type);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetStepExecutionString(uint32_t stepNum, const char** text);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetStepExecutionBinary(uint32_t stepNum, const char** data,
                                                                const char** encoding);
    DAST_WRAPPER_STATUS DAST_ScriptParserGetStepImage(uint32_t stepNum, const char** format,
                                                      const char** data, const char** encoding);

#ifdef __cplusplus
}
#endif

#endif // DAST_SCRIPTPARSER_H
