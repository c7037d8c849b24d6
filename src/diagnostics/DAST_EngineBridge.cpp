/*
 * Passes the manager's two calls straight on to the script engine. The header spells out the
 * callback types without the engine's own header, so the assertions stop the build as soon as one
 * differs from the engine's typedef.
 */
#include "DAST_EngineBridge.h"

#include "lib/dast.engine/src/DAST_Engine.h"

#include <type_traits>

static_assert(std::is_same<DAST_EngineBridge::SendFunction, DAST_SEND_FUNCTION>::value, "send callback");
static_assert(std::is_same<DAST_EngineBridge::SendBinaryFunction, DAST_SEND_BINARY_FUNCTION>::value,
              "send-binary callback");
static_assert(std::is_same<DAST_EngineBridge::ReportFunction, DAST_REPORT_FUNCTION>::value,
              "report callback");

namespace DAST_EngineBridge
{
int32_t Init(SendFunction send, SendBinaryFunction sendBinary, ReportFunction report)
{
    return DAST_EngineInit(send, sendBinary, report);
}

int32_t ExecuteScript(const char* script, uint32_t size)
{
    return DAST_EngineExecuteScript(script, size);
}
} // namespace DAST_EngineBridge
