#pragma once

// Which model the instrument is, from its "MODEL" identity entry matched
// against the fixed table of model names.

#include <QString>

#include <cstdint>

typedef struct
{
    const char* Name;
} INST_MODEL_DEFINITIONS_T;

// A row's index is the model id.
extern const INST_MODEL_DEFINITIONS_T Models[4];
constexpr int32_t NUM_INST_MODELS = 4;
// The answer when the model entry names no row.
constexpr int32_t INST_MODEL_BASE_ID = 2;

// Exactly one of the model names, with regard to case.
bool IsModelValid(const QString& name);
// The id of the instrument's model; BASE (2) when its entry names none.
int32_t GetModelId();
