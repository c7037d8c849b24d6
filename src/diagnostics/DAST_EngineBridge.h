#pragma once

// The script engine's two entry points for the manager. The engine's header
// declares a StringLookupTableItem of its own, which clashes with the core's
// keyword tables, so only this bridge's source includes it.

#include <cstdint>

namespace DAST_EngineBridge
{
typedef const char* (*SendFunction)(const char* cmd, int32_t* length);
typedef const char* (*SendBinaryFunction)(const char* data, const char* encoding, int32_t* length);
typedef void (*ReportFunction)(const char* msg, uint32_t size);

int32_t Init(SendFunction send, SendBinaryFunction sendBinary, ReportFunction report);
// script[size] must be the terminating NUL; -EIO when the program is refused.
int32_t ExecuteScript(const char* script, uint32_t size);
} // namespace DAST_EngineBridge
